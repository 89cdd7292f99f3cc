#pragma once

// Dialog templates held as data: what a dialog window is built from. Rectangles are in dialog
// units of the template's font (1.5 px across and 1.625 px down per unit at 96 dpi).

#include <string>
#include <vector>

enum class ControlKind {
    Static,         // left-aligned label
    GroupBox,       // plain frame with an optional caption
    Edit,           // single-line edit with a border, scrolling horizontally
    IpAddress,      // four decimal fields of 0 to 255
    PushButton,     // ordinary push button
    DefPushButton,  // default push button
    ComboBox,       // drop-down list: not editable, unsorted; cy is the height of the dropped list
    RichEdit,       // multi-line, read-only rich text view with a vertical scroll bar
    Icon,           // static icon; text names the icon resource
};

// Control styles, combinable.
enum ControlStyle : unsigned {
    CTL_NONE = 0,
    CTL_HIDDEN = 1u << 0,    // not visible
    CTL_DISABLED = 1u << 1,  // starts disabled
    CTL_TABSTOP = 1u << 2,   // reached by Tab
    CTL_NOPREFIX = 1u << 3,  // '&' in the text is shown, not taken as a mnemonic
};

struct DialogRect {
    int x = 0;
    int y = 0;
    int cx = 0;
    int cy = 0;
};

struct ControlTemplate {
    ControlKind kind = ControlKind::Static;
    int id = -1;  // -1 for controls nobody addresses
    DialogRect rect;
    std::string text;  // UTF-8
    unsigned style = CTL_NONE;
    std::vector<std::string> items;  // combo box items, in order (UTF-8)
};

// Dialog window styles, combinable.
enum DialogStyle : unsigned {
    DLG_NONE = 0,
    DLG_CAPTION = 1u << 1,     // a title bar; without one the window has no frame
    DLG_SYSMENU = 1u << 3,     // with a caption: the system menu and the close button
    DLG_VSCROLL = 1u << 4,     // a vertical scroll bar and content that can be shifted
    DLG_VISIBLE = 1u << 5,     // shown as soon as it is initialised
    DLG_MODALFRAME = 1u << 6,  // fixed size
};

struct DialogTemplate {
    int id = 0;
    // Translation context of the caption, control texts and combo items; without one they are
    // shown as written.
    const char* textContext = nullptr;
    DialogRect rect;  // size in dialog units (x, y usually 0)
    unsigned style = DLG_NONE;
    std::string caption;  // UTF-8, empty without a caption
    std::string fontFace;
    int fontPoints = 8;
    std::vector<ControlTemplate> controls;  // in template order, which is the tab order
};
