// The skin is embedded packed and decoded only as far as the screen shows it, on a worker thread
// while the window is built. Qt decoding the whole PNG it was packed from is the reference for
// every pixel.

#include <gtest/gtest.h>

#include <QBuffer>
#include <QFile>
#include <QImageWriter>
#include <QLinearGradient>
#include <QPainter>
#include <QtEndian>
#include <algorithm>

#include "art/PackedImage.h"
#include "platform/Metrics.h"
#include "shell/AppIcon.h"
#include "shell/SkinDecoder.h"
#include "shell_test.h"

namespace quillet::test {
namespace {

// A file that does not open fails the test but does not stop it: the caller goes on with empty
// bytes.
QByteArray Resource(const QString& path) {
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << path.toStdString();
    return file.readAll();
}

// Resource 144 as the program embeds it.
QByteArray SkinData() {
    return Resource(QStringLiteral(":/png/144"));
}

// The PNG it is packed from.
const QImage& ReferenceSkin() {
    // Decoded on first use and kept, because several tests compare against it and the whole image
    // is 2560 x 2000.
    static const QImage skin = QImage::fromData(Resource(QStringLiteral(":/art/skin.png")), "PNG");
    return skin;
}

// The reference pixels of `part`, in the format a decode gives.
QImage Expected(const QImage& whole, const QRect& part, QImage::Format format) {
    // Image equality covers size, format and pixels, so the part is converted to the format the
    // decode is expected to give. The offset is no part of the comparison and is checked on its
    // own.
    return whole.copy(part).convertToFormat(format);
}

// A request and its answer: held is visible cut to the skin, except that a null visible asks for
// the whole skin.
struct ClipCase {
    QRect visible;  // what is asked for, skin coordinates
    QRect held;     // what comes back
};

TEST(SkinDecoderTest, DecodesWhatTheScreenShowsPixelForPixel) {
    // The requests that start at row 0 are centred on skin column 1292: 332 + 960, 780 + 512, 892
    // + 400 and -8 + 1300. The widest runs past both sides of the skin, so it is cut at column 0
    // as well as at 2560. The request at (2000, 1990) keeps 2560 - 2000 = 560 columns and 2000 -
    // 1990 = 10 rows.
    const ClipCase cases[] = {
        {QRect(332, 0, 1920, 1080), QRect(332, 0, 1920, 1080)},  // 1920 x 1080
        {QRect(780, 0, 1024, 768), QRect(780, 0, 1024, 768)},    // 1024 x 768
        {QRect(892, 0, 800, 600), QRect(892, 0, 800, 600)},      // 800 x 600
        // A screen larger than the skin gets what there is.
        {QRect(-8, 0, 2600, 2100), QRect(0, 0, 2560, 2000)},
        {QRect(2000, 1990, 900, 50), QRect(2000, 1990, 560, 10)},  // the last rows only
        {QRect(), QRect(0, 0, 2560, 2000)},                        // the whole image
    };
    const QByteArray data = SkinData();
    for (const ClipCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "visible " << c.visible.x() << "," << c.visible.y()
                                        << " " << c.visible.width() << "x" << c.visible.height());
        const QImage image = DecodeSkin(data, c.visible);
        ASSERT_FALSE(image.isNull());
        // The offset is what tells a caller where a cut image belongs in the skin. For the request
        // from column -8 it is 0, not -8.
        EXPECT_EQ(image.offset(), c.held.topLeft());
        EXPECT_EQ(image.size(), c.held.size());
        // The skin is opaque: it comes as plain RGB, which draws as a copy.
        EXPECT_EQ(image.format(), QImage::Format_RGB32);
        EXPECT_TRUE(image == Expected(ReferenceSkin(), c.held, QImage::Format_RGB32));
    }
    // Column 2560 is the first one past the skin, as row 2000 is below. With no pixel in common
    // the answer is a null image, not the whole skin that a null rectangle gives.
    EXPECT_TRUE(DecodeSkin(data, QRect(2560, 0, 100, 100)).isNull()) << "beside the skin";
    EXPECT_TRUE(DecodeSkin(data, QRect(0, 2000, 100, 100)).isNull()) << "below the skin";
}

// A 12 x 7 RGBA gradient from translucent red to opaque green, interlaced.
const unsigned char kInterlacedPng[] = {
    0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A, 0x00, 0x00, 0x00, 0x0D, 0x49, 0x48, 0x44,
    0x52, 0x00, 0x00, 0x00, 0x0C, 0x00, 0x00, 0x00, 0x07, 0x08, 0x06, 0x00, 0x00, 0x01, 0x4B,
    0xB5, 0x9C, 0xB2, 0x00, 0x00, 0x00, 0x59, 0x49, 0x44, 0x41, 0x54, 0x18, 0xD3, 0x63, 0xFC,
    0xCF, 0xC0, 0xD0, 0xC0, 0xC0, 0xC0, 0xC0, 0xC0, 0xF0, 0x9F, 0x81, 0xA1, 0x81, 0xD1, 0xF8,
    0x34, 0xC3, 0x55, 0x06, 0x28, 0x60, 0x84, 0x4B, 0x31, 0x30, 0x30, 0xA0, 0xCA, 0xD4, 0xD7,
    0x33, 0xAC, 0x66, 0xC0, 0x02, 0x18, 0x19, 0xFE, 0x33, 0xFC, 0xC7, 0x2A, 0x81, 0x6C, 0x16,
    0x32, 0x60, 0x69, 0xA8, 0x67, 0xD0, 0xC6, 0xAA, 0x03, 0xD9, 0x42, 0xE2, 0xEC, 0xD8, 0xE6,
    0xC1, 0x30, 0x8D, 0x81, 0x04, 0xC0, 0x18, 0xBA, 0x92, 0xE1, 0x00, 0x49, 0x1A, 0xC4, 0x9F,
    0x33, 0xBC, 0x22, 0x45, 0x03, 0x00, 0x8A, 0x1C, 0x17, 0x8F, 0x0B, 0x86, 0x60, 0x1D, 0x00,
    0x00, 0x00, 0x00, 0x49, 0x45, 0x4E, 0x44, 0xAE, 0x42, 0x60, 0x82};

// The format is named explicitly, so the same pixels can be written as PNG or as BMP.
QByteArray Encode(const QImage& image, const char* format) {
    QByteArray data;
    QBuffer buffer(&data);
    buffer.open(QIODevice::WriteOnly);
    EXPECT_TRUE(QImageWriter(&buffer, format).write(image));
    return data;
}

// 40 x 30: colour across, alpha down from 0 to 255, with a few odd pixels.
QImage Translucent() {
    // Red reaches 39 * 6 = 234 and green falls to 21, both within a byte; blue can reach 39 * 29 =
    // 1131 and is masked. Alpha is y * 255 / 29, so row 0 is fully clear and row 29 fully opaque.
    QImage image(40, 30, QImage::Format_ARGB32);
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            image.setPixel(x, y, qRgba(x * 6, 255 - x * 6, (x * y) & 0xFF, y * 255 / 29));
    // The ends of the translucent range, where premultiplying matters most and least: alpha 1
    // leaves almost nothing of white, and alpha 254 is one step short of opaque. The rest of row 3
    // has alpha 3 * 255 / 29 = 26.
    image.setPixel(7, 3, qRgba(255, 255, 255, 1));
    image.setPixel(8, 3, qRgba(0, 0, 0, 254));
    return image;
}

// One kind of input data. A null source means Qt can read the data itself and so supplies the
// reference.
struct FormatCase {
    const char* name;
    QByteArray data;
    QImage::Format expected;  // what the decode gives
    QImage source;            // what was packed; null for what Qt reads
};

TEST(SkinDecoderTest, EveryKindOfImageDecodesLikeQtDoes) {
    const QImage translucent = Translucent();
    const QImage opaque = translucent.convertToFormat(QImage::Format_RGB32);
    // The expected format follows the pixels, not the file's channels: RGBA data whose alpha is
    // 255 throughout must still come out as RGB32, while real translucency comes out
    // premultiplied. The BMP case shows that data which is neither packed nor PNG is decoded too.
    const FormatCase cases[] = {
        {"RGBA", Encode(translucent, "PNG"), QImage::Format_ARGB32_Premultiplied, {}},
        {"RGB", Encode(opaque, "PNG"), QImage::Format_RGB32, {}},
        {"RGBA, all opaque",
         Encode(opaque.convertToFormat(QImage::Format_ARGB32), "PNG"),
         QImage::Format_RGB32,
         {}},
        {"16 bits",
         Encode(translucent.convertToFormat(QImage::Format_RGBA64), "PNG"),
         QImage::Format_ARGB32_Premultiplied,
         {}},
        {"grey",
         Encode(opaque.convertToFormat(QImage::Format_Grayscale8), "PNG"),
         QImage::Format_RGB32,
         {}},
        {"palette",
         Encode(translucent.convertToFormat(QImage::Format_Indexed8), "PNG"),
         QImage::Format_ARGB32_Premultiplied,
         {}},
        {"interlaced",
         QByteArray(reinterpret_cast<const char*>(kInterlacedPng), sizeof kInterlacedPng),
         QImage::Format_ARGB32_Premultiplied,
         {}},
        {"no PNG", Encode(translucent, "BMP"), QImage::Format_RGB32, {}},
        {"packed, translucent", PackImage(translucent), QImage::Format_ARGB32_Premultiplied,
         translucent},
        {"packed, opaque", PackImage(opaque), QImage::Format_RGB32, opaque},
        {"packed, RGBA all opaque", PackImage(opaque.convertToFormat(QImage::Format_ARGB32)),
         QImage::Format_RGB32, opaque},
    };
    for (const FormatCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Qt has no reader for the packed form, so those cases are compared with the image that
        // was packed.
        const QImage whole = c.source.isNull() ? QImage::fromData(c.data) : c.source;
        ASSERT_FALSE(whole.isNull());
        // The small part covers columns 3 to 9 and rows 2 to 5. It fits inside the 12 x 7
        // interlaced image, the smallest here, and takes in the two odd pixels of Translucent at
        // (7, 3) and (8, 3).
        for (const QRect& part : {QRect(3, 2, 7, 4), QRect(QPoint(0, 0), whole.size())}) {
            const QImage image = DecodeSkin(c.data, part);
            ASSERT_FALSE(image.isNull());
            EXPECT_EQ(image.offset(), part.topLeft());
            EXPECT_EQ(image.format(), c.expected);
            EXPECT_TRUE(image == Expected(whole, part, c.expected));
        }
    }
}

// Guards against a packed resource that no longer matches its PNG, for both skins. Unlike the
// other tests it compares raw pixel words.
TEST(SkinDecoderTest, TheEmbeddedSkinsAreTheirPngsPixelForPixel) {
    const struct {
        const char* packed;
        const char* png;
    } skins[] = {{":/png/144", ":/art/skin.png"}, {":/png/en/144", ":/art/skin-en.png"}};
    for (const auto& skin : skins) {
        SCOPED_TRACE(skin.packed);
        const QByteArray data = Resource(QString::fromLatin1(skin.packed));
        EXPECT_TRUE(IsPackedImage(data));
        const QImage png = QImage::fromData(Resource(QString::fromLatin1(skin.png)), "PNG");
        ASSERT_EQ(png.size(), QSize(2560, 2000));
        // The scan lines are read as QRgb below, which needs 32 bits per pixel in a known channel
        // order.
        ASSERT_EQ(png.format(), QImage::Format_ARGB32) << "8-bit RGBA";
        const QImage image = DecodeSkin(data, QRect());
        ASSERT_EQ(image.size(), png.size());
        // Differences are counted and reported once; an expectation per pixel could print up to
        // 5,120,000 failures for each skin.
        int differ = 0;
        for (int y = 0; y < png.height(); ++y) {
            const auto* want = reinterpret_cast<const QRgb*>(png.constScanLine(y));
            const auto* got = reinterpret_cast<const QRgb*>(image.constScanLine(y));
            // The whole word is compared, alpha included, so a skin pixel that is opaque on one
            // side only counts as different.
            for (int x = 0; x < png.width(); ++x) differ += got[x] != want[x];
        }
        EXPECT_EQ(differ, 0);
    }
}

// 37 x 150, translucent: three bands of rows, the last one short.
QImage Tall() {
    // At 64 rows per band the 150 rows fall into 0 to 63, 64 to 127 and 128 to 149. Green and
    // alpha change with each row and red with each column, so a row or column taken from the wrong
    // place shows. The image is returned premultiplied, the form in which packed translucent
    // pixels come back.
    QImage image(37, 150, QImage::Format_ARGB32);
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            image.setPixel(x, y, qRgba(x * 7, y, (x ^ y) & 0xFF, 255 - y));
    return image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

TEST(PackedSkinTest, AnyPartAcrossTheBandsUnpacksToItsPixels) {
    const QImage tall = Tall();
    const QByteArray data = PackImage(tall);
    // The parts begin and end inside bands, on their edges and at the image's borders, since rows
    // must be skipped in the first band and left off in the last.
    const QRect parts[] = {
        QRect(0, 0, 37, 150),   // all of it
        QRect(5, 60, 10, 10),   // rows 60 to 69: the first two bands
        QRect(0, 63, 37, 2),    // the last row of one band and the first of the next
        QRect(36, 128, 1, 22),  // the short last band, its last column
        QRect(2, 149, 30, 1),   // the last row only
        QRect(0, 10, 37, 130),  // all three bands, neither end
    };
    for (const QRect& part : parts) {
        SCOPED_TRACE(testing::Message()
                     << part.x() << "," << part.y() << " " << part.width() << "x" << part.height());
        const QImage image = UnpackImage(data, part);
        ASSERT_EQ(image.size(), part.size());
        EXPECT_EQ(image.offset(), part.topLeft());
        EXPECT_TRUE(image == tall.copy(part));
    }
    // Columns -5 to 4 leave 0 to 4, and rows 140 to 159 leave 140 to 149: 5 x 10.
    EXPECT_EQ(UnpackImage(data, QRect(-5, 140, 10, 20)).size(), QSize(5, 10)) << "cut to the image";
    EXPECT_TRUE(UnpackImage(data, QRect(37, 0, 5, 5)).isNull()) << "beside the image";
    EXPECT_TRUE(UnpackImage(data, QRect(0, 150, 5, 5)).isNull()) << "below the image";
}

TEST(PackedSkinTest, TheHeaderSaysFormatRowsPerBandAndSize) {
    QImage opaque(300, 2, QImage::Format_RGB32);
    opaque.fill(qRgb(1, 2, 3));
    // Numbers in the header are little-endian, so 300, or 0x012C, is stored as 2C 01. The expected
    // bytes are given with their length because they contain zeros, which would end a plain C
    // string early.
    const QByteArray packed = PackImage(opaque);
    // "QSKZ", version 1, opaque, 64 rows per band, 300 wide, 2 high, then one band's size.
    const QByteArray header("QSKZ\x01\x00\x40\x00\x2C\x01\x00\x00\x02\x00\x00\x00", 16);
    EXPECT_EQ(packed.left(16), header);
    ASSERT_GT(packed.size(), 20);
    // Two rows make a single band, so there is one four-byte size at 16 and the band's data starts
    // at 20. The file must end exactly where that band does.
    const auto band = qFromLittleEndian<quint32>(packed.constData() + 16);
    EXPECT_EQ(packed.size(), 20 + qsizetype{band});
    // Byte 5 is the pixel format: 0 for opaque, 1 for premultiplied. Translucent is plain ARGB32,
    // so packing has to premultiply it.
    EXPECT_EQ(PackImage(Translucent()).at(5), '\x01') << "premultiplied ARGB32";
    // An image that cannot be packed gives empty data, which DecodeSkin in turn answers with a
    // null image.
    EXPECT_TRUE(PackImage(QImage()).isEmpty());
    EXPECT_TRUE(PackImage(QImage(16385, 1, QImage::Format_RGB32)).isEmpty()) << "too wide";
}

TEST(SkinDecoderTest, DataThatDoesNotDecodeGivesNoImage) {
    const QByteArray png = Resource(QStringLiteral(":/art/skin.png"));
    const QByteArray packed = PackImage(Tall());
    // Takes the data by value, so the original stays intact for the other cases. XOR with a
    // nonzero value is certain to change the byte.
    auto flipped = [](QByteArray data, qsizetype at) {
        data[at] = static_cast<char>(data[at] ^ 0x55);
        return data;
    };
    // Overwrites one 32-bit little-endian field: the width is at 8, the height at 12 and the first
    // band's size at 16.
    auto patched = [&packed](qsizetype at, quint32 value) {
        QByteArray data = packed;
        qToLittleEndian(value, data.data() + at);
        return data;
    };
    const quint32 firstBand = qFromLittleEndian<quint32>(packed.constData() + 16);
    QByteArray noRows = packed;
    // Rows per band is a 16-bit field at bytes 6 and 7, too narrow for patched, which would
    // overwrite the width's first two bytes.
    noRows[6] = noRows[7] = '\0';
    // Tall packs into three bands, so the sizes fill bytes 16 to 27 and the first band starts at
    // 16 + 12 = 28; cutting at 24 loses the third size. A height of 200 needs four bands where
    // three are stored. A width of 0x40000000 at four bytes per pixel makes a row of 2^32 bytes,
    // more than 32 bits can count. One added to the first band's size makes the sizes disagree
    // with the data's length.
    const struct {
        const char* name;
        QByteArray data;
    } cases[] = {
        {"nothing", QByteArray()},
        {"no image at all", QByteArray("no image at all")},
        {"PNG: the header cut short", png.left(20)},
        {"PNG: rows missing", png.left(png.size() / 2)},
        {"PNG: inside the first data chunk", flipped(png, 40)},
        {"packed: the magic only", packed.left(4)},
        {"packed: the header cut short", packed.left(15)},
        {"packed: the band sizes cut short", packed.left(24)},
        {"packed: the last band cut short", packed.left(packed.size() - 1)},
        {"packed: a byte too many", packed + QByteArray(1, '\0')},
        {"packed: another version", flipped(packed, 4)},
        {"packed: an unknown pixel format", flipped(packed, 5)},
        {"packed: no rows per band", noRows},
        {"packed: no rows", patched(12, 0)},
        {"packed: more rows than bands", patched(12, 200)},
        {"packed: an absurd width", patched(8, 0x40000000)},
        {"packed: bands of the wrong size", patched(16, firstBand + 1)},
        {"packed: a band that is no zstd frame", flipped(packed, 16 + 12)},
        {"packed: damage inside a band", flipped(packed, packed.size() - 10)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The null rectangle asks for the whole image, so the damage near the end lies in rows
        // that are wanted.
        EXPECT_TRUE(DecodeSkin(c.data, QRect()).isNull());
    }
}

TEST(AppIconTest, EverySizeIsItsPngPixelForPixel) {
    const QIcon icon = LoadAppIcon();
    const QList<QSize> sizes{{16, 16}, {24, 24}, {32, 32}, {48, 48}, {256, 256}};
    QList<QSize> held = icon.availableSizes();
    // Sorted by width so that the comparison does not depend on the order in which the icon lists
    // its sizes.
    std::sort(held.begin(), held.end(),
              [](const QSize& a, const QSize& b) { return a.width() < b.width(); });
    EXPECT_EQ(held, sizes);
    for (const QSize& size : sizes) {
        SCOPED_TRACE(size.width());
        const QImage png = QImage::fromData(
            Resource(QStringLiteral(":/art/icon-%1.png").arg(size.width())), "PNG");
        ASSERT_EQ(png.size(), size);
        // As a pixmap holds it: premultiplied.
        EXPECT_TRUE(
            icon.pixmap(size).toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied) ==
            png.convertToFormat(QImage::Format_ARGB32_Premultiplied));
    }
}

using SkinLoadTest = ShellTest;

// Follows the order of start-up: the load begins before the window exists, and the window fetches
// the result through the fixture's callback.
TEST_F(SkinLoadTest, TheWindowPaintsTheSkinDecodedInTheBackgroundAtTwoWidths) {
    const struct { int cx, cy, skinOffset; } screens[] = {{1920, 1080, 332}, {1024, 768, 780}};
    for (const auto& s : screens) {
        SCOPED_TRACE(s.cx);
        ASSERT_TRUE(
            m_app.LoadSkinInBackground(QStringLiteral("PNG"), QRect(s.skinOffset, 0, s.cx, s.cy)));
        auto dlg = OpenMain(s.cx, s.cy);
        ASSERT_NE(m_app.GetSkinImage(), nullptr);
        EXPECT_EQ(m_app.GetSkinImage()->size(), QSize(s.cx, s.cy)) << "only what the screen shows";
        const QImage shot = Grab(*dlg);
        const QRect page = dlg->GetPage().geometry();
        int checked = 0;
        // The steps of 13 and 11 give 84 x 175 points on the wide screen and 60 x 94 on the narrow
        // one. They land on the last row of both, 1079 and 767, and on the narrow screen's last
        // column, 1023.
        for (int y = 0; y < s.cy; y += 13) {
            for (int x = 0; x < s.cx; x += 11) {
                // The page is a child window with its own drawing, so the skin is not expected to
                // show there.
                if (page.contains(x, y)) continue;
                // Window and skin differ only by a horizontal shift: window x 0 on the 1024 wide
                // screen is skin column 780, and rows are the same.
                const QRgb skin = ReferenceSkin().pixel(x + s.skinOffset, y) | 0xFF000000u;
                ASSERT_EQ(shot.pixel(x, y), skin) << x << "," << y;
                ++checked;
            }
        }
        // Keeps the test from passing with nothing compared, as it would if the page covered the
        // window.
        EXPECT_GT(checked, 1000);
    }
}

TEST_F(SkinLoadTest, WhatWasNotDecodedForTheScreenIsPlain) {
    // Decoded for 1024 x 768 (skin columns 780 to 1803), shown on 1920 x 1080 (from 332 on).
    ASSERT_TRUE(m_app.LoadSkinInBackground(QStringLiteral("PNG"), QRect(780, 0, 1024, 768)));
    auto dlg = OpenMain(1920, 1080);
    const QImage shot = Grab(*dlg);
    // Where no skin pixels are held, the window's own background colour is expected.
    const QRgb plain = dlg->palette().window().color().rgb();
    // Held: window x 448 to 1471, y 0 to 767.
    for (const QPoint& p : {QPoint(448, 100), QPoint(1471, 100), QPoint(1000, 50), QPoint(450, 767),
                            QPoint(1465, 700)})
        EXPECT_EQ(shot.pixel(p), ReferenceSkin().pixel(p.x() + 332, p.y()) | 0xFF000000u)
            << p.x() << "," << p.y();
    // Each point but the last two is one pixel outside the held area: 447 is left of 780 - 332 =
    // 448, 1472 is right of 1803 - 332 = 1471, and row 768 is below 767.
    for (const QPoint& p :
         {QPoint(447, 100), QPoint(1472, 100), QPoint(450, 768), QPoint(5, 700), QPoint(1900, 20)})
        EXPECT_EQ(shot.pixel(p), plain) << p.x() << "," << p.y();
}

TEST_F(SkinLoadTest, AMissingSkinFailsAtOnceAndOneThatDoesNotDecodeShowsAsNone) {
    // The return value only says whether a load could start. A resource that exists but does not
    // decode still returns true, and the failure appears as a null image.
    EXPECT_FALSE(m_app.LoadSkinInBackground(QStringLiteral("NONE"), QRect(0, 0, 800, 600)));
    EXPECT_EQ(m_app.GetSkinImage(), nullptr);
    EXPECT_TRUE(m_app.LoadSkinInBackground(QStringLiteral("BAD"), QRect(0, 0, 800, 600)));
    EXPECT_EQ(m_app.GetSkinImage(), nullptr);
    // A load still running when the next one starts, or when the skin is dropped.
    EXPECT_TRUE(m_app.LoadSkinInBackground(QStringLiteral("PNG"), QRect(0, 0, 800, 600)));
    // The later load must win: the size has to be that of the whole skin, not the 800 x 600 part
    // the background load may still be decoding.
    EXPECT_TRUE(m_app.LoadSkin(QStringLiteral("PNG")));
    EXPECT_EQ(m_app.GetSkinImage()->size(), QSize(2560, 2000));
}

}  // namespace
}  // namespace quillet::test
