/*
 * Sends each message box request to a replaceable hook if one is set, and otherwise to a Qt box
 * that blocks until it is closed.
 */
#include "platform/MessageBox.h"

#include <QApplication>
#include <QMessageBox>
#include <utility>

namespace {

std::function<int(const QString&, UINT)>& Hook() {
    // Built on the first call, so it is ready even for a caller that runs during static
    // initialisation.
    static std::function<int(const QString&, UINT)> hook;
    return hook;
}

int ShowRealBox(const QString& text) {
    QMessageBox box(QMessageBox::Warning, QApplication::applicationDisplayName(), text,
                    QMessageBox::Ok, QApplication::activeWindow());
    box.exec();
    return IDOK;
}

}  // namespace

int AfxMessageBox(const QString& text, UINT type) {
    // A copy: the hook may replace itself while it runs.
    const std::function<int(const QString&, UINT)> hook = Hook();
    if (hook) return hook(text, type);
    return ShowRealBox(text);
}

void SetMessageBoxHookForTesting(std::function<int(const QString&, UINT)> hook) {
    Hook() = std::move(hook);
}
