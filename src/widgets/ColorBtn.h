#pragma once

// The page's push button that draws itself: a diagonal two-colour gradient with a thin border, a
// soft shadow on the right and bottom edges and the caption centred in a fixed font, in one of
// three looks (normal, pressed, disabled) and one of three colour styles.
//
// The button itself stays an ordinary QPushButton that the dialog creates; CColorBtn is attached
// to it and takes over its painting through an event filter. Clicks, keyboard activation and
// focus remain the push button's own.
//
// Every pixel of the button is blended over what lies behind it (margin, shadow and gradient are
// translucent). So that a press repaints only the button, it keeps a copy of that backdrop, taken
// from the window's own frame the first time the parent and the controls beneath have painted
// under the whole button, and from then on paints as an opaque widget: backdrop, then its look.
// The copy is dropped, and the next paint takes a new one, when the button, its parent or a
// control beneath it moves, resizes, shows, hides or changes palette, font, style, language or
// enabled state. Whoever changes a control beneath a button without such an event (a group box's
// title set directly, say) calls InvalidateBackdrop.

#include <QImage>
#include <QObject>
#include <QPointer>
#include <QPushButton>
#include <QRect>
#include <QString>
#include <cstdint>
#include <vector>

class QEvent;
class QPainter;
class QPaintEvent;

// Item state flags handed to CColorBtn::DrawItem, combinable.
inline constexpr unsigned ODS_SELECTED = 1u << 0;  // the button is pushed in
inline constexpr unsigned ODS_DISABLED = 1u << 1;  // the button is disabled
inline constexpr unsigned ODS_FOCUS = 1u << 2;     // the button has the keyboard focus
inline constexpr unsigned ODS_HOTLIGHT = 1u << 3;  // the button is hot-tracked

class CColorBtn : public QObject {
    Q_OBJECT

  public:
    // Alpha 250, not pressed, blue style, grey disabled look.
    CColorBtn();
    ~CColorBtn() override;
    CColorBtn(const CColorBtn&) = delete;
    CColorBtn& operator=(const CColorBtn&) = delete;

    // Takes over the painting of `button` (any previously attached button is released first).
    void SubclassDlgItem(QPushButton* button);
    QPushButton* GetButton() const { return m_pButton; }

    // Colour styles: each sets the normal and pressed looks only; the disabled look, the
    // gradient alpha and the pressed flag stay as they are. The next draw uses them.
    void SetBlueStyle();
    void SetAmberStyle();
    void SetGreenStyle();

    // True between a left-button press on the button and the next left-button release.
    bool IsPressed() const { return m_bPressed; }

    // Composes the button for `itemRect` off screen and blends it onto `dc` in one step. The
    // composed bitmap of each look is kept until the size, caption, colours or target change.
    void DrawItem(QPainter& dc, const QRect& itemRect, unsigned itemState);

    // Drops the copy of what lies behind the button; the next paint blends over a fresh one.
    void InvalidateBackdrop();
    // True while the button paints over its copy of the backdrop (and is opaque to Qt).
    bool HasBackdrop() const { return !m_backdrop.isNull(); }

  protected:
    // Runs when a button is attached: routes its painting to DrawItem and lets the parent's
    // surface show through the transparent parts.
    virtual void PreSubclassWindow();

    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    struct ComposedLook {
        QImage bitmap;
        QString caption;
        QSize size;
        qreal ratio = 0;
        int dotsX = 0;
        int dotsY = 0;
    };

    void Redraw();
    QImage Compose(int look, int W, int H, qreal ratio, int dotsX, int dotsY,
                   const QString& caption) const;
    void Paint(const QPaintEvent& event);
    void CaptureBackdrop(QPainter& dc, const QPaintEvent& event);
    void ReleaseBackdropWatch();
    void BackdropEvent(QObject* watched, QEvent* event);
    void CheckBackdropOffsets();
    // The normal and pressed looks: gradient entries 0 to 3 and the two text and border colours.
    void SetStyle(const std::uint16_t (&red)[4], const std::uint16_t (&green)[4],
                  const std::uint16_t (&blue)[4], std::uint32_t textNormal,
                  std::uint32_t textPressed, std::uint32_t borderNormal,
                  std::uint32_t borderPressed);

    // Colours are 0x00BBGGRR (red in the low byte).
    std::uint32_t m_crTextNormal = 0;
    std::uint32_t m_crTextPressed = 0;
    std::uint32_t m_crTextDisabled = 0;
    std::uint32_t m_crBorderNormal = 0;
    std::uint32_t m_crBorderPressed = 0;
    std::uint32_t m_crBorderDisabled = 0;
    // Per table: normal start, normal end, pressed start, pressed end, disabled start, end.
    // Only the low byte of an entry is used.
    std::uint16_t m_nGradRed[6] = {};
    std::uint16_t m_nGradGreen[6] = {};
    std::uint16_t m_nGradBlue[6] = {};
    std::uint16_t m_nGradAlpha = 0;
    bool m_bPressed = false;

    QPointer<QPushButton> m_pButton;
    // The same button, only ever compared: in its destructor it is no longer a QPushButton.
    const QObject* m_pButtonObject = nullptr;
    ComposedLook m_looks[3];
    // What the parent and the controls beneath paint under the button, in device pixels.
    QImage m_backdrop;
    // The parent and the controls whose changes make the backdrop stale, with the offset of each
    // control from the button when the copy was taken (a scroll moves them all alike).
    std::vector<std::pair<QPointer<QWidget>, QPoint>> m_backdropWatch;
    bool m_bOffsetCheckQueued = false;
};
