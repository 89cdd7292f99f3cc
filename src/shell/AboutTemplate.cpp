// Dialog 100: the about box. Its texts are the source texts of translation context "AboutBox".

#include <QtGlobal>

#include "shell/ShellTemplates.h"

namespace {

DialogTemplate MakeAboutTemplate() {
    DialogTemplate t;
    t.id = IDD_ABOUTBOX;
    // Has to match the context in the QT_TRANSLATE_NOOP calls below, under which the texts are
    // extracted for translation.
    t.textContext = "AboutBox";
    t.rect = {0, 0, 170, 62};
    t.style = DLG_CAPTION | DLG_SYSMENU | DLG_MODALFRAME;
    // The macro only marks the literal for extraction and yields it unchanged, so the template
    // holds source text whatever the language.
    t.caption = QT_TRANSLATE_NOOP("AboutBox", "关于 Quillet");
    t.fontFace = "MS Shell Dlg";
    t.fontPoints = 9;
    const char* version = QT_TRANSLATE_NOOP("AboutBox", "Quillet，1.0 版");
    const char* ok = QT_TRANSLATE_NOOP("AboutBox", "确定");
    t.controls = {
        {ControlKind::Icon, -1, {14, 14, 21, 20}, "128", CTL_NONE, {}},
        {ControlKind::Static, -1, {42, 14, 114, 8}, version, CTL_NOPREFIX, {}},
        {ControlKind::DefPushButton, 1, {113, 41, 50, 14}, ok, CTL_TABSTOP, {}},
    };
    return t;
}

}  // namespace

const DialogTemplate& AboutDialogTemplate() {
    // Built on the first call; later calls return the same object.
    static const DialogTemplate t = MakeAboutTemplate();
    return t;
}
