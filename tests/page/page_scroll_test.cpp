// Scrolling for several screens: the scroll bar's requests, the wheel, the keys and the host's
// jumps, each checked by the bar's position and by where the controls actually are.

#include <QtTest/qtestspontaneevent.h>

#include <QApplication>
#include <QScrollBar>
#include <QTest>
#include <QWheelEvent>
#include <algorithm>
#include <ostream>

#include "page_fixture.h"

namespace {

enum class Op {
    LineUp,
    LineDown,
    PageUp,
    PageDown,
    Drag,
    Release,
    Top,
    Bottom,
    EndScroll,
    Wheel,
    Key,
    To
};

struct Step {
    Op op;
    int arg;       // drag target, wheel delta, virtual key or scroll-to target
    int expected;  // position afterwards
};

struct Screen {
    int height;
    std::vector<Step> steps;
};

void PrintTo(const Screen& screen, std::ostream* os) {
    *os << "screen height " << screen.height;
}

const Screen kScreens[] = {
    {1080,  // largest position 750
     {{Op::LineUp, 0, 0},      {Op::LineDown, 0, 15},   {Op::Wheel, -360, 30},
      {Op::Wheel, 120, 15},    {Op::Wheel, 0, 15},      {Op::To, 740, 740},
      {Op::LineDown, 0, 750},  {Op::LineDown, 0, 750},  {Op::PageUp, 0, 0},
      {Op::PageDown, 0, 750},  {Op::PageUp, 0, 0},      {Op::Bottom, 0, 750},
      {Op::Top, 0, 0},         {Op::Drag, 300, 300},    {Op::Release, 0, 300},
      {Op::Drag, 751, 751},    {Op::EndScroll, 0, 751}, {Op::LineDown, 0, 750},
      {Op::Drag, 751, 751},    {Op::Wheel, -120, 750},  {Op::To, 0, 0},
      {Op::Key, VK_NEXT, 750}, {Op::Key, VK_PRIOR, 0},  {Op::Key, VK_DOWN, 15},
      {Op::Key, VK_UP, 0},     {Op::Key, VK_UP, 0},     {Op::Key, VK_HOME, 0},
      {Op::Key, VK_END, 0},    {Op::Key, VK_RIGHT, 0},  {Op::Key, VK_LEFT, 0},
      {Op::To, 892, 750},      {Op::To, 1301, 750},     {Op::To, 0, 0},
      {Op::To, -40, 0}}},
    {768,  // largest position 1062
     {{Op::PageDown, 0, 588},
      {Op::PageDown, 0, 1062},
      {Op::PageUp, 0, 474},
      {Op::To, 892, 892},
      {Op::To, 1301, 1062},
      {Op::LineDown, 0, 1062},
      {Op::Top, 0, 0},
      {Op::Bottom, 0, 1062},
      {Op::Drag, 1063, 1063},
      {Op::Key, VK_DOWN, 1062},
      {Op::Key, VK_PRIOR, 474},
      {Op::Wheel, 120, 459},
      {Op::To, 0, 0}}},
    // The view is exactly as tall as the content: the bar still allows one position.
    {1830,
     {{Op::LineDown, 0, 0},
      {Op::PageDown, 0, 0},
      {Op::Drag, 1, 1},
      {Op::LineDown, 0, 0},
      {Op::Bottom, 0, 0},
      {Op::To, 892, 0}}},
    {1900,  // no position below the top
     {{Op::LineDown, 0, 0},
      {Op::PageDown, 0, 0},
      {Op::Wheel, -120, 0},
      {Op::Bottom, 0, 0},
      {Op::Key, VK_NEXT, 0},
      {Op::Key, VK_DOWN, 0},
      {Op::To, 892, 0},
      {Op::To, 1301, 0}}},
};

}  // namespace

class ScrollTest : public PageTest, public ::testing::WithParamInterface<Screen> {
  protected:
    void VScroll(int code) {
        SendMessage(m_page->GetSafeHwnd(), WM_VSCROLL, MAKEWPARAM(code, 0), 0);
    }
    QScrollBar* Bar() const { return m_page->findChild<QScrollBar*>(); }
    // Where a control stands in the content, in pixels.
    int Top(int id) const { return Item(id)->mapTo(m_page->GetClientWidget(), QPoint(0, 0)).y(); }

    void Apply(const Step& step) {
        CPages& page = *m_page;
        switch (step.op) {
            case Op::LineUp:
                VScroll(SB_LINEUP);
                break;
            case Op::LineDown:
                VScroll(SB_LINEDOWN);
                break;
            case Op::PageUp:
                VScroll(SB_PAGEUP);
                break;
            case Op::PageDown:
                VScroll(SB_PAGEDOWN);
                break;
            case Op::Top:
                VScroll(SB_TOP);
                break;
            case Op::Bottom:
                VScroll(SB_BOTTOM);
                break;
            case Op::EndScroll:
                VScroll(SB_ENDSCROLL);
                break;
            case Op::Drag:  // the thumb dragged on the real bar
                Bar()->setSliderDown(true);
                Bar()->setSliderPosition(step.arg);
                break;
            case Op::Release:  // the mouse let go at the end of a drag
                Bar()->setSliderDown(false);
                VScroll(SB_THUMBPOSITION);
                break;
            case Op::Wheel:
                SendMessage(page.GetSafeHwnd(), WM_MOUSEWHEEL,
                            MAKEWPARAM(0, static_cast<std::uint16_t>(step.arg)), 0);
                break;
            case Op::Key: {
                MSG msg{page.GetSafeHwnd(), WM_KEYDOWN, static_cast<WPARAM>(step.arg), 0};
                EXPECT_EQ(page.PreTranslateMessage(&msg), FALSE);
                break;
            }
            case Op::To:
                page.ScrollPageTo(step.arg);
                break;
        }
    }
};

TEST_P(ScrollTest, EveryRequestEndsAtItsPositionAndMovesTheControls) {
    const Screen& screen = GetParam();
    CPages& page = StartPage(screen.height);
    EXPECT_EQ(page.m_nViewHeight, 1650 - (screen.height - 180));
    EXPECT_EQ(page.GetScrollPos(SB_VERT), 0);
    // The page size is held to the range, as the bar allows no more than a page of it.
    EXPECT_EQ(page.GetScrollPage(SB_VERT), std::min(screen.height - 180, 1651));
    const int top1188 = Top(IDC_TARGET_ADDR);
    const int top1271 = Top(StopBitsComboId(8));

    for (size_t i = 0; i < screen.steps.size(); ++i) {
        const Step& step = screen.steps[i];
        SCOPED_TRACE(testing::Message() << "step " << i << " arg " << step.arg);
        Apply(step);
        EXPECT_EQ(page.GetScrollPos(SB_VERT), step.expected);
        EXPECT_EQ(Top(IDC_TARGET_ADDR), top1188 - step.expected);
        EXPECT_EQ(Top(StopBitsComboId(8)), top1271 - step.expected);
    }
}

INSTANTIATE_TEST_SUITE_P(Screens, ScrollTest, ::testing::ValuesIn(kScreens));

TEST_F(PageTest, PageDownInTheTargetAddressMovesThePageOnceAndGoesOnToTheControl) {
    CPages& page = StartPage(1080);
    Item(IDC_TARGET_ADDR)->setFocus();
    QWidget* field = QApplication::focusWidget();
    ASSERT_NE(field, nullptr);
    QTest::keyClick(field, Qt::Key_PageDown);
    EXPECT_EQ(page.GetScrollPos(SB_VERT), 750);
    QTest::keyClick(field, Qt::Key_Up);
    EXPECT_EQ(page.GetScrollPos(SB_VERT), 735);
    EXPECT_EQ(QApplication::focusWidget(), field);
}

namespace {

// A wheel turn as the window system delivers it: to the widget under the pointer first, then up
// its parents while ignored.
void TurnWheel(QWidget* over, QPoint pos, int angleDeltaY) {
    QWidget* window = over->window();
    const QPoint inWindow = over->mapTo(window, pos);
    QWidget* target = window->childAt(inWindow);
    if (target == nullptr) target = window;
    QWheelEvent event(target->mapFrom(window, inWindow), window->mapToGlobal(inWindow), QPoint(),
                      QPoint(0, angleDeltaY), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase,
                      false);
    QSpontaneKeyEvent::setSpontaneous(&event);
    QCoreApplication::instance()->notify(target, &event);
}

}  // namespace

TEST_F(PageTest, AWheelTurnMovesOneLineOverThePageAndOverAList) {
    CPages& page = StartPage(1080);
    page.EnableDlgItem(BaudComboId(1), TRUE);
    TurnWheel(page.GetClientWidget(), page.MapDialogRect({10, 200, 0, 0}).topLeft(), -360);
    EXPECT_EQ(page.GetScrollPos(SB_VERT), 15);
    TurnWheel(Item(BaudComboId(1)), QPoint(10, 5), -120);  // the list passes the wheel on
    EXPECT_EQ(page.GetScrollPos(SB_VERT), 30);
    EXPECT_EQ(page.GetComboCurSel(BaudComboId(1)), 3);
    TurnWheel(page.GetClientWidget(), page.MapDialogRect({10, 200, 0, 0}).topLeft(), 120);
    EXPECT_EQ(page.GetScrollPos(SB_VERT), 15);
}
