/*
 * Opens the main window on a simulated screen and lets tests act on windows that run modally.
 * Message boxes that reach the hook are recorded in m_boxes and answered IDOK. WhenShown and
 * WhenModal are called before the modal run starts, since their timers fire from inside its event
 * loop.
 */
#include "shell_test.h"

#include <QApplication>
#include <QTimer>
#include <utility>

#include "platform/MessageBox.h"
#include "platform/Metrics.h"

namespace quillet::test {

ShellTest::ShellTest() {
    SetMessageBoxHookForTesting([this](const QString& text, UINT) {
        m_boxes << text;
        return IDOK;
    });
}

ShellTest::~ShellTest() {
    SetScreenSizeForTesting(0, 0);
    // The hook captures this, so it must be gone before m_boxes is destroyed.
    SetMessageBoxHookForTesting({});
}

std::unique_ptr<CQuilletDlg> ShellTest::OpenMain(int cx, int cy) {
    SetScreenSizeForTesting(cx, cy);
    auto dlg = std::make_unique<CQuilletDlg>([this] { return m_app.GetSkinImage(); });
    EXPECT_TRUE(dlg->Create(nullptr));
    QCoreApplication::processEvents();
    return dlg;
}

QImage ShellTest::Grab(QWidget& window) {
    return window.grab().toImage().convertToFormat(QImage::Format_RGB32);
}

QRgb ShellTest::SkinPixel(const CQuilletDlg& dlg, int x, int y) const {
    return m_app.GetSkinImage()->pixel(x + dlg.GetSkinOffset(), y) | 0xFF000000u;
}

void WhenShown(std::function<QWidget*()> find, std::function<void(QWidget*)> action) {
    auto tries = std::make_shared<int>(0);
    // Each timer gets its own copy of the function, which re-arms through poll; clearing *poll at
    // the end breaks the cycle it forms with itself.
    auto poll = std::make_shared<std::function<void()>>();
    *poll = [find, action, tries, poll] {
        QWidget* window = find();
        if (window != nullptr && window->isVisible()) {
            action(window);
            *poll = nullptr;
        } else if (++*tries < 300) {
            QTimer::singleShot(10, *poll);
        } else {
            ADD_FAILURE() << "the window did not come up";
            QApplication::closeAllWindows();
            *poll = nullptr;
        }
    };
    QTimer::singleShot(0, *poll);
}

void WhenModal(std::function<void(QWidget*)> action) {
    WhenShown([] { return QApplication::activeModalWidget(); }, std::move(action));
}

}  // namespace quillet::test
