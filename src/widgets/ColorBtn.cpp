#include "widgets/ColorBtn.h"

#include <QBrush>
#include <QColor>
#include <QEvent>
#include <QFont>
#include <QImage>
#include <QLinearGradient>
#include <QMouseEvent>
#include <QPaintDevice>
#include <QPainter>
#include <QPen>
#include <QPushButton>
#include <QStringList>
#include <QTransform>
#include <QtMath>

#include "platform/core/CjkFonts.h"

namespace {

constexpr std::uint32_t Rgb(std::uint32_t r, std::uint32_t g, std::uint32_t b) {
    return r | (g << 8) | (b << 16);
}

QColor OpaqueColor(std::uint32_t cr) {
    return QColor(cr & 0xFF, (cr >> 8) & 0xFF, (cr >> 16) & 0xFF, 255);
}

// Shadow colours (0xAARRGGBB) depend on the look only.
constexpr QRgb SHADOW_NORMAL = 0xB478828C;
constexpr QRgb SHADOW_PRESSED = 0xFFF8FAFF;
constexpr QRgb SHADOW_DISABLED = 0xA078828C;

constexpr qreal BORDER_WIDTH = 1.0;
constexpr qreal SHADOW_WIDTH = 3.0;
constexpr qreal CAPTION_POINTS = 9.0;

enum Look { LOOK_NORMAL = 0, LOOK_PRESSED = 1, LOOK_DISABLED = 2 };

QFont CaptionFont() {
    QFont font;
    // The design face first; the Debian CJK face stands in where it is not installed.
    font.setFamilies(
        WithHeiFallback({QStringLiteral("微软雅黑"), QStringLiteral("Microsoft YaHei")}));
    font.setPointSizeF(CAPTION_POINTS);
    font.setWeight(QFont::Normal);
    font.setStyle(QFont::StyleNormal);
    font.setStyleStrategy(QFont::PreferAntialias);
    font.setHintingPreference(QFont::PreferFullHinting);
    return font;
}

}  // namespace

CColorBtn::CColorBtn() {
    m_nGradAlpha = 250;
    m_bPressed = false;
    SetBlueStyle();
    for (int i = 4; i < 6; ++i) {
        const std::uint16_t level = i == 4 ? 80 : 30;
        m_nGradRed[i] = level;
        m_nGradGreen[i] = level;
        m_nGradBlue[i] = level;
    }
    m_crTextDisabled = Rgb(180, 180, 180);
    m_crBorderDisabled = Rgb(160, 160, 160);
}

CColorBtn::~CColorBtn() {
    if (m_pButton) m_pButton->removeEventFilter(this);
}

void CColorBtn::SubclassDlgItem(QPushButton* button) {
    if (button == m_pButton) return;
    if (m_pButton) {
        m_pButton->removeEventFilter(this);
        m_pButton->update();
    }
    m_pButton = button;
    if (m_pButton) PreSubclassWindow();
}

void CColorBtn::PreSubclassWindow() {
    m_pButton->installEventFilter(this);
    m_pButton->setAutoFillBackground(false);
    m_pButton->setAttribute(Qt::WA_OpaquePaintEvent, false);
    m_pButton->update();
}

void CColorBtn::Redraw() {
    if (m_pButton) m_pButton->update();
}

void CColorBtn::SetBlueStyle() {
    SetStyle({30, 0, 0, 30}, {170, 100, 100, 170}, {215, 125, 125, 215}, Rgb(200, 240, 255),
             Rgb(200, 240, 255), Rgb(200, 240, 255), Rgb(100, 140, 150));
}

void CColorBtn::SetAmberStyle() {
    SetStyle({255, 255, 255, 255}, {225, 155, 155, 225}, {132, 135, 135, 132}, Rgb(10, 30, 70),
             Rgb(10, 30, 70), Rgb(180, 120, 90), Rgb(180, 120, 90));
}

void CColorBtn::SetGreenStyle() {
    SetStyle({0, 0, 0, 0}, {120, 40, 40, 120}, {30, 10, 10, 30}, Rgb(200, 245, 170),
             Rgb(150, 200, 120), Rgb(40, 180, 80), Rgb(10, 150, 50));
}

void CColorBtn::SetStyle(const std::uint16_t (&red)[4], const std::uint16_t (&green)[4],
                         const std::uint16_t (&blue)[4], std::uint32_t textNormal,
                         std::uint32_t textPressed, std::uint32_t borderNormal,
                         std::uint32_t borderPressed) {
    for (int i = 0; i < 4; ++i) {
        m_nGradRed[i] = red[i];
        m_nGradGreen[i] = green[i];
        m_nGradBlue[i] = blue[i];
    }
    m_crTextNormal = textNormal;
    m_crTextPressed = textPressed;
    m_crBorderNormal = borderNormal;
    m_crBorderPressed = borderPressed;
    Redraw();
}

void CColorBtn::DrawItem(QPainter& dc, const QRect& itemRect, unsigned itemState) {
    const int W = itemRect.width();
    const int H = itemRect.height();
    QPaintDevice* target = dc.device();
    // The gradient, border and shadow follow their pixel rules on a bitmap of the item's own
    // pixels; on a screen with finer pixels that bitmap is blown up whole pixel by whole pixel,
    // and only the caption is drawn with the finer pixels.
    const qreal ratio = target ? target->devicePixelRatioF() : 1.0;
    QImage bitmap(W, H, QImage::Format_ARGB32_Premultiplied);
    if (bitmap.isNull()) return;
    bitmap.fill(Qt::transparent);
    // Drawing coordinates name pixel centres, so a 1-px line on a whole coordinate covers
    // exactly one pixel row and a 3-px line exactly three. The shift is a shade under half a
    // pixel so that a pixel centred exactly on a shape's edge belongs to the shape for its left
    // and top edges only, never left to the rasteriser's rounding.
    const QPointF centres(0.4375, 0.4375);

    // The bitmap holds the item alone: the inner rectangle starts one pixel in.
    const QRectF inner(1.0, 1.0, W - 5.0, H - 5.0);
    const qreal x = inner.x(), y = inner.y(), w = inner.width(), h = inner.height();

    Look look = LOOK_NORMAL;
    if (itemState & ODS_DISABLED)
        look = LOOK_DISABLED;
    else if (m_bPressed || (itemState & ODS_HOTLIGHT))
        look = LOOK_PRESSED;
    const std::uint32_t text[3] = {m_crTextNormal, m_crTextPressed, m_crTextDisabled};
    {
        QPainter g(&bitmap);
        if (!g.isActive()) return;
        g.translate(centres);

        const std::uint32_t border[3] = {m_crBorderNormal, m_crBorderPressed, m_crBorderDisabled};
        const QRgb shadow[3] = {SHADOW_NORMAL, SHADOW_PRESSED, SHADOW_DISABLED};
        const int alpha = m_nGradAlpha & 0xFF;
        const auto gradColor = [&](int i) {
            return QColor(m_nGradRed[i] & 0xFF, m_nGradGreen[i] & 0xFF, m_nGradBlue[i] & 0xFF,
                          alpha);
        };

        if (w > 0 && h > 0) {
            // Forward diagonal scaled to the rectangle: start colour at the top-left corner, end
            // colour at the bottom-right, the top-right and bottom-left corners half way.
            QLinearGradient gradient(QPointF(0, 0), QPointF(1, 1));
            gradient.setColorAt(0.0, gradColor(2 * look));
            gradient.setColorAt(1.0, gradColor(2 * look + 1));
            gradient.setSpread(QGradient::RepeatSpread);
            QBrush brush(gradient);
            brush.setTransform(QTransform::fromTranslate(x, y).scale(w, h));
            g.fillRect(inner, brush);

            QPen borderPen(OpaqueColor(border[look]), BORDER_WIDTH);
            borderPen.setJoinStyle(Qt::MiterJoin);
            g.setPen(borderPen);
            g.setBrush(Qt::NoBrush);
            g.drawRect(inner);
        }

        QPen shadowPen(QColor::fromRgba(shadow[look]), SHADOW_WIDTH);
        shadowPen.setCapStyle(Qt::FlatCap);
        g.setPen(shadowPen);
        g.drawLine(QPointF(x + 3, y + h + 2), QPointF(x + w + 3, y + h + 2));
        g.drawLine(QPointF(x + w + 2, y + 3), QPointF(x + w + 2, y + h + 3));
    }
    if (ratio != 1.0) {
        bitmap = bitmap.scaled(qCeil(W * ratio), qCeil(H * ratio), Qt::IgnoreAspectRatio,
                               Qt::FastTransformation);
        bitmap.setDevicePixelRatio(ratio);
    }
    if (target) {
        // "9 pt" means on the bitmap what it means on the screen the button is on.
        bitmap.setDotsPerMeterX(qRound(target->logicalDpiX() / 0.0254));
        bitmap.setDotsPerMeterY(qRound(target->logicalDpiY() / 0.0254));
    }
    const QString caption = m_pButton ? m_pButton->text() : QString();
    if (!caption.isEmpty()) {
        QPainter g(&bitmap);
        if (!g.isActive()) return;
        g.translate(centres);
        g.setRenderHint(QPainter::TextAntialiasing, true);
        g.setFont(CaptionFont());
        g.setPen(OpaqueColor(text[look]));
        g.drawText(inner, Qt::AlignCenter | Qt::TextWordWrap | Qt::TextDontClip, caption);
    }
    // One blend onto the button's surface, so it never shows a half-drawn state.
    dc.drawImage(QPointF(itemRect.left() + 1, itemRect.top() + 1), bitmap);
}

bool CColorBtn::eventFilter(QObject* watched, QEvent* event) {
    // The event type is looked at first: a button being destroyed still sends events while it is
    // no longer a QPushButton, and must not be looked at as one.
    const QEvent::Type type = event->type();
    if (type != QEvent::MouseButtonPress && type != QEvent::MouseButtonRelease &&
        type != QEvent::Paint)
        return false;
    if (watched != m_pButton) return false;
    switch (type) {
        case QEvent::MouseButtonPress:
            // Set before the button's own handling, whose redraw must see it. Mouse events still
            // reach the filter of a disabled button, which must not become pressed.
            if (static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton &&
                m_pButton->isEnabled())
                m_bPressed = true;
            return false;
        case QEvent::MouseButtonRelease:
            if (static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) m_bPressed = false;
            return false;
        case QEvent::Paint: {
            unsigned state = 0;
            if (!m_pButton->isEnabled()) state |= ODS_DISABLED;
            if (m_pButton->isDown()) state |= ODS_SELECTED;
            if (m_pButton->hasFocus()) state |= ODS_FOCUS;
            QPainter dc(m_pButton);
            DrawItem(dc, m_pButton->rect(), state);
            return true;
        }
        default:
            return false;
    }
}
