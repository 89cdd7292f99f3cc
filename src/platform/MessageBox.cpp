#include "platform/MessageBox.h"

#include <QApplication>
#include <QMessageBox>
#include <utility>

namespace {

std::function<int(const QString&, UINT)>& Hook() {
    static std::function<int(const QString&, UINT)> hook;
    return hook;
}

int ShowRealBox(const QString& text, UINT type) {
    QMessageBox::StandardButtons buttons = QMessageBox::Ok;
    QMessageBox::StandardButton escape = QMessageBox::Ok;
    bool asks = false;
    switch (type & 0x0Fu) {
        case MB_OKCANCEL:
            buttons = QMessageBox::Ok | QMessageBox::Cancel;
            escape = QMessageBox::Cancel;
            break;
        case MB_YESNOCANCEL:
            buttons = QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel;
            escape = QMessageBox::Cancel;
            asks = true;
            break;
        case MB_YESNO:
            buttons = QMessageBox::Yes | QMessageBox::No;
            escape = QMessageBox::No;
            asks = true;
            break;
        default:
            break;
    }
    QMessageBox::Icon icon = asks ? QMessageBox::Question : QMessageBox::Warning;
    switch (type & 0xF0u) {
        case MB_ICONERROR:
            icon = QMessageBox::Critical;
            break;
        case MB_ICONQUESTION:
            icon = QMessageBox::Question;
            break;
        case MB_ICONEXCLAMATION:
            icon = QMessageBox::Warning;
            break;
        case MB_ICONINFORMATION:
            icon = QMessageBox::Information;
            break;
        default:
            break;
    }
    QMessageBox box(icon, QApplication::applicationDisplayName(), text, buttons,
                    QApplication::activeWindow());
    box.setEscapeButton(escape);
    switch (box.exec()) {
        case QMessageBox::Cancel:
            return IDCANCEL;
        case QMessageBox::Yes:
            return IDYES;
        case QMessageBox::No:
            return IDNO;
        default:
            return IDOK;
    }
}

}  // namespace

int AfxMessageBox(const QString& text, UINT type) {
    // A copy: the hook may replace itself while it runs.
    const std::function<int(const QString&, UINT)> hook = Hook();
    if (hook) return hook(text, type);
    return ShowRealBox(text, type);
}

void SetMessageBoxHookForTesting(std::function<int(const QString&, UINT)> hook) {
    Hook() = std::move(hook);
}
