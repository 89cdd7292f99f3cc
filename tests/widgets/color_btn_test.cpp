// Pixel tests of the colour button. Expected colours come from the design's colour table; what
// reaches the screen is that colour blended over the page's white.
//
// Pixel geometry: the button is composed in a W x H bitmap whose pixel (i, j) is centred on the
// drawing point (i, j); a pixel centred exactly on a shape's left or top edge belongs to the
// shape, one centred on its right or bottom edge does not (top-left rule). So the inner rectangle
// (1, 1, W-5, H-5) is outlined on bitmap columns 1 and W-4 and rows 1 and H-4, the bottom shadow (3
// px wide, centred on row H-2) covers rows H-3..H-1 from column 4 to W-2, and the right shadow
// covers columns W-3..W-1 from row 4 to H-2. The bitmap lands on the button at (1, 1), so its last
// column and row fall off the button's edge.

#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QWidget>
#include <QtMath>
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <ostream>
#include <string>
#include <tuple>

#include "widgets/ColorBtn.h"

namespace {

struct Rgb {
    int r, g, b;
};

// `c` at opacity `a` composed over white.
Rgb OverWhite(Rgb c, int a) {
    const auto mix = [a](int v) {
        return static_cast<int>(std::lround(v * a / 255.0 + 255.0 * (255 - a) / 255.0));
    };
    return {mix(c.r), mix(c.g), mix(c.b)};
}

// `c` at opacity `a` composed twice over white (where the two shadow lines cross).
Rgb TwiceOverWhite(Rgb c, int a) {
    const Rgb once = OverWhite(c, a);
    const auto mix = [a](int v, int under) {
        return static_cast<int>(std::lround(v * a / 255.0 + under * (255 - a) / 255.0));
    };
    return {mix(c.r, once.r), mix(c.g, once.g), mix(c.b, once.b)};
}

int Distance(QRgb px, Rgb c) {
    return std::max(
        {std::abs(qRed(px) - c.r), std::abs(qGreen(px) - c.g), std::abs(qBlue(px) - c.b)});
}

constexpr Rgb WHITE{255, 255, 255};

// One look of one style, as the colour table gives it.
struct Look {
    Rgb start, end, text, border;
    Rgb shadow;
    int shadowAlpha;
};

constexpr Rgb SHADOW_RGB{120, 130, 140};
constexpr Rgb PRESSED_SHADOW_RGB{248, 250, 255};
constexpr Look DISABLED_LOOK{{80, 80, 80},    {30, 30, 30}, {180, 180, 180},
                             {160, 160, 160}, SHADOW_RGB,   160};

enum class Style { Blue, Amber, Green };
enum class State { Normal, Pressed, Disabled, DisabledWhilePressed };
const char* const STYLE_NAMES[] = {"Blue", "Amber", "Green"};
const char* const STATE_NAMES[] = {"Normal", "Pressed", "Disabled", "DisabledWhilePressed"};
void PrintTo(Style s, std::ostream* os) {
    *os << STYLE_NAMES[static_cast<int>(s)];
}
void PrintTo(State s, std::ostream* os) {
    *os << STATE_NAMES[static_cast<int>(s)];
}

Look ExpectedLook(Style style, State state) {
    if (state == State::Disabled || state == State::DisabledWhilePressed) return DISABLED_LOOK;
    const bool pressed = state == State::Pressed;
    switch (style) {
        case Style::Blue:
            return pressed ? Look{{0, 100, 125},   {30, 170, 215},     {200, 240, 255},
                                  {100, 140, 150}, PRESSED_SHADOW_RGB, 255}
                           : Look{{30, 170, 215},  {0, 100, 125}, {200, 240, 255},
                                  {200, 240, 255}, SHADOW_RGB,    180};
        case Style::Amber:
            return pressed ? Look{{255, 155, 135}, {255, 225, 132},    {10, 30, 70},
                                  {180, 120, 90},  PRESSED_SHADOW_RGB, 255}
                           : Look{{255, 225, 132}, {255, 155, 135}, {10, 30, 70},
                                  {180, 120, 90},  SHADOW_RGB,      180};
        case Style::Green:
            return pressed ? Look{{0, 40, 10},   {0, 120, 30},       {150, 200, 120},
                                  {10, 150, 50}, PRESSED_SHADOW_RGB, 255}
                           : Look{{0, 120, 30},  {0, 40, 10}, {200, 245, 170},
                                  {40, 180, 80}, SHADOW_RGB,  180};
    }
    return DISABLED_LOOK;
}

void ApplyStyle(CColorBtn& btn, Style style) {
    switch (style) {
        case Style::Blue:
            break;  // the style the button is constructed with
        case Style::Amber:
            btn.SetAmberStyle();
            break;
        case Style::Green:
            btn.SetGreenStyle();
            break;
    }
}

constexpr int GRADIENT_ALPHA = 250;

// Checks a 90 x 30 button's pixels against one look (bitmap coordinates + 1, see the top).
void ExpectLook(const QImage& img, const Look& look) {
    ASSERT_EQ(img.size(), QSize(90, 30));
    const Rgb start = OverWhite(look.start, GRADIENT_ALPHA);
    const Rgb end = OverWhite(look.end, GRADIENT_ALPHA);
    const Rgb shadow = OverWhite(look.shadow, look.shadowAlpha);

    // Transparent parts of the bitmap, and the strip the bitmap is offset by, show the page.
    for (QPoint p : {QPoint(0, 0), QPoint(1, 15), QPoint(45, 1), QPoint(89, 1), QPoint(89, 3),
                     QPoint(3, 29), QPoint(0, 29)})
        EXPECT_LE(Distance(img.pixel(p), WHITE), 1) << "page at " << p.x() << "," << p.y();

    for (QPoint p : {QPoint(2, 10), QPoint(87, 10), QPoint(45, 2), QPoint(45, 27), QPoint(2, 2),
                     QPoint(87, 27)})
        EXPECT_LE(Distance(img.pixel(p), look.border), 1) << "border at " << p.x() << "," << p.y();

    EXPECT_LE(Distance(img.pixel(3, 3), start), 8) << "gradient start";
    EXPECT_LE(Distance(img.pixel(86, 26), end), 8) << "gradient end";

    for (QPoint p : {QPoint(5, 28), QPoint(45, 28), QPoint(45, 29), QPoint(88, 5), QPoint(88, 15),
                     QPoint(89, 15)})
        EXPECT_LE(Distance(img.pixel(p), shadow), 2) << "shadow at " << p.x() << "," << p.y();

    // Somewhere in the middle the caption's strokes reach the text colour (hinted strokes cover
    // whole pixels; the tolerance is too tight for a blend of another colour to pass).
    int best = 255;
    for (int y = 6; y < 24; ++y)
        for (int x = 10; x < 80; ++x) best = std::min(best, Distance(img.pixel(x, y), look.text));
    EXPECT_LE(best, 4) << "caption in the text colour";
}

// A white page holding one 90 x 30 button with a colour button attached.
class ColorBtnWidget : public ::testing::Test {
  protected:
    void SetUp() override {
        QPalette pal = m_page.palette();
        pal.setColor(QPalette::Window, Qt::white);
        m_page.setPalette(pal);
        m_page.setAutoFillBackground(true);
        m_page.resize(200, 120);
        m_button = new QPushButton(QStringLiteral("确认当前配置"), &m_page);
        m_button->setGeometry(20, 20, 90, 30);
        m_color = std::make_unique<CColorBtn>();
        m_color->SubclassDlgItem(m_button);
        m_page.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&m_page));
    }

    void TearDown() override {
        // Leave no button held for the next test's mouse state.
        if (m_held) QTest::mouseRelease(m_button, Qt::LeftButton, {}, m_at);
    }

    QImage Shot() { return m_page.grab(m_button->geometry()).toImage(); }

    void Press(QPoint at = QPoint(45, 15)) {
        QTest::mousePress(m_button, Qt::LeftButton, {}, at);
        m_held = true;
        m_at = at;
    }
    void Release(QPoint at) {
        QTest::mouseRelease(m_button, Qt::LeftButton, {}, at);
        m_held = false;
    }

    QWidget m_page;
    QPushButton* m_button = nullptr;
    std::unique_ptr<CColorBtn> m_color;
    bool m_held = false;
    QPoint m_at;
};

class ColorBtnLook : public ColorBtnWidget,
                     public ::testing::WithParamInterface<std::tuple<Style, State>> {};

TEST_P(ColorBtnLook, DrawsTheTableColours) {
    const auto [style, state] = GetParam();
    // Styles are applied after construction and after attaching, as the page does.
    ApplyStyle(*m_color, style);
    if (state == State::Pressed || state == State::DisabledWhilePressed) Press();
    if (state == State::Disabled || state == State::DisabledWhilePressed)
        m_button->setEnabled(false);
    ExpectLook(Shot(), ExpectedLook(style, state));
}

std::string LookName(const ::testing::TestParamInfo<std::tuple<Style, State>>& info) {
    return std::string(STYLE_NAMES[static_cast<int>(std::get<0>(info.param))]) +
           STATE_NAMES[static_cast<int>(std::get<1>(info.param))];
}

INSTANTIATE_TEST_SUITE_P(
    AllStyles, ColorBtnLook,
    ::testing::Combine(::testing::Values(Style::Blue, Style::Amber, Style::Green),
                       ::testing::Values(State::Normal, State::Pressed, State::Disabled,
                                         State::DisabledWhilePressed)),
    LookName);

TEST_F(ColorBtnWidget, StyleChangesReachTheNextDraw) {
    m_color->SetGreenStyle();
    ExpectLook(Shot(), ExpectedLook(Style::Green, State::Normal));
    m_color->SetAmberStyle();
    ExpectLook(Shot(), ExpectedLook(Style::Amber, State::Normal));
    m_color->SetBlueStyle();
    ExpectLook(Shot(), ExpectedLook(Style::Blue, State::Normal));
    m_button->setEnabled(false);
    ExpectLook(Shot(), DISABLED_LOOK);
}

TEST_F(ColorBtnWidget, PressedLastsFromPressToReleaseEvenOffTheButton) {
    QSignalSpy clicks(m_button, &QPushButton::clicked);
    Press();
    EXPECT_TRUE(m_color->IsPressed());
    QTest::mouseMove(m_button, QPoint(150, 60));
    EXPECT_FALSE(m_button->isDown());  // the push button itself has let go
    EXPECT_TRUE(m_color->IsPressed());
    ExpectLook(Shot(), ExpectedLook(Style::Blue, State::Pressed));

    Release(QPoint(150, 60));
    EXPECT_FALSE(m_color->IsPressed());
    ExpectLook(Shot(), ExpectedLook(Style::Blue, State::Normal));
    EXPECT_EQ(clicks.count(), 0);

    // A press and release on the button is an ordinary click.
    Press();
    Release(QPoint(45, 15));
    EXPECT_EQ(clicks.count(), 1);
    EXPECT_FALSE(m_color->IsPressed());
}

TEST_F(ColorBtnWidget, OtherMouseButtonsAndDisabledButtonsDoNotPress) {
    QTest::mousePress(m_button, Qt::RightButton, {}, QPoint(45, 15));
    EXPECT_FALSE(m_color->IsPressed());
    QTest::mouseRelease(m_button, Qt::RightButton, {}, QPoint(45, 15));

    m_button->setEnabled(false);
    Press();
    EXPECT_FALSE(m_color->IsPressed());
    m_button->setEnabled(true);
    ExpectLook(Shot(), ExpectedLook(Style::Blue, State::Normal));
}

TEST_F(ColorBtnWidget, DoubleClickIsDrawnWithoutThePressedLook) {
    QSignalSpy clicks(m_button, &QPushButton::clicked);
    Press();
    Release(QPoint(45, 15));
    // The second press of a fast double click arrives as a double click.
    QMouseEvent dbl(QEvent::MouseButtonDblClick, QPointF(45, 15),
                    m_button->mapToGlobal(QPointF(45, 15)), Qt::LeftButton, Qt::LeftButton,
                    Qt::NoModifier);
    QApplication::sendEvent(m_button, &dbl);
    EXPECT_TRUE(m_button->isDown());
    EXPECT_FALSE(m_color->IsPressed());
    ExpectLook(Shot(), ExpectedLook(Style::Blue, State::Normal));
    QMouseEvent up(QEvent::MouseButtonRelease, QPointF(45, 15),
                   m_button->mapToGlobal(QPointF(45, 15)), Qt::LeftButton, Qt::NoButton,
                   Qt::NoModifier);
    QApplication::sendEvent(m_button, &up);
    EXPECT_EQ(clicks.count(), 2);

    // The same through the window system's own double-click synthesis.
    QTest::mouseDClick(m_button, Qt::LeftButton, {}, QPoint(45, 15));
    EXPECT_FALSE(m_color->IsPressed());
}

TEST_F(ColorBtnWidget, SpaceBarPushKeepsTheNormalLook) {
    QSignalSpy clicks(m_button, &QPushButton::clicked);
    m_button->setFocus();
    QTest::keyPress(m_button, Qt::Key_Space);
    EXPECT_TRUE(m_button->isDown());
    EXPECT_FALSE(m_color->IsPressed());
    ExpectLook(Shot(), ExpectedLook(Style::Blue, State::Normal));
    QTest::keyRelease(m_button, Qt::Key_Space);
    EXPECT_EQ(clicks.count(), 1);
}

TEST_F(ColorBtnWidget, LongCaptionWrapsWithinTheWidthAndIsNotClipped) {
    m_color->SetAmberStyle();  // dark text on a light gradient
    m_button->setText(QStringLiteral("确认当前配置确认当前配置确认当前配置"));
    m_button->setGeometry(20, 20, 40, 70);
    const QImage img = Shot();
    // Inner rectangle on the button: columns 2..37, rows 2..67 (outline included).
    const auto dark = [&](int x, int y) { return qRed(img.pixel(x, y)) < 110; };
    int outsideColumns = 0, aboveOrBelow = 0, inside = 0;
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x) {
            if (!dark(x, y)) continue;
            if (x < 2 || x > 37) ++outsideColumns;
            if (y < 2 || y > 67) ++aboveOrBelow;
            ++inside;
        }
    EXPECT_GT(inside, 100);
    EXPECT_EQ(outsideColumns, 0) << "every line fits the inner width";
    EXPECT_GT(aboveOrBelow, 0) << "lines beyond the inner height are still drawn";
}

TEST(ColorBtnDrawItem, SixtyByTwentyGeometry) {
    CColorBtn btn;
    QImage target(62, 22, QImage::Format_ARGB32);
    target.fill(Qt::white);
    {
        QPainter dc(&target);
        btn.DrawItem(dc, QRect(0, 0, 60, 20), 0);
    }
    // Inner rectangle (1, 1, 55 x 15); shadow lines (4, 18)-(59, 18) and (58, 4)-(58, 19), each
    // 3 px wide; all in bitmap coordinates, which land on the target one pixel right and down.
    const Rgb border{200, 240, 255};
    const Rgb shadow = OverWhite(SHADOW_RGB, 180);
    const Rgb crossing = TwiceOverWhite(SHADOW_RGB, 180);
    for (int ty = 0; ty < target.height(); ++ty)
        for (int tx = 0; tx < target.width(); ++tx) {
            const int x = tx - 1, y = ty - 1;
            const bool outline = ((x == 1 || x == 56) && y >= 1 && y <= 16) ||
                                 ((y == 1 || y == 16) && x >= 1 && x <= 56);
            const bool fill = x >= 2 && x <= 55 && y >= 2 && y <= 15;
            const bool bottom = y >= 17 && y <= 19 && x >= 4 && x <= 58;
            const bool right = x >= 57 && x <= 59 && y >= 4 && y <= 18;
            const QRgb px = target.pixel(tx, ty);
            SCOPED_TRACE(testing::Message() << "bitmap pixel " << x << "," << y);
            if (outline) {
                EXPECT_LE(Distance(px, border), 1);
            } else if (fill) {
                continue;  // the gradient, below
            } else if (bottom && right) {
                EXPECT_LE(Distance(px, crossing), 2);
            } else if (bottom || right) {
                EXPECT_LE(Distance(px, shadow), 2);
            } else {
                EXPECT_EQ(px, qRgb(255, 255, 255));
            }
        }

    // Forward diagonal stretched over the inner rectangle: at the pixel centred on (px, py) the
    // gradient has gone ((px - 1) / 55 + (py - 1) / 15) / 2 of the way from start to end, so the
    // top-right and bottom-left corners are half way. Every colour has alpha 250.
    const Rgb start{30, 170, 215}, end{0, 100, 125};
    for (int y = 2; y <= 15; ++y)
        for (int x = 2; x <= 55; ++x) {
            const double t = ((x - 1) / 55.0 + (y - 1) / 15.0) / 2;
            const auto lerp = [t](int a, int b) {
                return static_cast<int>(std::lround(a + (b - a) * t));
            };
            const Rgb expected = OverWhite(
                {lerp(start.r, end.r), lerp(start.g, end.g), lerp(start.b, end.b)}, GRADIENT_ALPHA);
            EXPECT_LE(Distance(target.pixel(x + 1, y + 1), expected), 2)
                << "gradient at " << x << "," << y;
        }
}

TEST(ColorBtnDrawItem, LookFollowsTheItemState) {
    const Rgb normalBorder{200, 240, 255}, pressedBorder{100, 140, 150},
        disabledBorder{160, 160, 160};
    const struct {
        unsigned state;
        Rgb border;
    } cases[] = {
        {0, normalBorder},
        {ODS_SELECTED | ODS_FOCUS, normalBorder},  // not looked at: no focus frame either
        {ODS_HOTLIGHT, pressedBorder},
        {ODS_DISABLED, disabledBorder},
        {ODS_DISABLED | ODS_HOTLIGHT | ODS_SELECTED, disabledBorder},
    };
    QImage plain;
    for (const auto& c : cases) {
        CColorBtn btn;
        QImage target(62, 22, QImage::Format_ARGB32);
        target.fill(Qt::white);
        {
            QPainter dc(&target);
            btn.DrawItem(dc, QRect(0, 0, 60, 20), c.state);
        }
        SCOPED_TRACE(testing::Message() << "state " << c.state);
        EXPECT_LE(Distance(target.pixel(2, 10), c.border), 1);
        if (c.state == 0) plain = target;
        if (c.state == (ODS_SELECTED | ODS_FOCUS)) {
            EXPECT_EQ(target, plain);
        }
    }
}

TEST(ColorBtnDrawItem, ItemRectOriginMovesTheWholeButton) {
    CColorBtn btn;
    QImage atOrigin(80, 40, QImage::Format_ARGB32), moved(80, 40, QImage::Format_ARGB32);
    atOrigin.fill(Qt::white);
    moved.fill(Qt::white);
    {
        QPainter a(&atOrigin), b(&moved);
        btn.DrawItem(a, QRect(0, 0, 60, 20), 0);
        btn.DrawItem(b, QRect(10, 5, 60, 20), 0);
    }
    EXPECT_EQ(moved.copy(10, 5, 70, 35), atOrigin.copy(0, 0, 70, 35));
}

TEST(ColorBtnDrawItem, TinyRectsDrawOnlyWithinTheirBitmap) {
    CColorBtn btn;
    for (QSize size : {QSize(0, 0), QSize(1, 1), QSize(4, 4), QSize(5, 5), QSize(6, 3)}) {
        QImage target(20, 20, QImage::Format_ARGB32);
        target.fill(Qt::white);
        {
            QPainter dc(&target);
            btn.DrawItem(dc, QRect(QPoint(0, 0), size), 0);
        }
        for (int y = 0; y < 20; ++y)
            for (int x = 0; x < 20; ++x) {
                const bool inBitmap = x >= 1 && y >= 1 && x <= size.width() && y <= size.height();
                if (!inBitmap) {
                    EXPECT_EQ(target.pixel(x, y), qRgb(255, 255, 255));
                }
            }
    }
}

// A composition of a 90 x 30 button captioned "确认当前配置" at the given ratio, over white.
QImage ComposedAt(qreal ratio) {
    QPushButton button(QStringLiteral("确认当前配置"));
    CColorBtn btn;
    btn.SubclassDlgItem(&button);
    QImage target(qCeil(92 * ratio), qCeil(32 * ratio), QImage::Format_ARGB32);
    target.setDevicePixelRatio(ratio);
    target.fill(Qt::white);
    QPainter dc(&target);
    btn.DrawItem(dc, QRect(0, 0, 90, 30), 0);
    return target;
}

// Where the caption's strokes are (near the text colour), in device pixels.
QRect CaptionInk(const QImage& img) {
    QRect ink;
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x)
            if (Distance(img.pixel(x, y), {200, 240, 255}) <= 40 &&
                Distance(img.pixel(x, y), WHITE) > 40)
                ink |= QRect(x, y, 1, 1);
    return ink;
}

// At twice the pixels the button keeps every pixel rule of its look, each pixel now a 2 x 2
// block, while the caption is drawn with the finer pixels: sharp, not a blown-up copy.
TEST(ColorBtnDrawItem, DoubleRatioKeepsTheLookAndDrawsTheCaptionFinely) {
    const QImage once = ComposedAt(1.0);
    const QImage twice = ComposedAt(2.0);
    ASSERT_EQ(twice.size(), QSize(184, 64));
    // The caption lies within the inner rectangle's fill (target columns 3..86, rows 3..26).
    const QRect fill(3, 3, 84, 24);
    int fineBlocks = 0;
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 92; ++x) {
            const QRgb block[4] = {twice.pixel(2 * x, 2 * y), twice.pixel(2 * x + 1, 2 * y),
                                   twice.pixel(2 * x, 2 * y + 1),
                                   twice.pixel(2 * x + 1, 2 * y + 1)};
            if (fill.contains(x, y)) {
                int spread = 0;
                for (QRgb px : block) {
                    const Rgb first{qRed(block[0]), qGreen(block[0]), qBlue(block[0])};
                    spread = std::max(spread, Distance(px, first));
                }
                if (spread > 24) ++fineBlocks;
                continue;
            }
            SCOPED_TRACE(testing::Message() << "pixel " << x << "," << y);
            const QRgb px = once.pixel(x, y);
            for (QRgb b : block) {
                EXPECT_LE(Distance(b, {qRed(px), qGreen(px), qBlue(px)}), 1);
            }
        }
    EXPECT_GT(fineBlocks, 40) << "caption strokes cross the finer pixels";

    // The caption stands where it stands at ratio 1, at the same size.
    const QRect inkOnce = CaptionInk(once);
    const QRect inkTwice = CaptionInk(twice);
    ASSERT_FALSE(inkOnce.isEmpty());
    ASSERT_FALSE(inkTwice.isEmpty());
    EXPECT_NEAR(inkTwice.left() / 2.0, inkOnce.left(), 1.5);
    EXPECT_NEAR(inkTwice.right() / 2.0, inkOnce.right(), 1.5);
    EXPECT_NEAR(inkTwice.top() / 2.0, inkOnce.top(), 1.5);
    EXPECT_NEAR(inkTwice.bottom() / 2.0, inkOnce.bottom(), 1.5);
}

TEST(ColorBtnAttach, ReattachingAndEitherSideGoingFirst) {
    QWidget page;
    QPalette pal = page.palette();
    pal.setColor(QPalette::Window, Qt::white);
    page.setPalette(pal);
    page.setAutoFillBackground(true);
    page.resize(300, 100);
    auto* first = new QPushButton(QStringLiteral("修改"), &page);
    auto* second = new QPushButton(QStringLiteral("修改"), &page);
    first->setGeometry(10, 10, 90, 30);
    second->setGeometry(150, 10, 90, 30);
    const Rgb border{200, 240, 255};
    const auto borderOf = [&](QPushButton* b) {
        return Distance(page.grab(b->geometry()).toImage().pixel(2, 10), border);
    };

    auto btn = std::make_unique<CColorBtn>();
    btn->SubclassDlgItem(first);
    EXPECT_LE(borderOf(first), 1);
    btn->SubclassDlgItem(second);
    EXPECT_GT(borderOf(first), 1) << "the first button draws itself again";
    EXPECT_LE(borderOf(second), 1);
    EXPECT_EQ(btn->GetButton(), second);

    delete second;  // the button goes first
    EXPECT_EQ(btn->GetButton(), nullptr);
    btn->SetGreenStyle();

    btn->SubclassDlgItem(first);
    btn.reset();  // the colour button goes first
    EXPECT_GT(borderOf(first), 1);
}

}  // namespace
