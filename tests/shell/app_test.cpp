/*
 * Runs the application object through loading its skin and through a whole start-up, from window
 * creation to shut-down. InitInstance blocks while the main window is open, so each start-up test
 * first schedules its checks with WhenShown and then makes the call. Those checks run inside the
 * window's event loop and end by closing the window, which lets InitInstance return.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QIcon>
#include <QTest>

#include "platform/Metrics.h"
#include "shell_test.h"

// Resource registration has to happen outside any namespace.
static void DropEmbeddedResources() {
    Q_CLEANUP_RESOURCE(quillet);
}
// Resource registration is shared by the whole process, so later tests that read the skin depend
// on this being called after a drop.
static void RestoreEmbeddedResources() {
    Q_INIT_RESOURCE(quillet);
}

namespace quillet::test {
namespace {

using AppTest = ShellTest;

TEST_F(AppTest, SkinLoadsFromResource144AndFailsCleanly) {
    ASSERT_TRUE(m_app.LoadSkin(QStringLiteral("PNG")));
    ASSERT_NE(m_app.GetSkinImage(), nullptr);
    EXPECT_EQ(m_app.GetSkinImage()->size(), QSize(2560, 2000));
    // A resource that is there but is no image, and one that is not there at all.
    EXPECT_FALSE(m_app.LoadSkin(QStringLiteral("BAD")));
    // A failed load also discards the skin that the first load had set.
    EXPECT_EQ(m_app.GetSkinImage(), nullptr);
    EXPECT_FALSE(m_app.LoadSkin(QStringLiteral("NONE")));
    EXPECT_EQ(m_app.GetSkinImage(), nullptr);
}

TEST_F(AppTest, StartUpRunsTheMainWindowAndShutsDownInOrder) {
    SetScreenSizeForTesting(1366, 768);
    bool ran = false;
    // Column 1680 lies in the exit tab; with skin offset 609 at this width, the click lands at
    // window x 1071.
    WhenShown([&] { return m_app.GetMainWnd(); },
              [&](QWidget*) {
                  CQuilletDlg* dlg = m_app.GetMainWnd();
                  ran = true;
                  EXPECT_NE(m_app.GetSkinImage(), nullptr);
                  EXPECT_EQ(dlg->geometry(), QRect(0, 0, 1366, 768));
                  EXPECT_TRUE(dlg->GetPage().isVisible());
                  EXPECT_FALSE(dlg->windowIcon().isNull());
                  EXPECT_EQ(QCoreApplication::applicationName(), QStringLiteral("Quillet"));
                  EXPECT_EQ(QCoreApplication::applicationVersion(), QStringLiteral("1.0.0.1"));
                  EXPECT_FALSE(QApplication::windowIcon().isNull());
                  // The exit tab ends the program.
                  SendMessage(dlg->GetSafeHwnd(), WM_LBUTTONDOWN, MK_LBUTTON,
                              MAKELPARAM(1680 - dlg->GetSkinOffset(), 85));
              });
    EXPECT_FALSE(m_app.InitInstance());
    EXPECT_TRUE(ran);
    EXPECT_EQ(m_app.GetMainWnd(), nullptr);
    EXPECT_EQ(m_app.GetSkinImage(), nullptr) << "the skin is disposed at shut-down";
}

TEST_F(AppTest, StartUpWithoutTheSkinResourceStillRunsThePage) {
    SetScreenSizeForTesting(1920, 1080);
    DropEmbeddedResources();
    bool ran = false;
    WhenShown([&] { return m_app.GetMainWnd(); },
              [&](QWidget*) {
                  CQuilletDlg* dlg = m_app.GetMainWnd();
                  ran = true;
                  EXPECT_EQ(m_app.GetSkinImage(), nullptr);
                  EXPECT_TRUE(dlg->GetPage().isVisible());
                  const QImage shot = Grab(*dlg);
                  // Point (5, 300) is left of the page, which starts at x 460, so it shows the
                  // bare window background.
                  EXPECT_EQ(shot.pixel(5, 300), dlg->palette().window().color().rgb());
                  QTest::keyClick(dlg, Qt::Key_Escape);
              });
    EXPECT_FALSE(m_app.InitInstance());
    // Restored before the last check; the checks above are non-fatal, so this line is still
    // reached when one fails.
    RestoreEmbeddedResources();
    EXPECT_TRUE(ran);
}

}  // namespace
}  // namespace quillet::test
