// Draws the window skin and the application icon. The outputs are committed under resources/art;
// the build never runs this program. See README.md next to it.

#include <QDir>
#include <QFont>
#include <QFontInfo>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QImage>
#include <QImageWriter>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <QSaveFile>
#include <cstdio>
#include <cstdlib>

namespace {

// Row and column limits are inclusive, hence the many + 1 terms below. The title band is rows 0 to
// 179, the blue band 180 to 478 and the light area 479 to 1999. The page takes 1791 - 792 + 1 =
// 1000 columns and sits 12 columns right of the skin's centre.
constexpr int kSkinWidth = 2560;
constexpr int kSkinHeight = 2000;
constexpr int kTitleBottom = 179;  // last row of the title band
constexpr int kBandBottom = 478;   // last row of the blue band
constexpr int kPageLeft = 792;     // first skin column behind the page
constexpr int kPageRight = 1791;   // last skin column behind the page

constexpr char kUiFamily[] = "WenQuanYi Micro Hei";
constexpr char kLatinFamily[] = "DejaVu Sans";

// A family that is not installed falls back silently; refuse to draw with a stand-in.
QFont RequireFont(const char* family, qreal pixels, int weight = QFont::Normal) {
    QFont font(QString::fromLatin1(family));
    font.setPixelSize(qRound(pixels));
    font.setWeight(static_cast<QFont::Weight>(weight));
    font.setHintingPreference(QFont::PreferNoHinting);
    const QString resolved = QFontInfo(font).family();
    // QFontInfo tells which font was really matched, while QFont::family() would only repeat the
    // request. The exit happens while the first skin is still being drawn, before main has saved
    // anything, so a missing font leaves the existing outputs as they were.
    if (resolved != QLatin1String(family)) {
        std::fprintf(stderr, "skingen: font \"%s\" is not installed (got \"%s\")\n", family,
                     qPrintable(resolved));
        std::exit(2);
    }
    return font;
}

// Draws the icon in a square of the given size at the painter's origin. Nearly every measure is a
// fraction of size, so one routine serves the small PNGs and the logo in the title band. The
// painter's state is saved and restored, so the caller's pen, brush and render hints survive.
void DrawIcon(QPainter& p, qreal size) {
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    // Small icons use the full square, as a margin would cost them scarce pixels. At 256 the
    // margin is 10.24 and the tile 235.52 wide.
    const qreal margin = size <= 24 ? 0.0 : size * 0.04;
    const QRectF tile(margin, margin, size - 2 * margin, size - 2 * margin);
    QLinearGradient fill(tile.topLeft(), tile.bottomRight());
    fill.setColorAt(0.0, QColor(0x3D, 0x9A, 0xF5));
    fill.setColorAt(1.0, QColor(0x1A, 0x45, 0xC4));
    p.setPen(Qt::NoPen);
    p.setBrush(fill);
    p.drawRoundedRect(tile, tile.width() * 0.22, tile.height() * 0.22);

    // A "Q" whose tail ends in a plug: a link to a serial port.
    const QPointF centre(size * 0.46, size * 0.45);
    const qreal radius = size * 0.235;
    // The floor keeps the ring visible at tiny sizes; it takes over below about 15 pixels. At 16
    // the stroke is 1.68.
    const qreal stroke = qMax(1.6, size * 0.105);
    QPen ring(Qt::white, stroke, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    p.setPen(ring);
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(centre, radius, radius);
    // Going 0.72 of the radius along both axes is 1.02 radii along the diagonal, so the tail
    // starts on the ring's stroke and leaves no gap.
    const QPointF tailStart(centre.x() + radius * 0.72, centre.y() + radius * 0.72);
    const QPointF tailEnd(size * 0.74, size * 0.73);
    p.drawLine(tailStart, tailEnd);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0x9B, 0xE7, 0xFF));
    const qreal plug = qMax(2.0, size * 0.13);
    // The plug reaches 0.35 of its side up and left of the tail's end and 0.65 down and right, so
    // it covers the line's round cap and seems to continue the tail.
    p.drawRoundedRect(QRectF(tailEnd.x() - plug * 0.35, tailEnd.y() - plug * 0.35, plug, plug),
                      plug * 0.25, plug * 0.25);
    // The centre dot's radius is 1.76 pixels at 32; at smaller sizes it would blur into the ring.
    if (size >= 32) {
        p.setBrush(QColor(0x9B, 0xE7, 0xFF));
        p.drawEllipse(centre, size * 0.055, size * 0.055);
    }
    p.restore();
}

// The icon as SVG, for the scalable size: the drawing of DrawIcon at 256 units.
QByteArray MakeIconSvg() {
    // The fractions and colours are repeated from DrawIcon, not shared with it, so a change to
    // either drawing has to be made in both. The size limits of DrawIcon have no counterpart here,
    // because at 256 none of them applies.
    constexpr qreal size = 256;
    const qreal margin = size * 0.04;
    const qreal tile = size - 2 * margin;
    const qreal cx = size * 0.46, cy = size * 0.45, radius = size * 0.235;
    const qreal stroke = size * 0.105;
    const qreal tailX = size * 0.74, tailY = size * 0.73;
    const qreal plug = size * 0.13;
    // QByteArray::number writes a decimal point whatever the locale, as SVG requires. Six
    // significant digits suffice: the tail's start, 161.0752, becomes 161.075.
    const auto n = [](qreal v) { return QByteArray::number(v, 'g', 6); };
    QByteArray svg;
    svg +=
        "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"256\" height=\"256\" viewBox=\"0 0 256 "
        "256\">\n";
    // Gradient coordinates from 0 to 1 are relative to the filled shape's bounding box, which
    // gives the same corner-to-corner run as the tile's gradient in DrawIcon.
    svg +=
        "  <defs><linearGradient id=\"fill\" x1=\"0\" y1=\"0\" x2=\"1\" y2=\"1\">"
        "<stop offset=\"0\" stop-color=\"#3d9af5\"/><stop offset=\"1\" stop-color=\"#1a45c4\"/>"
        "</linearGradient></defs>\n";
    // With rx alone given, SVG uses the same value for ry, so the corners are round as in
    // DrawIcon.
    svg += "  <rect x=\"" + n(margin) + "\" y=\"" + n(margin) + "\" width=\"" + n(tile) +
           "\" height=\"" + n(tile) + "\" rx=\"" + n(tile * 0.22) + "\" fill=\"url(#fill)\"/>\n";
    svg += "  <g fill=\"none\" stroke=\"#fff\" stroke-width=\"" + n(stroke) +
           "\" stroke-linecap=\"round\">\n";
    svg += "    <circle cx=\"" + n(cx) + "\" cy=\"" + n(cy) + "\" r=\"" + n(radius) + "\"/>\n";
    svg += "    <line x1=\"" + n(cx + radius * 0.72) + "\" y1=\"" + n(cy + radius * 0.72) +
           "\" x2=\"" + n(tailX) + "\" y2=\"" + n(tailY) + "\"/>\n  </g>\n";
    svg += "  <g fill=\"#9be7ff\">\n";
    svg += "    <rect x=\"" + n(tailX - plug * 0.35) + "\" y=\"" + n(tailY - plug * 0.35) +
           "\" width=\"" + n(plug) + "\" height=\"" + n(plug) + "\" rx=\"" + n(plug * 0.25) +
           "\"/>\n";
    svg +=
        "    <circle cx=\"" + n(cx) + "\" cy=\"" + n(cy) + "\" r=\"" + n(size * 0.055) + "\"/>\n";
    svg += "  </g>\n</svg>\n";
    return svg;
}

QImage MakeIcon(int size) {
    QImage image(size, size, QImage::Format_ARGB32);
    // A new QImage holds undefined pixels, and the area outside the rounded tile is never painted,
    // so it has to be cleared first.
    image.fill(Qt::transparent);
    QPainter p(&image);
    DrawIcon(p, size);
    return image;
}

// The words of the title band in one language. The tab strip's geometry, and so the main window's
// hit areas, is the same in every language.
struct SkinWords {
    // These strings are decoded with QString::fromUtf8, so this source must stay in UTF-8.
    const char* subtitle;
    const char* tabs[4];  // query the device, configure the ports, about, exit
};

constexpr SkinWords kChineseWords = {"八通道串口服务器配置工具",
                                     {"查询设备", "配置端口", "关于", "退出"}};
constexpr SkinWords kEnglishWords = {"Serial device server setup",
                                     {"Device", "Ports", "About", "Exit"}};

// Paints rows 0 to 179: background, accent rule, logo and title, tab strip, minimise mark. It
// leaves its pen, brush, font and antialiasing set on the painter, which is harmless as long as
// MakeSkin calls it last.
void DrawTitleBand(QPainter& p, const SkinWords& words) {
    QLinearGradient band(0, 0, 0, kTitleBottom + 1);
    band.setColorAt(0.0, QColor(0x0A, 0x11, 0x1F));
    band.setColorAt(1.0, QColor(0x15, 0x22, 0x3D));
    p.fillRect(QRect(0, 0, kSkinWidth, kTitleBottom + 1), band);

    // Accent rule along the bottom of the band, brightest above the page.
    QLinearGradient rule(0, 0, kSkinWidth, 0);
    rule.setColorAt(0.0, QColor(0x1E, 0x4F, 0xB8));
    rule.setColorAt(0.5, QColor(0x4F, 0xC3, 0xF7));
    rule.setColorAt(1.0, QColor(0x1E, 0x4F, 0xB8));
    // The rule covers rows 177 to 179, the last three of the band. Its brightest point is column
    // 1280, within the page's columns.
    p.fillRect(QRect(0, kTitleBottom - 2, kSkinWidth, 3), rule);

    // Logo and title, left-aligned with the page's content.
    p.save();
    // DrawIcon draws from the origin, so the origin is moved; the logo then fills 56 pixels from
    // (830, 58).
    p.translate(830, 58);
    DrawIcon(p, 56);
    p.restore();

    p.setPen(Qt::white);
    QFont title = RequireFont(kLatinFamily, 40, QFont::Bold);
    title.setLetterSpacing(QFont::AbsoluteSpacing, 1.0);
    p.setFont(title);
    // The point gives the left end of the text's baseline, not its top corner.
    p.drawText(QPointF(900, 96), QStringLiteral("Quillet"));
    p.setPen(QColor(0x9F, 0xB6, 0xD8));
    p.setFont(RequireFont(kUiFamily, 17));
    p.drawText(QPointF(902, 122), QString::fromUtf8(words.subtitle));

    // The tab strip: one rounded strip, four segments.
    const QRectF strip(1259, 65, 481, 41);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(QColor(255, 255, 255, 52), 1.0));
    p.setBrush(QColor(255, 255, 255, 16));
    // A one-pixel pen is centred on its path. Moving the path inwards by half a pixel puts the
    // straight edges on whole pixels, where antialiasing would otherwise spread them over two.
    p.drawRoundedRect(strip.adjusted(0.5, 0.5, -0.5, -0.5), 9, 9);
    p.setRenderHint(QPainter::Antialiasing, false);
    p.setPen(QColor(255, 255, 255, 46));
    // These columns are the gaps between the tabs below. Antialiasing is off while they are drawn,
    // so each divider stays one sharp column.
    for (int column : {1380, 1500, 1620}) p.drawLine(column, 74, column, 96);

    struct Tab {
        int left, right;
        const char* label;
        QColor colour;
    };
    // Left and right are inclusive. The widths are 121, 119, 119 and 119, which with the three
    // divider columns make up the strip's 481. Moving a tab means moving its divider too, and the
    // main window's hit areas with them.
    const Tab tabs[] = {
        {1259, 1379, words.tabs[0], QColor(0xE6, 0xEE, 0xFA)},
        {1381, 1499, words.tabs[1], QColor(0xE6, 0xEE, 0xFA)},
        {1501, 1619, words.tabs[2], QColor(0xE6, 0xEE, 0xFA)},
        {1621, 1739, words.tabs[3], QColor(0xFF, 0x9E, 0x9E)},
    };
    p.setRenderHint(QPainter::Antialiasing);
    p.setFont(RequireFont(kUiFamily, 17));
    for (const Tab& tab : tabs) {
        p.setPen(tab.colour);
        p.drawText(QRectF(tab.left, 65, tab.right - tab.left + 1, 41), Qt::AlignCenter,
                   QString::fromUtf8(tab.label));
    }

    // The minimise mark above the exit tab.
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(255, 255, 255, 14));
    // The button and the bar in it share the centre (1714, 23.5), so they have to be moved
    // together.
    p.drawRoundedRect(QRectF(1686, 6, 56, 35), 8, 8);
    p.setBrush(QColor(0xD4, 0xDF, 0xF0));
    p.drawRoundedRect(QRectF(1695, 20, 38, 7), 3.5, 3.5);
}

void DrawBlueBand(QPainter& p) {
    const QRect area(0, kTitleBottom + 1, kSkinWidth, kBandBottom - kTitleBottom);
    // QRect::bottom() is the last row inside, 478, so + 1 ends the gradient at the band's lower
    // edge.
    QLinearGradient band(0, area.top(), 0, area.bottom() + 1);
    band.setColorAt(0.0, QColor(0x1F, 0x5F, 0xD6));
    band.setColorAt(1.0, QColor(0x17, 0x45, 0xB0));
    p.fillRect(area, band);

    p.save();
    p.setClipRect(area);
    p.setRenderHint(QPainter::Antialiasing);
    // Two soft waves across the lower part of the band.
    for (int layer = 0; layer < 2; ++layer) {
        QPainterPath wave;
        // The resting heights of the two waves are rows 408 and 442.
        const qreal base = area.bottom() - 70 + layer * 34;
        wave.moveTo(0, area.bottom() + 1);
        wave.lineTo(0, base);
        // Four segments of 640 fill the 2560 columns exactly. A skin width that is no multiple of
        // 640 would carry the curve past the right edge before the path turns down.
        for (int x = 0; x < kSkinWidth; x += 640) {
            const qreal lift = layer == 0 ? 46 : -30;
            // Each segment starts and ends at base, and its control points lie 210 columns from
            // either end with opposite lifts. The slopes therefore match where segments meet and
            // the wave has no kinks. The negative lift of the second layer makes it fall where the
            // first rises.
            wave.cubicTo(x + 210, base - lift, x + 430, base + lift, x + 640, base);
        }
        wave.lineTo(kSkinWidth, area.bottom() + 1);
        wave.closeSubpath();
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(255, 255, 255, layer == 0 ? 14 : 20));
        p.drawPath(wave);
    }

    // A sparse network of nodes on both sides of the page.
    struct Node {
        int x, y;
    };
    const Node left[] = {{150, 240}, {330, 300}, {520, 230}, {640, 340},
                         {440, 410}, {240, 380}, {720, 250}, {60, 330}};
    // Pairs of indexes into the node list above; removing or reordering nodes means renumbering
    // these.
    const int links[][2] = {{0, 1}, {1, 2}, {2, 3}, {1, 5}, {5, 4}, {4, 3}, {2, 6}, {0, 7}, {7, 5}};
    for (int side = 0; side < 2; ++side) {
        auto place = [&](const Node& n) {
            // The right side mirrors the left, 12 rows lower: (150, 240) becomes (2410, 252). The
            // innermost node, at 720, lands on 1840, so with their radius of 9 the nodes stay
            // clear of the page's columns 792 to 1791.
            return side == 0 ? QPointF(n.x, n.y) : QPointF(kSkinWidth - n.x, n.y + 12);
        };
        p.setPen(QPen(QColor(255, 255, 255, 34), 1.4));
        // Links go first so that the nodes are painted over their ends.
        for (const auto& l : links) p.drawLine(place(left[l[0]]), place(left[l[1]]));
        p.setPen(Qt::NoPen);
        for (const Node& n : left) {
            p.setBrush(QColor(255, 255, 255, 28));
            p.drawEllipse(place(n), 9, 9);
            p.setBrush(QColor(0xB5, 0xE6, 0xFF, 150));
            p.drawEllipse(place(n), 3.5, 3.5);
        }
    }
    p.restore();
}

void DrawLightArea(QPainter& p) {
    const QRect area(0, kBandBottom + 1, kSkinWidth, kSkinHeight - kBandBottom - 1);
    p.fillRect(area, QColor(0xEE, 0xF2, 0xF7));
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0xD3, 0xDB, 0xE6));
    for (int y = area.top() + 20; y < kSkinHeight; y += 28)
        for (int x = 8; x < kSkinWidth; x += 28) p.drawEllipse(QPointF(x + 0.5, y + 0.5), 1.3, 1.3);
    p.restore();

    // The page's card: white behind it and a soft shadow on both sides.
    const int shadow = 14;
    for (int i = 0; i < shadow; ++i) {
        // The shadow fades with the square of the distance: alpha is 26 beside the page, 6 at i =
        // 7 and 0 at i = 13. The multiplications come before the integer division; dividing first
        // would give 0 for each column but the first.
        const int alpha = 26 * (shadow - i) * (shadow - i) / (shadow * shadow);
        p.fillRect(QRect(kPageLeft - 1 - i, area.top(), 1, area.height()),
                   QColor(0x1A, 0x2A, 0x45, alpha));
        p.fillRect(QRect(kPageRight + 1 + i, area.top(), 1, area.height()),
                   QColor(0x1A, 0x2A, 0x45, alpha));
    }
    // Painted after the dots, which run across the full width, so that it hides those behind the
    // page.
    p.fillRect(QRect(kPageLeft, area.top(), kPageRight - kPageLeft + 1, area.height()), Qt::white);
}

// The three areas meet without gap or overlap and cover the whole image, so nothing of the black
// fill remains.
QImage MakeSkin(const SkinWords& words) {
    QImage image(kSkinWidth, kSkinHeight, QImage::Format_ARGB32);
    image.fill(Qt::black);
    QPainter p(&image);
    DrawLightArea(p);
    DrawBlueBand(p);
    DrawTitleBand(p, words);
    return image;
}

bool Save(const QImage& image, const QString& path) {
    QImageWriter writer(path, "png");
    writer.setQuality(0);  // lossless either way; 0 asks for the strongest compression
    // A failure is reported here and returned, which lets main go on with the other images.
    if (!writer.write(image)) {
        std::fprintf(stderr, "skingen: cannot write %s: %s\n", qPrintable(path),
                     qPrintable(writer.errorString()));
        return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    // Qt picks its platform plugin while QGuiApplication is constructed, so this must come first.
    // It lets the program run without a display; a value already set is kept.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    // Checked after the application is made, because QGuiApplication removes the options it
    // recognises, such as -platform, from argc and argv.
    if (argc != 2) {
        std::fprintf(stderr, "usage: quillet-skingen OUTPUT_DIR   (normally resources/art)\n");
        return 1;
    }
    const QDir out(QString::fromLocal8Bit(argv[1]));
    if (!out.exists()) {
        std::fprintf(stderr, "skingen: %s does not exist\n", argv[1]);
        return 1;
    }
    bool ok = Save(MakeSkin(kChineseWords), out.filePath("skin.png"));
    // Save stands left of && so that it runs even when an earlier image failed; the other way
    // round, the first failure would skip the rest.
    ok = Save(MakeSkin(kEnglishWords), out.filePath("skin-en.png")) && ok;
    for (int size : {16, 24, 32, 48, 64, 128, 256})
        ok = Save(MakeIcon(size), out.filePath(QStringLiteral("icon-%1.png").arg(size))) && ok;
    QSaveFile svg(out.filePath(QStringLiteral("icon.svg")));
    // QSaveFile writes to a temporary file and replaces the target in commit(), so a failed write
    // leaves an existing icon.svg whole.
    if (!svg.open(QIODevice::WriteOnly | QIODevice::Truncate) || svg.write(MakeIconSvg()) < 0 ||
        !svg.commit()) {
        std::fprintf(stderr, "skingen: cannot write %s\n", qPrintable(svg.fileName()));
        ok = false;
    }
    return ok ? 0 : 1;
}
