// Message maps, posted and sent messages and timers of plain windows (no widgets).

#include "platform/core/Wnd.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <utility>
#include <vector>

#include "support/wait.h"

namespace {

using quillet::test::Settle;
using quillet::test::WaitFor;

struct Received {
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
};

// A window that records every message it gets and answers with wParam + 1.
class RecordingWnd : public CWnd {
  public:
    RecordingWnd() { AttachWindowHandle(); }
    void Destroy() { DetachWindowHandle(); }
    using CWnd::MapCommand;
    using CWnd::MapMessage;

    void Record(UINT message) {
        MapMessage(message, [this, message](WPARAM w, LPARAM l) {
            received.push_back({message, w, l});
            return static_cast<LRESULT>(w + 1);
        });
    }

    std::vector<Received> received;
};

TEST(WndTest, HandlesAreUniqueAndFindTheirWindow) {
    RecordingWnd a;
    RecordingWnd b;
    ASSERT_NE(a.GetSafeHwnd(), nullptr);
    EXPECT_NE(a.GetSafeHwnd(), b.GetSafeHwnd());
    EXPECT_EQ(CWnd::FromHandle(a.GetSafeHwnd()), &a);
    EXPECT_EQ(CWnd::FromHandle(b.GetSafeHwnd()), &b);
    EXPECT_EQ(CWnd::FromHandle(nullptr), nullptr);

    HWND old = a.GetSafeHwnd();
    a.Destroy();
    EXPECT_EQ(a.GetSafeHwnd(), nullptr);
    EXPECT_EQ(CWnd::FromHandle(old), nullptr);
}

TEST(WndTest, SendIsSynchronousAndAnswersWithTheHandlersResult) {
    RecordingWnd wnd;
    wnd.Record(WM_USER + 5);
    EXPECT_EQ(SendMessage(wnd.GetSafeHwnd(), WM_USER + 5, 41, -7), 42);
    ASSERT_EQ(wnd.received.size(), 1u);
    EXPECT_EQ(wnd.received[0].lParam, -7);
    // Unmapped messages get the default answer; unknown handles answer 0 and reach nobody.
    EXPECT_EQ(SendMessage(wnd.GetSafeHwnd(), WM_USER + 6, 1, 1), 0);
    EXPECT_EQ(SendMessage(nullptr, WM_USER + 5, 1, 1), 0);
    EXPECT_EQ(wnd.received.size(), 1u);
}

TEST(WndTest, CommandsGoToTheirIdWithTheNotificationCodeIgnored) {
    RecordingWnd wnd;
    int clicks1216 = 0;
    int clicks1 = 0;
    wnd.MapCommand(1216, [&] { ++clicks1216; });
    wnd.MapCommand(1, [&] { ++clicks1; });
    wnd.Record(WM_COMMAND);  // commands without their own entry

    SendMessage(wnd.GetSafeHwnd(), WM_COMMAND, MAKEWPARAM(1216, 0), 0);
    SendMessage(wnd.GetSafeHwnd(), WM_COMMAND, MAKEWPARAM(1216, 5), 0);
    SendMessage(wnd.GetSafeHwnd(), WM_COMMAND, MAKEWPARAM(1, 0), 0);
    SendMessage(wnd.GetSafeHwnd(), WM_COMMAND, MAKEWPARAM(1217, 0), 0);
    EXPECT_EQ(clicks1216, 2);
    EXPECT_EQ(clicks1, 1);
    ASSERT_EQ(wnd.received.size(), 1u);
    EXPECT_EQ(LOWORD(wnd.received[0].wParam), 1217u);
}

TEST(WndTest, PostedMessagesArriveLaterInOrder) {
    RecordingWnd wnd;
    wnd.Record(WM_USER + 1);
    wnd.Record(WM_USER + 2);
    const HWND h = wnd.GetSafeHwnd();
    EXPECT_EQ(PostMessage(h, WM_USER + 1, 1, 10), TRUE);
    EXPECT_EQ(PostMessage(h, WM_USER + 2, 2, 20), TRUE);
    EXPECT_EQ(PostMessage(h, WM_USER + 1, 3, 30), TRUE);
    EXPECT_TRUE(wnd.received.empty());  // nothing before the event loop runs

    ASSERT_TRUE(WaitFor([&] { return wnd.received.size() == 3; }));
    EXPECT_EQ(wnd.received[0].message, WM_USER + 1);
    EXPECT_EQ(wnd.received[1].message, WM_USER + 2);
    EXPECT_EQ(wnd.received[2].message, WM_USER + 1);
    EXPECT_EQ(wnd.received[0].wParam, 1u);
    EXPECT_EQ(wnd.received[1].wParam, 2u);
    EXPECT_EQ(wnd.received[2].lParam, 30);
}

TEST(WndTest, PostToAGoneWindowIsRefusedOrDropped) {
    RecordingWnd* wnd = new RecordingWnd;
    wnd->Record(WM_USER);
    const HWND h = wnd->GetSafeHwnd();
    EXPECT_EQ(PostMessage(h, WM_USER, 1, 0), TRUE);
    delete wnd;  // the queued message must not reach freed memory
    Settle(50);
    EXPECT_EQ(PostMessage(h, WM_USER, 2, 0), FALSE);

    // A window that lives on but was destroyed drops what was queued for it.
    RecordingWnd kept;
    kept.Record(WM_USER);
    EXPECT_EQ(PostMessage(kept.GetSafeHwnd(), WM_USER, 3, 0), TRUE);
    kept.Destroy();
    Settle(50);
    EXPECT_TRUE(kept.received.empty());
    EXPECT_EQ(PostMessage(nullptr, WM_USER, 0, 0), FALSE);
}

TEST(WndTest, TimersDeliverTheirIdUntilKilled) {
    RecordingWnd wnd;
    wnd.Record(WM_TIMER);
    EXPECT_EQ(wnd.SetTimer(12, 20), 12u);
    EXPECT_EQ(wnd.SetTimer(7, 20), 7u);
    ASSERT_TRUE(WaitFor([&] {
        int twelve = 0, seven = 0;
        for (const Received& r : wnd.received) (r.wParam == 12 ? twelve : seven)++;
        return twelve >= 2 && seven >= 2;
    }));
    EXPECT_EQ(wnd.KillTimer(12), TRUE);
    EXPECT_EQ(wnd.KillTimer(12), FALSE);  // already gone
    EXPECT_EQ(wnd.KillTimer(99), FALSE);  // never set
    wnd.KillTimer(7);
    wnd.received.clear();
    Settle(80);
    EXPECT_TRUE(wnd.received.empty());
}

TEST(WndTest, SettingARunningTimerAgainRestartsIt) {
    RecordingWnd wnd;
    wnd.Record(WM_TIMER);
    QElapsedTimer clock;
    clock.start();
    wnd.SetTimer(12, 600);
    Settle(100);  // far from the first expiry even on a loaded machine
    ASSERT_TRUE(wnd.received.empty());
    wnd.SetTimer(12, 600);  // restart: the first expiry is now 600 ms from here
    const qint64 restartedAt = clock.elapsed();
    ASSERT_TRUE(WaitFor([&] { return !wnd.received.empty(); }));
    // The first start would have expired about 500 ms after the restart.
    EXPECT_GE(clock.elapsed() - restartedAt, 550);
    EXPECT_EQ(wnd.received[0].wParam, 12u);
}

TEST(WndTest, ATimerHandlerMayEndItsOwnWindow) {
    RecordingWnd wnd;
    int ticks = 0;
    wnd.MapMessage(WM_TIMER, [&](WPARAM, LPARAM) {
        ++ticks;
        wnd.Destroy();  // stops every timer of the window from inside the timeout
        return LRESULT{0};
    });
    wnd.SetTimer(3, 10);
    ASSERT_TRUE(WaitFor([&] { return ticks > 0; }));
    Settle(60);
    EXPECT_EQ(ticks, 1);
}

TEST(WndTest, WindowsWithoutAHandleHaveNoTimers) {
    RecordingWnd wnd;
    wnd.Destroy();
    EXPECT_EQ(wnd.SetTimer(12, 20), 0u);
}

TEST(WndTest, PackingHelpersFollowTheMessageLayout) {
    const WPARAM w = MAKEWPARAM(1216, 0xFF88);  // -120 in the high word
    EXPECT_EQ(LOWORD(w), 1216u);
    EXPECT_EQ(HIWORD(w), 0xFF88u);
    EXPECT_EQ(GET_WHEEL_DELTA_WPARAM(w), -120);
    EXPECT_EQ(GET_WHEEL_DELTA_WPARAM(MAKEWPARAM(0, 360)), 360);
    const LPARAM l = MAKELPARAM(-3, 700);
    EXPECT_EQ(GET_X_LPARAM(l), -3);
    EXPECT_EQ(GET_Y_LPARAM(l), 700);
    EXPECT_EQ(MAKELPARAM(0x1234, 0x5678), 0x56781234);
}

}  // namespace
