// The scrolling dialog: its scroll bar's range and requests, shifting the content, the wheel.

#include <gtest/gtest.h>

#include <QComboBox>
#include <QLineEdit>
#include <QScrollBar>
#include <QStyle>
#include <QStyleOptionSlider>
#include <QTest>

#include "test_dialog.h"

namespace {

// The dialog records its scroll and wheel messages but does not act on them, so a position changes
// only when a test, or a handler it maps, sets it.
class ScrollTest : public ::testing::Test {
  protected:
    void SetUp() override {
        dlg.Record(WM_VSCROLL);
        dlg.Record(WM_MOUSEWHEEL);
        ASSERT_EQ(dlg.Create(nullptr), TRUE);
        dlg.resize(500, 300);
        dlg.show();
        dlg.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&dlg));
        // Only direct children are searched, because controls such as the rich edit can have
        // scroll bars of their own deeper down.
        bar = dlg.findChild<QScrollBar*>(QString(), Qt::FindDirectChildrenOnly);
        ASSERT_NE(bar, nullptr);
    }

    // Where a part of the scroll bar is, in the bar's coordinates.
    QPoint PartCentre(QStyle::SubControl part) const {
        // The style works out the parts from the bar's current range, page and position, so this
        // must be called after SetScrollInfo; a point taken earlier may miss the thumb.
        QStyleOptionSlider opt;
        opt.initFrom(bar);
        opt.orientation = Qt::Vertical;
        opt.minimum = bar->minimum();
        opt.maximum = bar->maximum();
        opt.sliderPosition = bar->sliderPosition();
        opt.sliderValue = bar->value();
        opt.singleStep = bar->singleStep();
        opt.pageStep = bar->pageStep();
        opt.subControls = QStyle::SC_All;
        return bar->style()->subControlRect(QStyle::CC_ScrollBar, &opt, part, bar).center();
    }
    std::vector<int> Codes() const {
        std::vector<int> codes;
        // The low word of wParam is the request code; for thumb requests the high word carries the
        // position.
        for (const Delivered& d : dlg.Messages(WM_VSCROLL)) codes.push_back(LOWORD(d.wParam));
        return codes;
    }

    TestDialog dlg{MakeTestTemplate(DLG_VSCROLL)};
    QScrollBar* bar = nullptr;
};

TEST_F(ScrollTest, TheLargestPositionIsMaxMinusPagePlusOne) {
    // The arguments after the bar are minimum, maximum, page and position. With 0 to 1650 and a
    // page of 900 the last position is 1650 - 900 + 1 = 751, so 5000 is held to 751 and -3 to 0.
    EXPECT_EQ(dlg.SetScrollInfo(SB_VERT, 0, 1650, 900, 0, FALSE), 0);
    EXPECT_EQ(dlg.GetScrollPage(SB_VERT), 900);
    EXPECT_EQ(dlg.SetScrollPos(SB_VERT, 5000, TRUE), 0);  // answers the previous position
    EXPECT_EQ(dlg.GetScrollPos(SB_VERT), 751);
    dlg.SetScrollPos(SB_VERT, -3, TRUE);
    EXPECT_EQ(dlg.GetScrollPos(SB_VERT), 0);
    dlg.SetScrollPos(SB_VERT, 750, TRUE);
    EXPECT_EQ(dlg.GetScrollTrackPos(SB_VERT), 750);  // no drag: the position
    EXPECT_TRUE(bar->isVisible());

    // A page that covers the whole range leaves nothing to scroll: no bar.
    dlg.SetScrollInfo(SB_VERT, 0, 1650, 1900, 40, TRUE);
    EXPECT_EQ(dlg.GetScrollPos(SB_VERT), 0);
    EXPECT_FALSE(bar->isVisible());
    EXPECT_EQ(dlg.GetClientWidget()->width(), dlg.width());
}

TEST_F(ScrollTest, ScrollWindowShiftsTheContentAndLeavesTheBar) {
    dlg.SetScrollInfo(SB_VERT, 0, 1650, 300, 0, FALSE);
    QWidget* edit = dlg.GetDlgItem(11);
    QWidget* view = dlg.GetDlgItem(17);
    const QPoint editAt = edit->pos();
    const QPoint viewAt = view->pos();
    const QRect barAt = bar->geometry();
    // QRect::right() is the last column inside the rectangle, hence the minus one.
    EXPECT_EQ(barAt.right(), dlg.width() - 1);  // on the right edge
    EXPECT_EQ(barAt.height(), dlg.height());
    EXPECT_EQ(dlg.GetClientWidget()->width(), dlg.width() - barAt.width());

    dlg.ScrollWindow(0, -40);
    EXPECT_EQ(edit->pos(), editAt - QPoint(0, 40));
    EXPECT_EQ(view->pos(), viewAt - QPoint(0, 40));
    EXPECT_EQ(bar->geometry(), barAt);
    // The children move inside the client widget, which itself stays at the origin.
    EXPECT_EQ(dlg.GetClientWidget()->pos(), QPoint(0, 0));
    dlg.ScrollWindow(0, 15);
    // Shifts add up: 40 up and then 15 down leaves the edit 25 above its start.
    EXPECT_EQ(edit->pos(), editAt - QPoint(0, 25));
}

TEST_F(ScrollTest, BarActionsArriveAsRequestsAndMoveNothingByThemselves) {
    dlg.SetScrollInfo(SB_VERT, 0, 1650, 300, 100, FALSE);
    // A mouse click on a part gives two messages, the request itself and then SB_ENDSCROLL when
    // the button is released.
    QTest::mouseClick(bar, Qt::LeftButton, {}, PartCentre(QStyle::SC_ScrollBarAddLine));
    QTest::mouseClick(bar, Qt::LeftButton, {}, PartCentre(QStyle::SC_ScrollBarSubLine));
    QTest::mouseClick(bar, Qt::LeftButton, {}, PartCentre(QStyle::SC_ScrollBarAddPage));
    EXPECT_EQ(Codes(), (std::vector<int>{SB_LINEDOWN, SB_ENDSCROLL, SB_LINEUP, SB_ENDSCROLL,
                                         SB_PAGEDOWN, SB_ENDSCROLL}));
    // Nobody moved the bar: it stays where the window put it.
    EXPECT_EQ(dlg.GetScrollPos(SB_VERT), 100);

    dlg.delivered.clear();
    // Actions triggered without the mouse have no release, so no SB_ENDSCROLL follows them.
    bar->triggerAction(QAbstractSlider::SliderToMinimum);
    bar->triggerAction(QAbstractSlider::SliderToMaximum);
    bar->triggerAction(QAbstractSlider::SliderPageStepSub);
    EXPECT_EQ(Codes(), (std::vector<int>{SB_TOP, SB_BOTTOM, SB_PAGEUP}));
    EXPECT_EQ(dlg.GetScrollPos(SB_VERT), 100);
}

TEST_F(ScrollTest, DraggingTheThumbTracksThenEnds) {
    dlg.SetScrollInfo(SB_VERT, 0, 1650, 300, 0, FALSE);
    // The window follows the drag, as a scrolling page does.
    dlg.MapMessage(WM_VSCROLL, [this](WPARAM w, LPARAM l) {
        dlg.delivered.push_back({WM_VSCROLL, w, l});
        if (LOWORD(w) == static_cast<UINT>(SB_THUMBTRACK)) {
            EXPECT_EQ(dlg.GetScrollTrackPos(SB_VERT), static_cast<int>(HIWORD(w)));
            dlg.SetScrollPos(SB_VERT, dlg.GetScrollTrackPos(SB_VERT), TRUE);
        }
        return LRESULT{0};
    });
    const QPoint thumb = PartCentre(QStyle::SC_ScrollBarSlider);
    QTest::mousePress(bar, Qt::LeftButton, {}, thumb);
    QTest::mouseMove(bar, thumb + QPoint(0, 40));
    QTest::mouseRelease(bar, Qt::LeftButton, {}, thumb + QPoint(0, 40));

    const auto requests = dlg.Messages(WM_VSCROLL);
    // The drag may send several track requests, so the last three are counted from the end: track,
    // thumb position, end of scroll. The assertion guards those indexes.
    ASSERT_GE(requests.size(), 3u);
    const auto& track = requests[requests.size() - 3];
    EXPECT_EQ(LOWORD(track.wParam), static_cast<UINT>(SB_THUMBTRACK));
    const int tracked = static_cast<int>(HIWORD(track.wParam));
    EXPECT_GT(tracked, 0);
    EXPECT_EQ(LOWORD(requests[requests.size() - 2].wParam), static_cast<UINT>(SB_THUMBPOSITION));
    EXPECT_EQ(static_cast<int>(HIWORD(requests[requests.size() - 2].wParam)), tracked);
    EXPECT_EQ(LOWORD(requests.back().wParam), static_cast<UINT>(SB_ENDSCROLL));
    // The position was set while tracking; letting go neither moves the bar back nor further.
    EXPECT_EQ(dlg.GetScrollPos(SB_VERT), tracked);
}

TEST_F(ScrollTest, TheWheelOverTheDialogItsBarAndAnUnfocusedListReachesTheDialog) {
    dlg.SetScrollInfo(SB_VERT, 0, 1650, 300, 0, FALSE);
    auto* combo = qobject_cast<QComboBox*>(dlg.GetDlgItem(14));
    // Index 1 of three entries has a neighbour on both sides, so a turn in either direction would
    // show if the list took it.
    dlg.SetComboCurSel(14, 1);
    TurnWheel(dlg.GetClientWidget(), QPoint(430, 280), -360);  // three notches down
    TurnWheel(bar, QPoint(5, 100), 120);
    TurnWheel(combo, QPoint(10, 5), -120);
    TurnWheel(dlg.GetDlgItem(11), QPoint(5, 5), 120);     // an edit passes the wheel on
    TurnWheel(dlg.GetDlgItem(17), QPoint(20, 20), -120);  // a view with nothing to scroll too
    const auto wheels = dlg.Messages(WM_MOUSEWHEEL);
    ASSERT_EQ(wheels.size(), 5u);
    EXPECT_EQ(GET_WHEEL_DELTA_WPARAM(wheels[0].wParam), -360);
    EXPECT_EQ(GET_WHEEL_DELTA_WPARAM(wheels[1].wParam), 120);
    EXPECT_EQ(GET_WHEEL_DELTA_WPARAM(wheels[2].wParam), -120);
    EXPECT_EQ(GET_WHEEL_DELTA_WPARAM(wheels[3].wParam), 120);
    // Wheel messages carry screen coordinates, so the widget point is mapped to the screen before
    // comparing.
    const QPoint global = dlg.GetClientWidget()->mapToGlobal(QPoint(430, 280));
    EXPECT_EQ(GET_X_LPARAM(wheels[0].lParam), global.x());
    EXPECT_EQ(GET_Y_LPARAM(wheels[0].lParam), global.y());
    // The list kept its selection; the bar did not move by itself.
    EXPECT_EQ(combo->currentIndex(), 1);
    EXPECT_EQ(dlg.GetScrollPos(SB_VERT), 0);
}

TEST(ScrollWithoutBarTest, ADialogWithoutAScrollBarHasNoScrollState) {
    TestDialog dlg(MakeTestTemplate(DLG_NONE));
    dlg.Create(nullptr);
    EXPECT_EQ(dlg.findChild<QScrollBar*>(QString(), Qt::FindDirectChildrenOnly), nullptr);
    // The call asks for position 5, but with no bar there is nowhere to keep it, so the position
    // still reads 0 afterwards.
    EXPECT_EQ(dlg.SetScrollInfo(SB_VERT, 0, 100, 10, 5, TRUE), 0);
    EXPECT_EQ(dlg.GetScrollPos(SB_VERT), 0);
    EXPECT_EQ(dlg.GetClientWidget(), &dlg);
    const QPoint editAt = dlg.GetDlgItem(11)->pos();
    dlg.ScrollWindow(0, -10);  // the client area is the dialog itself, not shown yet
    EXPECT_EQ(dlg.GetDlgItem(11)->pos(), editAt - QPoint(0, 10));
    dlg.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dlg));
    dlg.ScrollWindow(0, 4);
    // The two shifts, one before and one after showing, add up to -10 + 4 = -6.
    EXPECT_EQ(dlg.GetDlgItem(11)->pos(), editAt - QPoint(0, 6));
}

}  // namespace
