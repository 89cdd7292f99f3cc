// Dialog 100: the about box.

#include "shell/ShellTemplates.h"

namespace {

DialogTemplate MakeAboutTemplate() {
    DialogTemplate t;
    t.id = IDD_ABOUTBOX;
    t.rect = {0, 0, 170, 62};
    t.style = DLG_POPUP | DLG_CAPTION | DLG_SYSMENU | DLG_MODALFRAME;
    t.caption = "关于 Quillet";
    t.fontFace = "MS Shell Dlg";
    t.fontPoints = 9;
    t.controls = {
        {ControlKind::Icon, -1, {14, 14, 21, 20}, "128", CTL_NONE, {}},
        {ControlKind::Static, -1, {42, 14, 114, 8}, "Quillet，1.0 版", CTL_NOPREFIX, {}},
        {ControlKind::DefPushButton, 1, {113, 41, 50, 14}, "确定", CTL_TABSTOP, {}},
    };
    return t;
}

}  // namespace

const DialogTemplate& AboutDialogTemplate() {
    static const DialogTemplate t = MakeAboutTemplate();
    return t;
}
