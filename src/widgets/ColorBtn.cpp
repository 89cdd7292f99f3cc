#include "widgets/ColorBtn.h"

#include <QBackingStore>
#include <QBrush>
#include <QChildEvent>
#include <QColor>
#include <QEvent>
#include <QFont>
#include <QImage>
#include <QLinearGradient>
#include <QMouseEvent>
#include <QPaintDevice>
#include <QPaintEngine>
#include <QPaintEvent>
#include <QPainter>
#include <QPen>
#include <QPushButton>
#include <QRegion>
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
    ReleaseBackdropWatch();
    if (m_pButton) {
        m_pButton->removeEventFilter(this);
        m_pButton->setAttribute(Qt::WA_OpaquePaintEvent, false);
    }
}

void CColorBtn::SubclassDlgItem(QPushButton* button) {
    if (button == m_pButton) return;
    InvalidateBackdrop();
    for (ComposedLook& look : m_looks) look = ComposedLook();
    if (m_pButton) {
        m_pButton->removeEventFilter(this);
        m_pButton->update();
    }
    m_pButton = button;
    m_pButtonObject = button;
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
    for (ComposedLook& look : m_looks) look = ComposedLook();
    Redraw();
}

QImage CColorBtn::Compose(int lookIndex, int W, int H, qreal ratio, int dotsX, int dotsY,
                          const QString& caption) const {
    const Look look = static_cast<Look>(lookIndex);
    // The gradient, border and shadow follow their pixel rules on a bitmap of the item's own
    // pixels; on a screen with finer pixels that bitmap is blown up whole pixel by whole pixel,
    // and only the caption is drawn with the finer pixels.
    QImage bitmap(W, H, QImage::Format_ARGB32_Premultiplied);
    if (bitmap.isNull()) return {};
    bitmap.fill(Qt::transparent);
    // Drawing coordinates name pixel centres, so a 1-px line on a whole coordinate covers
    // exactly one pixel row and a 3-px line exactly three. The shift is a shade under half a
    // pixel so that a pixel centred exactly on a shape's edge belongs to the shape for its left
    // and top edges only, never left to the rasteriser's rounding.
    const QPointF centres(0.4375, 0.4375);

    // The bitmap holds the item alone: the inner rectangle starts one pixel in.
    const QRectF inner(1.0, 1.0, W - 5.0, H - 5.0);
    const qreal x = inner.x(), y = inner.y(), w = inner.width(), h = inner.height();

    const std::uint32_t text[3] = {m_crTextNormal, m_crTextPressed, m_crTextDisabled};
    {
        QPainter g(&bitmap);
        if (!g.isActive()) return {};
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
    if (dotsX > 0) {
        // "9 pt" means on the bitmap what it means on the screen the button is on.
        bitmap.setDotsPerMeterX(dotsX);
        bitmap.setDotsPerMeterY(dotsY);
    }
    if (!caption.isEmpty()) {
        QPainter g(&bitmap);
        if (!g.isActive()) return {};
        g.translate(centres);
        g.setRenderHint(QPainter::TextAntialiasing, true);
        g.setFont(CaptionFont());
        g.setPen(OpaqueColor(text[look]));
        g.drawText(inner, Qt::AlignCenter | Qt::TextWordWrap | Qt::TextDontClip, caption);
    }
    return bitmap;
}

void CColorBtn::DrawItem(QPainter& dc, const QRect& itemRect, unsigned itemState) {
    Look look = LOOK_NORMAL;
    if (itemState & ODS_DISABLED)
        look = LOOK_DISABLED;
    else if (m_bPressed || (itemState & ODS_HOTLIGHT))
        look = LOOK_PRESSED;
    QPaintDevice* target = dc.device();
    const qreal ratio = target ? target->devicePixelRatioF() : 1.0;
    const int dotsX = target ? qRound(target->logicalDpiX() / 0.0254) : 0;
    const int dotsY = target ? qRound(target->logicalDpiY() / 0.0254) : 0;
    const QString caption = m_pButton ? m_pButton->text() : QString();
    ComposedLook& kept = m_looks[look];
    if (kept.bitmap.isNull() || kept.size != itemRect.size() || kept.ratio != ratio ||
        kept.dotsX != dotsX || kept.dotsY != dotsY || kept.caption != caption) {
        kept.bitmap =
            Compose(look, itemRect.width(), itemRect.height(), ratio, dotsX, dotsY, caption);
        kept.size = itemRect.size();
        kept.ratio = ratio;
        kept.dotsX = dotsX;
        kept.dotsY = dotsY;
        kept.caption = caption;
    }
    if (kept.bitmap.isNull()) return;
    // One blend onto the button's surface, so it never shows a half-drawn state.
    dc.drawImage(QPointF(itemRect.left() + 1, itemRect.top() + 1), kept.bitmap);
}

void CColorBtn::Paint(const QPaintEvent& event) {
    unsigned state = 0;
    if (!m_pButton->isEnabled()) state |= ODS_DISABLED;
    if (m_pButton->isDown()) state |= ODS_SELECTED;
    if (m_pButton->hasFocus()) state |= ODS_FOCUS;
    QPainter dc(m_pButton);
    if (m_backdrop.isNull()) {
        // Qt has just painted the parent and the controls beneath under the dirty region.
        CaptureBackdrop(dc, event);
    } else if (m_backdrop.devicePixelRatio() != dc.device()->devicePixelRatioF() ||
               m_backdrop.deviceIndependentSize() != QSizeF(m_pButton->size())) {
        // A new screen: nothing lies under the button in this frame; the next one is whole.
        InvalidateBackdrop();
    } else {
        dc.setCompositionMode(QPainter::CompositionMode_Source);
        dc.drawImage(QPointF(0, 0), m_backdrop);
        dc.setCompositionMode(QPainter::CompositionMode_SourceOver);
    }
    DrawItem(dc, m_pButton->rect(), state);
}

void CColorBtn::CaptureBackdrop(QPainter& dc, const QPaintEvent& event) {
    QWidget* parent = m_pButton->parentWidget();
    if (!parent || m_pButton->isWindow()) return;
    // Only a frame that painted under the whole button holds the whole backdrop.
    if (!(QRegion(m_pButton->rect()) - event.region()).isEmpty()) return;
    // The parent's own pixels must not depend on what lies behind it.
    const QBrush& fill = parent->palette().brush(parent->backgroundRole());
    if (!parent->isWindow() && !parent->testAttribute(Qt::WA_OpaquePaintEvent) &&
        !(parent->autoFillBackground() && fill.isOpaque()))
        return;
    // The window's frame, as the painter reaches it; a grab paints elsewhere.
    QPaintEngine* engine = dc.paintEngine();
    QPaintDevice* device = engine ? engine->paintDevice() : nullptr;
    QBackingStore* store = m_pButton->window()->backingStore();
    if (!device || !store || device != store->paintDevice() ||
        device->devType() != QInternal::Image)
        return;
    const QTransform toDevice = dc.deviceTransform();
    const qreal ratio = dc.device()->devicePixelRatioF();
    if (toDevice.type() > QTransform::TxScale || toDevice.m11() != ratio || toDevice.m22() != ratio)
        return;
    const QRectF mapped = toDevice.mapRect(QRectF(m_pButton->rect()));
    const QRect pixels = mapped.toAlignedRect();
    const auto* frame = static_cast<const QImage*>(device);
    if (QRectF(pixels) != mapped || !frame->rect().contains(pixels)) return;

    // The controls beneath the button paint into the backdrop; one above it would paint over
    // the button after it, so with one shown there the button keeps blending every time.
    const QRect area = m_pButton->geometry();
    std::vector<QWidget*> beneath;
    bool below = true;
    for (QObject* child : parent->children()) {
        if (child == m_pButton) {
            below = false;
            continue;
        }
        auto* sibling = qobject_cast<QWidget*>(child);
        if (!sibling || sibling->isWindow() || !sibling->geometry().intersects(area)) continue;
        if (!below && !sibling->isHidden()) return;
        if (below && !sibling->isHidden()) {
            // Only the control itself is watched, not controls of its own.
            for (QObject* grandChild : sibling->children()) {
                auto* inner = qobject_cast<QWidget*>(grandChild);
                if (inner && !inner->isWindow() &&
                    inner->geometry().translated(sibling->pos()).intersects(area))
                    return;
            }
        }
        beneath.push_back(sibling);
    }

    m_backdrop = frame->copy(pixels);
    m_backdrop.setDevicePixelRatio(ratio);
    m_backdropWatch.emplace_back(parent, QPoint());
    parent->installEventFilter(this);
    for (QWidget* sibling : beneath) {
        m_backdropWatch.emplace_back(sibling, sibling->pos() - m_pButton->pos());
        sibling->installEventFilter(this);
    }
    // From the next frame on, Qt paints nothing under the button.
    m_pButton->setAttribute(Qt::WA_OpaquePaintEvent, true);
}

void CColorBtn::ReleaseBackdropWatch() {
    for (auto& [widget, offset] : m_backdropWatch)
        if (widget) widget->removeEventFilter(this);
    m_backdropWatch.clear();
}

void CColorBtn::InvalidateBackdrop() {
    if (m_backdrop.isNull()) return;
    m_backdrop = QImage();
    ReleaseBackdropWatch();
    if (m_pButton) {
        m_pButton->setAttribute(Qt::WA_OpaquePaintEvent, false);
        m_pButton->update();
    }
}

void CColorBtn::CheckBackdropOffsets() {
    m_bOffsetCheckQueued = false;
    if (m_backdrop.isNull() || !m_pButton) return;
    for (const auto& [widget, offset] : m_backdropWatch) {
        if (!widget) return InvalidateBackdrop();
        if (widget != m_pButton->parentWidget() && widget->pos() - m_pButton->pos() != offset)
            return InvalidateBackdrop();
    }
}

void CColorBtn::BackdropEvent(QObject* watched, QEvent* event) {
    switch (event->type()) {
        case QEvent::Move:
            // A scroll moves the button and the controls beneath it one after another, alike;
            // whether they kept their places is known once all have moved. The check is posted
            // ahead of the window's next frame, which Qt posts at a lower priority.
            if (watched != m_pButton->parentWidget() && !m_bOffsetCheckQueued) {
                m_bOffsetCheckQueued = true;
                QMetaObject::invokeMethod(
                    this, [this] { CheckBackdropOffsets(); }, Qt::QueuedConnection);
            }
            return;
        case QEvent::ChildAdded:
        case QEvent::ChildRemoved:
            if (static_cast<QChildEvent*>(event)->child()->isWidgetType()) InvalidateBackdrop();
            return;
        case QEvent::Resize:
        case QEvent::Show:
        case QEvent::Hide:
        case QEvent::EnabledChange:
        case QEvent::PaletteChange:
        case QEvent::FontChange:
        case QEvent::StyleChange:
        case QEvent::LanguageChange:
        case QEvent::ZOrderChange:
        case QEvent::ParentChange:
            InvalidateBackdrop();
            return;
        default:
            return;
    }
}

bool CColorBtn::eventFilter(QObject* watched, QEvent* event) {
    // A button being destroyed still sends events while it is no longer a QPushButton, and must
    // not be looked at as one: it is recognised by its address, and then asked what it still is.
    const QEvent::Type type = event->type();
    if (watched != m_pButtonObject) {
        if (!m_backdrop.isNull()) BackdropEvent(watched, event);
        return false;
    }
    if (!qobject_cast<QPushButton*>(watched)) return false;
    if (type != QEvent::MouseButtonPress && type != QEvent::MouseButtonRelease &&
        type != QEvent::Paint) {
        if (!m_backdrop.isNull()) BackdropEvent(watched, event);
        return false;
    }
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
        case QEvent::Paint:
            Paint(*static_cast<QPaintEvent*>(event));
            return true;
        default:
            return false;
    }
}
