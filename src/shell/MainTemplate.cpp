// Dialog 129: the main window. It covers the screen at run time, so its size here does not
// matter; its two buttons are never shown and only give Enter and Escape their commands.

#include <QtGlobal>

#include "shell/ShellTemplates.h"

namespace {

DialogTemplate MakeMainTemplate() {
    DialogTemplate t;
    t.id = IDD_MAIN;
    t.textContext = "MainWindow";
    t.rect = {0, 0, 583, 437};
    t.style = DLG_VISIBLE | DLG_SYSMENU;
    t.fontFace = "MS Shell Dlg";
    t.fontPoints = 9;
    const char* ok = QT_TRANSLATE_NOOP("MainWindow", "确定");
    const char* cancel = QT_TRANSLATE_NOOP("MainWindow", "取消");
    t.controls = {
        {ControlKind::DefPushButton, 1, {526, 7, 50, 14}, ok, CTL_HIDDEN | CTL_TABSTOP, {}},
        {ControlKind::PushButton, 2, {526, 24, 50, 14}, cancel, CTL_HIDDEN | CTL_TABSTOP, {}},
    };
    return t;
}

}  // namespace

const DialogTemplate& MainDialogTemplate() {
    static const DialogTemplate t = MakeMainTemplate();
    return t;
}
