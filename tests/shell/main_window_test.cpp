/*
 * Checks the main window from outside: where it places the page, skin and banner, which clicks,
 * keys, wheel turns and menu entries it acts on, and what it paints. A test gets its window for a
 * chosen screen size, from OpenMain or by building CQuilletDlg after SetScreenSizeForTesting, then
 * drives it with window messages or Qt events. Results are read back from the page's scroll
 * position, the window's state or a grabbed image. Posted notices need a run of the event loop
 * before they show, while sent messages act at once. Clicks are given in skin columns and become
 * window x by subtracting the skin offset.
 */
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QContextMenuEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QSpontaneKeyEvent>
#include <QTest>
#include <QWheelEvent>
#include <QWindow>

#include "link/Notices.h"
#include "page/Pages.h"
#include "platform/Metrics.h"
#include "shell/AboutDlg.h"
#include "shell_test.h"
#include "support/wait.h"

namespace quillet::test {
namespace {

using MainWindowTest = ShellTest;

// Packs a window position as mouse messages carry it, x in the low word and y in the high word.
LPARAM At(int x, int y) {
    return MAKELPARAM(x, y);
}

// The columns depend on each other: pageLeft is (cx - 1000) / 2, skinOffset is 792 - pageLeft and
// bannerX is pageLeft + 300. For cx 1366 that gives 183, 609 and 483. On a screen narrower than
// the page pageLeft goes negative, as with (800 - 1000) / 2 = -100, and the skin offset grows to
// 892.
struct GeometryCase {
    int cx, cy;
    int pageLeft, skinOffset, bannerX;
};

TEST_F(MainWindowTest, GeometryFollowsTheScreen) {
    const GeometryCase cases[] = {
        {1920, 1080, 460, 332, 760},
        {1024, 768, 12, 780, 312},
        {1366, 768, 183, 609, 483},
        {800, 600, -100, 892, 200},
    };
    for (const GeometryCase& c : cases) {
        SCOPED_TRACE(testing::Message() << c.cx << " x " << c.cy);
        auto dlg = OpenMain(c.cx, c.cy);
        EXPECT_EQ(dlg->geometry(), QRect(0, 0, c.cx, c.cy));
        EXPECT_TRUE(dlg->windowFlags() & Qt::FramelessWindowHint);
        EXPECT_EQ(dlg->GetPageLeft(), c.pageLeft);
        EXPECT_EQ(dlg->GetSkinOffset(), c.skinOffset);
        EXPECT_EQ(dlg->GetBannerRect(), QRect(c.bannerX, 7, 500, 28));
        CPages& page = dlg->GetPage();
        EXPECT_TRUE(page.isVisible());
        EXPECT_EQ(page.geometry(), QRect(c.pageLeft, 180, 1000, c.cy - 180));
        // The page took its view and content heights before it started.
        EXPECT_EQ(page.GetScrollPage(SB_VERT), c.cy - 180);
        // The scroll range is what the view leaves uncovered: at cy 768 the view is 588 high and
        // the range is 1650 - 588 = 1062.
        EXPECT_EQ(page.m_nViewHeight, 1650 - (c.cy - 180));
    }
}

// One Scroll value serves the three tabs that move the page; HitCase::target tells where each
// should end.
enum class Hit { None, Minimise, Scroll, Exit };

struct HitCase {
    int column;  // skin column
    int y;
    Hit hit;
    int target;  // page position after a scroll hit
};

void PrintTo(const HitCase& c, std::ostream* os) {
    *os << "column " << c.column << ", y " << c.y;
}

// One click on a fresh 1920 x 1080 window, the page first moved to 100.
class HitAreaTest : public ShellTest, public testing::WithParamInterface<HitCase> {};

// The page starts at 100 because no tab leads there: a tab that scrolls to 0 or 750 can then be
// told from a click that did nothing. The cases sit on the last pixel inside an area and the first
// one outside it.
TEST_P(HitAreaTest, ClickActsOnlyInsideItsBounds) {
    const HitCase& c = GetParam();
    auto dlg = OpenMain(1920, 1080);
    dlg->GetPage().ScrollPageTo(100);
    // The skin offset is 332 here, so the minimise mark's first column, 1698, is clicked at window
    // x 1366.
    SendMessage(dlg->GetSafeHwnd(), WM_LBUTTONDOWN, MK_LBUTTON,
                At(c.column - dlg->GetSkinOffset(), c.y));
    QCoreApplication::processEvents();
    EXPECT_EQ(dlg->isMinimized(), c.hit == Hit::Minimise);
    EXPECT_EQ(dlg->isVisible(), c.hit != Hit::Exit);
    if (c.hit == Hit::Exit) {
        EXPECT_EQ(dlg->result(), IDCANCEL);
    }
    // The target counts only for scroll hits; for the others the page must still stand at 100,
    // whatever the case says.
    EXPECT_EQ(dlg->GetPage().GetScrollPos(SB_VERT), c.hit == Hit::Scroll ? c.target : 100);
}

INSTANTIATE_TEST_SUITE_P(
    Bounds, HitAreaTest,
    testing::Values(
        // minimise mark
        HitCase{1698, 49, Hit::Minimise, 0}, HitCase{1733, 0, Hit::Minimise, 0},
        HitCase{1710, 50, Hit::None, 0}, HitCase{1697, 20, Hit::None, 0},
        HitCase{1734, 20, Hit::None, 0},
        // the tab rows
        HitCase{1300, 65, Hit::None, 0}, HitCase{1300, 66, Hit::Scroll, 0},
        HitCase{1300, 106, Hit::Scroll, 0}, HitCase{1300, 107, Hit::None, 0},
        // query device, configure ports, about, exit, and the columns between them
        HitCase{1259, 80, Hit::None, 0}, HitCase{1260, 80, Hit::Scroll, 0},
        HitCase{1380, 80, Hit::Scroll, 0}, HitCase{1381, 80, Hit::None, 0},
        HitCase{1382, 80, Hit::None, 0}, HitCase{1383, 80, Hit::Scroll, 750},
        HitCase{1502, 80, Hit::Scroll, 750}, HitCase{1503, 80, Hit::Scroll, 750},
        HitCase{1621, 80, Hit::Scroll, 750}, HitCase{1622, 80, Hit::None, 0},
        HitCase{1623, 80, Hit::Exit, 0}, HitCase{1741, 106, Hit::Exit, 0},
        HitCase{1742, 80, Hit::None, 0},
        // the band below the tabs and the page area
        HitCase{1300, 150, Hit::None, 0}, HitCase{500, 600, Hit::None, 0}));

// At height 1080 the largest position is 750, so both lower tabs end there and can't be told
// apart. Height 768 allows 1062: the configure tab reaches its own 892, while the about tab is
// held at the end of the range.
TEST_F(MainWindowTest, TabsMoveThePageToItsClampedTargets) {
    const struct {
        int cy;
        int configure, about;
    } cases[] = {{1080, 750, 750}, {768, 892, 1062}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.cy);
        auto dlg = OpenMain(1366, c.cy);
        const HWND hwnd = dlg->GetSafeHwnd();
        const int offset = dlg->GetSkinOffset();
        CPages& page = dlg->GetPage();
        SendMessage(hwnd, WM_LBUTTONDOWN, MK_LBUTTON, At(1440 - offset, 85));
        EXPECT_EQ(page.GetScrollPos(SB_VERT), c.configure);
        SendMessage(hwnd, WM_LBUTTONDOWN, MK_LBUTTON, At(1560 - offset, 85));
        EXPECT_EQ(page.GetScrollPos(SB_VERT), c.about);
        // Clicked last, so that the return to 0 starts from a scrolled page and a click without
        // effect would show.
        SendMessage(hwnd, WM_LBUTTONDOWN, MK_LBUTTON, At(1320 - offset, 85));
        EXPECT_EQ(page.GetScrollPos(SB_VERT), 0);
    }
}

// Sends a click through Qt's own mouse handling instead of a ready-made message, which also covers
// the focus change. The window must be active first, since hasFocus is false in an inactive one.
TEST_F(MainWindowTest, RealClickOnTheSkinHitsTheTabAndTakesTheFocus) {
    auto dlg = OpenMain(1920, 1080);
    dlg->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(dlg.get()));
    QTest::mouseClick(dlg.get(), Qt::LeftButton, {}, QPoint(1440 - dlg->GetSkinOffset(), 85));
    EXPECT_EQ(dlg->GetPage().GetScrollPos(SB_VERT), 750);
    EXPECT_TRUE(dlg->hasFocus());
}

TEST_F(MainWindowTest, BannerTextPerKindAndChannel) {
    auto dlg = OpenMain(1920, 1080);
    const HWND hwnd = dlg->GetSafeHwnd();
    const struct {
        NoticeKind kind;
        int channel;
        const char* text;
    } cases[] = {
        {NOTICE_LOCAL_PORT, 3, "端口3的本地端口已被修改"},
        {NOTICE_REMOTE_PORT, 8, "端口8的远端端口已被修改"},
        {NOTICE_REMOTE_IP, 1, "端口1的远端IP已被修改"},
        {NOTICE_SERIAL, 5, "端口5的串口配置已被修改"},
        {NOTICE_LOCAL_PORT, 12, "端口12的本地端口已被修改"},
    };
    for (const auto& c : cases) {
        EXPECT_TRUE(PostMessage(hwnd, WM_DEVICE_NOTICE, c.kind, c.channel));
        // From the second case on, the banner of the case before is still showing, so visibility
        // alone proves nothing. The text is compared too, which works because neighbouring cases
        // have different texts.
        EXPECT_FALSE(dlg->IsNoticeShown() && dlg->GetNoticeText() == QString::fromUtf8(c.text))
            << "posted, so not shown before the event loop runs";
        QCoreApplication::processEvents();
        EXPECT_TRUE(dlg->IsNoticeShown());
        EXPECT_EQ(dlg->GetNoticeText(), QString::fromUtf8(c.text));
    }
}

TEST_F(MainWindowTest, PageNoticeReachesTheBannerAndUnknownKindsAreIgnored) {
    auto dlg = OpenMain(1920, 1080);
    SendMessage(dlg->GetSafeHwnd(), WM_DEVICE_NOTICE, 4, 1);
    EXPECT_FALSE(dlg->IsNoticeShown());
    // KillTimer answers FALSE for a timer that isn't running, so it serves as a query here: the
    // ignored kind must not have started one.
    EXPECT_FALSE(dlg->KillTimer(NOTICE_TIMER_ID));
    dlg->GetPage().PostNotice(NOTICE_SERIAL, 2);
    QCoreApplication::processEvents();
    EXPECT_TRUE(dlg->IsNoticeShown());
    EXPECT_EQ(dlg->GetNoticeText(), QStringLiteral("端口2的串口配置已被修改"));
}

// Follows the timer by its remaining time and sends WM_TIMER by hand for the expiry, so the test
// needn't wait out the five seconds.
TEST_F(MainWindowTest, BannerTimerStartsRestartsAndHides) {
    auto dlg = OpenMain(1920, 1080);
    const HWND hwnd = dlg->GetSafeHwnd();
    EXPECT_EQ(NOTICE_TIMER_ID, 12u);
    EXPECT_EQ(NOTICE_DURATION_MS, 5000u);
    SendMessage(hwnd, WM_DEVICE_NOTICE, NOTICE_LOCAL_PORT, 1);
    EXPECT_GT(dlg->GetTimerRemaining(NOTICE_TIMER_ID), 4800);
    EXPECT_LE(dlg->GetTimerRemaining(NOTICE_TIMER_ID), 5000);
    quillet::test::Settle(400);
    // After 400 ms about 4600 should remain; 4700 leaves some slack. It also lies below the 4800
    // checked next, so only a restart can pass that check.
    EXPECT_LE(dlg->GetTimerRemaining(NOTICE_TIMER_ID), 4700);
    SendMessage(hwnd, WM_DEVICE_NOTICE, NOTICE_REMOTE_IP, 2);
    EXPECT_GT(dlg->GetTimerRemaining(NOTICE_TIMER_ID), 4800) << "a later notice restarts it";
    EXPECT_EQ(dlg->GetNoticeText(), QStringLiteral("端口2的远端IP已被修改"));
    // Another timer's expiry leaves the banner alone.
    SendMessage(hwnd, WM_TIMER, 13, 0);
    EXPECT_TRUE(dlg->IsNoticeShown());
    SendMessage(hwnd, WM_TIMER, NOTICE_TIMER_ID, 0);
    EXPECT_FALSE(dlg->IsNoticeShown());
    // The expiry stopped the timer: nothing is left running.
    EXPECT_FALSE(dlg->KillTimer(NOTICE_TIMER_ID));
    SendMessage(hwnd, WM_DEVICE_NOTICE, NOTICE_SERIAL, 4);
    // This asks and cleans up in one call: TRUE means the timer was running, and it is stopped
    // afterwards.
    EXPECT_TRUE(dlg->KillTimer(NOTICE_TIMER_ID)) << "a notice starts the timer";
}

// Lays one colour over another by the upper one's alpha, per channel in whole numbers; adding 127
// before dividing by 255 rounds to nearest. Red 255 with alpha 20 over red 100 gives (5100 + 23500
// + 127) / 255 = 112. The result is opaque.
QRgb Blend(QRgb under, QRgb over) {
    const int a = qAlpha(over);
    auto mix = [a](int u, int o) { return (o * a + u * (255 - a) + 127) / 255; };
    return qRgb(mix(qRed(under), qRed(over)), mix(qGreen(under), qGreen(over)),
                mix(qBlue(under), qBlue(over)));
}

// Compares channel by channel and leaves alpha out. The tolerance absorbs rounding differences
// between Blend and the real painter.
bool Near(QRgb a, QRgb b, int tolerance = 2) {
    return std::abs(qRed(a) - qRed(b)) <= tolerance &&
           std::abs(qGreen(a) - qGreen(b)) <= tolerance &&
           std::abs(qBlue(a) - qBlue(b)) <= tolerance;
}

TEST_F(MainWindowTest, BannerPixels) {
    ASSERT_TRUE(m_app.LoadSkin(QStringLiteral("PNG")));
    auto dlg = OpenMain(1920, 1080);
    SendMessage(dlg->GetSafeHwnd(), WM_DEVICE_NOTICE, NOTICE_REMOTE_PORT, 7);
    QImage shot = Grab(*dlg);
    // QRect's right and bottom are the last pixels inside: this one covers x 760 to 1259 and y 7
    // to 34. The points tested outside therefore lie at 759, 1260, 6 and 35.
    const QRect banner(760, 7, 500, 28);
    // The wash over the skin in the rectangle's corners, and the skin just outside it.
    for (const QPoint& p : {banner.topLeft(), banner.bottomRight(), QPoint(765, 20)}) {
        SCOPED_TRACE(testing::Message() << p.x() << "," << p.y());
        EXPECT_TRUE(Near(shot.pixel(p), Blend(SkinPixel(*dlg, p.x(), p.y()), 0x14FFB9B4)));
    }
    for (const QPoint& p : {QPoint(759, 20), QPoint(1260, 20), QPoint(1000, 6), QPoint(1000, 35)})
        EXPECT_EQ(shot.pixel(p), SkinPixel(*dlg, p.x(), p.y())) << p.x() << "," << p.y();
    // Light green text, centred: some of it on each side of the middle, none near the ends.
    int left = 0, right = 0, ends = 0;
    for (int y = banner.top(); y <= banner.bottom(); ++y) {
        for (int x = banner.left(); x <= banner.right(); ++x) {
            const QRgb px = shot.pixel(x, y);
            // Only clearly green pixels count as text: green at least 150 and at least 40 above
            // red.
            if (qGreen(px) < 150 || qGreen(px) < qRed(px) + 40) continue;
            (x < banner.center().x() ? left : right)++;
            // Text may only lie in x 910 to 1109, the middle 200 columns of the banner.
            if (x < banner.left() + 150 || x > banner.right() - 150) ++ends;
        }
    }
    EXPECT_GT(left, 20);
    EXPECT_GT(right, 20);
    EXPECT_EQ(ends, 0);

    // Ends the notice without waiting. Row 20 is the banner's middle row, so leftover wash or text
    // there would differ from the bare skin.
    SendMessage(dlg->GetSafeHwnd(), WM_TIMER, NOTICE_TIMER_ID, 0);
    shot = Grab(*dlg);
    for (int x = banner.left(); x <= banner.right(); x += 7)
        ASSERT_EQ(shot.pixel(x, 20), SkinPixel(*dlg, x, 20)) << x;
}

TEST_F(MainWindowTest, SkinIsDrawnOneToOneAroundThePage) {
    ASSERT_TRUE(m_app.LoadSkin(QStringLiteral("PNG")));
    for (int cx : {1920, 1024}) {
        SCOPED_TRACE(cx);
        auto dlg = OpenMain(cx, 768);
        const QImage shot = Grab(*dlg);
        // Skin columns shift with the screen width: the minimise mark at 1713 is window x 1381 at
        // width 1920 and 933 at 1024. On the narrow screen the page covers x 12 to 1011, so the
        // samples at 5, 11 and 1021 still fall beside it.
        const int offset = dlg->GetSkinOffset();
        // The minimise mark, a tab divider, the blue band and the pattern beside the page.
        for (const QPoint& p :
             {QPoint(1713 - offset, 23), QPoint(1500 - offset, 85), QPoint(1499 - offset, 85),
              QPoint(5, 300), QPoint(cx - 3, 700), QPoint(dlg->GetPageLeft() - 1, 600)}) {
            EXPECT_EQ(shot.pixel(p), SkinPixel(*dlg, p.x(), p.y())) << p.x() << "," << p.y();
        }
        // Under the page the blue band does not show through.
        const QPoint inPage(dlg->GetPageLeft() + 300, 190);
        EXPECT_NE(shot.pixel(inPage), SkinPixel(*dlg, inPage.x(), inPage.y()));
    }
}

TEST_F(MainWindowTest, WithoutSkinTheWindowIsPlainAndTheBannerStillShows) {
    ASSERT_FALSE(m_app.LoadSkin(QStringLiteral("NONE")));
    auto dlg = OpenMain(1920, 1080);
    SendMessage(dlg->GetSafeHwnd(), WM_DEVICE_NOTICE, NOTICE_LOCAL_PORT, 1);
    const QImage shot = Grab(*dlg);
    const QRgb plain = dlg->palette().window().color().rgb();
    for (const QPoint& p : {QPoint(1713 - 332, 23), QPoint(5, 300), QPoint(1900, 1000)})
        EXPECT_EQ(shot.pixel(p), plain);
    // The wash is now mixed with the plain window colour, as there is no skin beneath it.
    EXPECT_TRUE(Near(shot.pixel(760, 7), Blend(plain, 0x14FFB9B4)));
    EXPECT_TRUE(dlg->GetPage().isVisible());
}

TEST_F(MainWindowTest, PaintsTheSkinItIsGivenWhereItLies) {
    // A skin part of 400 x 100 whose top-left pixel is skin point (342, 20): window point
    // (10, 20) on a 1920-wide screen (skin offset 332). The application object holds none.
    QImage part(400, 100, QImage::Format_RGB32);
    part.fill(0xFF123456);
    part.setOffset(QPoint(342, 20));
    // The screen size must be set before the window is created, because the layout follows from
    // it.
    SetScreenSizeForTesting(1920, 1080);
    // The window gets a pointer to part through this function. Being declared earlier, part is
    // destroyed after the window and outlives it.
    CQuilletDlg dlg([&part] { return &part; });
    ASSERT_TRUE(dlg.Create(nullptr));
    const QImage shot = Grab(dlg);
    for (const QPoint& p : {QPoint(10, 20), QPoint(409, 20), QPoint(10, 119), QPoint(409, 119)})
        EXPECT_EQ(shot.pixel(p), 0xFF123456u) << p.x() << "," << p.y();
    const QRgb plain = dlg.palette().window().color().rgb();
    for (const QPoint& p : {QPoint(9, 20), QPoint(410, 20), QPoint(10, 19), QPoint(10, 120)})
        EXPECT_EQ(shot.pixel(p), plain) << p.x() << "," << p.y();
}

TEST_F(MainWindowTest, EnterNeverClosesEscapeClosesFromTheMainWindowOnly) {
    auto dlg = OpenMain(1920, 1080);
    QWidget* address = dlg->GetPage().GetDlgItem(IDC_TARGET_ADDR);
    ASSERT_NE(address, nullptr);
    QWidget* field = address->findChild<QLineEdit*>();
    // The address control may hold its edit fields as children or be the field itself; keys go to
    // whichever takes the typing.
    if (field == nullptr) field = address;
    QTest::keyClick(field, Qt::Key_Escape);
    QTest::keyClick(field, Qt::Key_Return);
    QTest::keyClick(dlg.get(), Qt::Key_Return);
    QTest::keyClick(dlg.get(), Qt::Key_Enter);
    EXPECT_TRUE(dlg->isVisible());
    EXPECT_TRUE(dlg->GetPage().isVisible());
    // The closing key comes last, once the others have been shown to leave the window open.
    QTest::keyClick(dlg.get(), Qt::Key_Escape);
    EXPECT_FALSE(dlg->isVisible());
    EXPECT_EQ(dlg->result(), IDCANCEL);
}

// Exact positions show that a key isn't handled by both window and page: a second PageDown would
// end at 1062 instead of 588, and a second Up at 558 instead of 573. Home must leave the page
// where it is.
TEST_F(MainWindowTest, KeysOnTheMainWindowScrollThePageOnce) {
    auto dlg = OpenMain(1366, 768);  // page size 588, largest position 1062
    QTest::keyClick(dlg.get(), Qt::Key_PageDown);
    EXPECT_EQ(dlg->GetPage().GetScrollPos(SB_VERT), 588);
    QTest::keyClick(dlg.get(), Qt::Key_Up);
    EXPECT_EQ(dlg->GetPage().GetScrollPos(SB_VERT), 573);
    QTest::keyClick(dlg.get(), Qt::Key_Home);
    EXPECT_EQ(dlg->GetPage().GetScrollPos(SB_VERT), 573);
}

TEST_F(MainWindowTest, WheelActsOnWhatIsUnderThePointer) {
    auto dlg = OpenMain(1920, 1080);
    auto wheel = [&](QPoint pos) {
        QWheelEvent event(pos, dlg->mapToGlobal(pos), QPoint(), QPoint(0, -3 * 120), Qt::NoButton,
                          Qt::NoModifier, Qt::NoScrollPhase, false);
        // As from the window system: delivered to the widget under the pointer, then upwards.
        QSpontaneKeyEvent::setSpontaneous(&event);
        // The event goes to the native window, not to a widget, so Qt itself finds the widget
        // under the pointer.
        QApplication::instance()->notify(dlg->windowHandle(), &event);
    };
    wheel(QPoint(700, 90));  // title band
    EXPECT_EQ(dlg->GetPage().GetScrollPos(SB_VERT), 0);
    // The page starts at x 460, so this point is 10 pixels inside it. A turn of three notches
    // still moves just one line of 15.
    wheel(QPoint(470, 600));  // over the page, beside its controls
    EXPECT_EQ(dlg->GetPage().GetScrollPos(SB_VERT), 15);
}

// Separators appear as "-", so one list comparison checks entries, order and dividers together.
QStringList MenuTexts(const QMenu& menu) {
    QStringList texts;
    for (const QAction* action : menu.actions())
        texts << (action->isSeparator() ? QStringLiteral("-") : action->text());
    return texts;
}

TEST_F(MainWindowTest, SystemMenuHoldsTheAboutEntry) {
    auto dlg = OpenMain(1920, 1080);
    ASSERT_NE(dlg->GetSystemMenu(), nullptr);
    EXPECT_EQ(MenuTexts(*dlg->GetSystemMenu()),
              (QStringList{"还原(&R)", "移动(&M)", "最小化(&N)", "关闭(&C)", "-",
                           "关于 Quillet(&A)..."}));
}

// Answers every menu text request with an empty string. The override only works for requests made
// after the base constructor, as virtual calls made during it reach the base version.
class NoAboutTextDlg : public CQuilletDlg {
  public:
    NoAboutTextDlg() : CQuilletDlg({}) {}

  protected:
    QString LoadMenuString(int) const override { return {}; }
};

TEST_F(MainWindowTest, SystemMenuWithoutAboutTextHasNoSeparatorOrEntry) {
    SetScreenSizeForTesting(1920, 1080);
    NoAboutTextDlg dlg;
    ASSERT_TRUE(dlg.Create(nullptr));
    EXPECT_EQ(MenuTexts(*dlg.GetSystemMenu()),
              (QStringList{"还原(&R)", "移动(&M)", "最小化(&N)", "关闭(&C)"}));
}

TEST_F(MainWindowTest, SystemMenuOpensFromAltSpaceAndTheTitleBandAltF4Closes) {
    auto dlg = OpenMain(1920, 1080);
    QMenu* menu = dlg->GetSystemMenu();
    dlg->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(dlg.get()));

    QTest::keyClick(dlg.get(), Qt::Key_Space, Qt::AltModifier);
    EXPECT_TRUE(menu->isVisible());
    menu->close();

    auto rightClick = [&](QPoint pos) {
        QContextMenuEvent event(QContextMenuEvent::Mouse, pos, dlg->mapToGlobal(pos));
        QCoreApplication::sendEvent(dlg.get(), &event);
    };
    rightClick(QPoint(100, 500));  // beside the page, below the title band
    EXPECT_FALSE(menu->isVisible());
    // Row 179 is the last one above the page area, which starts at 180.
    rightClick(QPoint(100, 179));
    EXPECT_TRUE(menu->isVisible());
    menu->close();

    QTest::keyClick(dlg.get(), Qt::Key_F4, Qt::AltModifier);
    EXPECT_FALSE(dlg->isVisible());
    EXPECT_EQ(dlg->result(), IDCANCEL);
}

// Finds an entry by the command stored in its data, not by its text. Separators are skipped
// because data that was never set reads as 0. The result is null when no entry matches, and
// callers trigger it directly, so the command must be in the menu.
QAction* MenuAction(const CQuilletDlg& dlg, UINT command) {
    for (QAction* action : dlg.GetSystemMenu()->actions())
        if (!action->isSeparator() && action->data().toUInt() == command) return action;
    return nullptr;
}

TEST_F(MainWindowTest, SystemMenuMinimisesAndCloses) {
    auto dlg = OpenMain(1920, 1080);
    MenuAction(*dlg, SC_MINIMIZE)->trigger();
    EXPECT_TRUE(dlg->isMinimized());
    MenuAction(*dlg, SC_RESTORE)->trigger();
    EXPECT_FALSE(dlg->isMinimized());
    MenuAction(*dlg, SC_CLOSE)->trigger();
    EXPECT_FALSE(dlg->isVisible());
    EXPECT_EQ(dlg->result(), IDCANCEL);
}

TEST_F(MainWindowTest, AboutEntryRunsTheAboutBoxModally) {
    auto dlg = OpenMain(1920, 1080);
    bool seen = false;
    // Must be set up before the trigger below, which returns only once the box has closed; the
    // click on OK in here closes it.
    WhenModal([&](QWidget* modal) {
        auto* about = dynamic_cast<CAboutDlg*>(modal);
        // A failed ASSERT leaves only this lambda, not the test. Since seen is set after it, the
        // check at the end also reports a wrong box or none.
        ASSERT_NE(about, nullptr);
        seen = true;
        EXPECT_EQ(about->windowTitle(), QStringLiteral("关于 Quillet"));
        QStringList texts;
        bool icon = false;
        for (const QLabel* label : about->findChildren<QLabel*>()) {
            texts << label->text();
            icon = icon || !label->pixmap().isNull();
        }
        EXPECT_TRUE(texts.contains(QStringLiteral("Quillet，1.0 版")));
        EXPECT_TRUE(icon);
        auto* ok = qobject_cast<QPushButton*>(about->GetDlgItem(IDOK));
        ASSERT_NE(ok, nullptr);
        EXPECT_EQ(ok->text(), QStringLiteral("确定"));
        ok->click();
    });
    MenuAction(*dlg, ABOUT_COMMAND)->trigger();
    EXPECT_TRUE(seen);
    EXPECT_TRUE(dlg->isVisible());
}

}  // namespace
}  // namespace quillet::test
