#pragma once

#include <gtest/gtest.h>

#include <QImage>
#include <QStringList>
#include <QTemporaryDir>
#include <functional>
#include <memory>

#include "shell/QuilletApp.h"
#include "shell/QuilletDlg.h"
#include "support/test_env.h"

namespace quillet::test {

// A working directory of its own (no users.dat), a message-box hook, the application object and
// a main window on a screen of the test's choosing.
class ShellTest : public ::testing::Test {
  protected:
    ShellTest();
    ~ShellTest() override;

    // Creates the main window on a cx x cy screen, as start-up does, and shows it.
    std::unique_ptr<CQuilletDlg> OpenMain(int cx, int cy);
    // The window as it is drawn on the screen.
    static QImage Grab(QWidget& window);
    // The skin pixel behind window point (x, y).
    QRgb SkinPixel(const CQuilletDlg& dlg, int x, int y) const;

    QTemporaryDir m_dir;
    ScopedCurrentDir m_cwd{m_dir.path()};
    CQuilletApp m_app;
    QStringList m_boxes;
};

// Runs `action` from inside a modal run, on the window `find` answers once it is visible; when
// none comes up within a few seconds the test fails and every window is closed, so that no modal
// run is left waiting.
void WhenShown(std::function<QWidget*()> find, std::function<void(QWidget*)> action);
// The same for whichever window is modal.
void WhenModal(std::function<void(QWidget*)> action);

}  // namespace quillet::test
