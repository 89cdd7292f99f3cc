// Dialog 130: the configuration page. Rectangles are in dialog units; the order of the controls
// is the tab order. The texts are the source texts of translation context "Page".

#include "page/PageTemplate.h"

#include <QtGlobal>
#include <string>
#include <utility>
#include <vector>

#include "link/Protocol.h"
#include "page/PageIds.h"
#include "resources/Language.h"

namespace {

// Groups and labels go without this flag, so Tab passes over them. Styles given explicitly have to
// include it, as the hidden buttons do.
constexpr unsigned kInput = CTL_TABSTOP;

// The default id of -1 suits labels that no code looks up. A label whose text changes at run time
// needs an id of its own, like IDC_STATUS.
ControlTemplate Label(const char* text, DialogRect rect, int id = -1) {
    return {ControlKind::Static, id, rect, text, CTL_NONE, {}};
}

ControlTemplate Group(const char* text, DialogRect rect) {
    return {ControlKind::GroupBox, -1, rect, text, CTL_NONE, {}};
}

// A `style` argument replaces kInput rather than adding to it.
ControlTemplate Button(int id, const char* text, DialogRect rect, unsigned style = kInput) {
    return {ControlKind::PushButton, id, rect, text, style, {}};
}

ControlTemplate Edit(int id, DialogRect rect) {
    return {ControlKind::Edit, id, rect, {}, kInput, {}};
}

ControlTemplate Address(int id, DialogRect rect) {
    return {ControlKind::IpAddress, id, rect, {}, kInput, {}};
}

// The order of `items` matters: CPages::OnInitDialog preselects entries by zero-based index, not
// by text.
ControlTemplate Combo(int id, DialogRect rect, std::vector<std::string> items) {
    return {ControlKind::ComboBox, id, rect, {}, kInput, std::move(items)};
}

// The rates in the order of their codes, so that item i is baud code i + 1.
std::vector<std::string> BaudItems() {
    std::vector<std::string> items;
    for (int32_t rate : BAUD_RATES) items.push_back(std::to_string(rate));
    return items;
}

// Channel groups stand in two columns and four rows.
constexpr int kChannelX[2] = {41, 315};
// The group box is 139 units high, so each row must start at least that far below the one before.
// The last row ends at 854 + 139 = 993, within the page's 1012.
constexpr int kChannelY[4] = {404, 551, 707, 854};

// One channel's group box and its controls, placed at offsets from the group's top-left corner.
void AddChannel(std::vector<ControlTemplate>& controls, int n) {
    const int gx = kChannelX[(n - 1) % 2];
    const int gy = kChannelY[(n - 1) / 2];
    auto at = [gx, gy](int dx, int dy, int cx, int cy) {
        return DialogRect{gx + dx, gy + dy, cx, cy};
    };
    static const char* const kCaptions[8] = {
        QT_TRANSLATE_NOOP("Page", "设备端口1信息"), QT_TRANSLATE_NOOP("Page", "设备端口2信息"),
        QT_TRANSLATE_NOOP("Page", "设备端口3信息"), QT_TRANSLATE_NOOP("Page", "设备端口4信息"),
        QT_TRANSLATE_NOOP("Page", "设备端口5信息"), QT_TRANSLATE_NOOP("Page", "设备端口6信息"),
        QT_TRANSLATE_NOOP("Page", "设备端口7信息"), QT_TRANSLATE_NOOP("Page", "设备端口8信息"),
    };

    controls.push_back(Group(kCaptions[n - 1], at(0, 0, 255, 139)));
    controls.push_back(Label(QT_TRANSLATE_NOOP("Page", "本地端口"), at(8, 24, 33, 9)));
    controls.push_back(
        Button(LocalPortButtonId(n), QT_TRANSLATE_NOOP("Page", "修改"), at(88, 20, 30, 18)));
    controls.push_back(Edit(LocalPortEditId(n), at(44, 21, 43, 15)));
    controls.push_back(Label(QT_TRANSLATE_NOOP("Page", "远端端口"), at(126, 24, 33, 9)));
    controls.push_back(
        Button(RemotePortButtonId(n), QT_TRANSLATE_NOOP("Page", "修改"), at(206, 19, 30, 18)));
    controls.push_back(Edit(RemotePortEditId(n), at(162, 21, 43, 15)));
    controls.push_back(Label(QT_TRANSLATE_NOOP("Page", "远端IP"), at(16, 45, 23, 9)));
    controls.push_back(Address(RemoteIpId(n), at(44, 43, 117, 16)));
    controls.push_back(
        Button(RemoteIpButtonId(n), QT_TRANSLATE_NOOP("Page", "修改"), at(162, 42, 30, 18)));
    controls.push_back(Group(QT_TRANSLATE_NOOP("Page", "串口信息修改"), at(12, 67, 236, 66)));
    controls.push_back(Label(QT_TRANSLATE_NOOP("Page", "波特率"), at(28, 83, 26, 9)));
    controls.push_back(Combo(BaudComboId(n), at(60, 83, 55, 86), BaudItems()));
    controls.push_back(Label(QT_TRANSLATE_NOOP("Page", "数据位"), at(124, 83, 26, 9)));
    controls.push_back(Combo(DataBitsComboId(n), at(156, 83, 55, 30), {"7", "8"}));
    controls.push_back(Label(QT_TRANSLATE_NOOP("Page", "校验位"), at(28, 99, 26, 9)));
    controls.push_back(
        Combo(ParityComboId(n), at(60, 99, 55, 34),
              {QT_TRANSLATE_NOOP("Page", "无校验"), QT_TRANSLATE_NOOP("Page", "奇校验"),
               QT_TRANSLATE_NOOP("Page", "偶校验")}));
    controls.push_back(Label(QT_TRANSLATE_NOOP("Page", "停止位"), at(124, 99, 26, 9)));
    controls.push_back(Combo(StopBitsComboId(n), at(156, 99, 55, 40), {"1", "2"}));
    controls.push_back(
        Button(SerialButtonId(n), QT_TRANSLATE_NOOP("Page", "修改"), at(216, 112, 30, 18)));
}

DialogTemplate MakePageTemplate(UiLanguage language) {
    DialogTemplate t;
    t.id = IDD_PAGE;
    t.textContext = "Page";
    t.rect = {0, 0, 657, 1012};
    t.style = DLG_VSCROLL | DLG_SYSMENU;
    t.fontFace = "MS Shell Dlg";
    t.fontPoints = 8;

    const char* ok = QT_TRANSLATE_NOOP("Page", "确定");
    const char* cancel = QT_TRANSLATE_NOOP("Page", "取消");
    auto& c = t.controls;
    c.push_back({ControlKind::DefPushButton, 1, {607, 9, 20, 14}, ok, CTL_HIDDEN | kInput, {}});
    c.push_back({ControlKind::PushButton, 2, {577, 9, 26, 14}, cancel, CTL_HIDDEN | kInput, {}});
    AddChannel(c, 1);
    AddChannel(c, 2);

    c.push_back(Label(QT_TRANSLATE_NOOP("Page", "目标地址"), {39, 20, 33, 9}));
    c.push_back(Button(IDC_CONNECT, QT_TRANSLATE_NOOP("Page", "连接"), {195, 15, 56, 19}));
    c.push_back(Address(IDC_TARGET_ADDR, {75, 17, 117, 16}));
    c.push_back(Label("", {263, 20, 289, 8}, IDC_STATUS));
    c.push_back(Group(QT_TRANSLATE_NOOP("Page", "设备IP信息"), {39, 39, 530, 38}));
    c.push_back(Button(IDC_MODIFY_IP, QT_TRANSLATE_NOOP("Page", "修改IP参数"), {495, 50, 56, 19}));
    c.push_back(Label("IP", {61, 55, 9, 9}));
    c.push_back(Address(IDC_DEVICE_IP, {75, 52, 117, 16}));
    c.push_back(Label("Mask", {199, 55, 19, 9}));
    c.push_back(Address(IDC_MASK, {225, 52, 117, 16}));
    // "Gateway" is longer than "Gate": in English its label takes the room up to the mask field.
    c.push_back(Label(QT_TRANSLATE_NOOP("Page", "Gate"), language == UiLanguage::English
                                                             ? DialogRect{343, 55, 29, 9}
                                                             : DialogRect{349, 55, 17, 9}));
    c.push_back(Address(IDC_GATEWAY, {373, 52, 117, 16}));
    c.push_back(
        Button(IDC_QUERY_CONFIG, QT_TRANSLATE_NOOP("Page", "查询当前配置"), {39, 130, 66, 19}));
    c.push_back(
        Button(IDC_QUERY_HISTORY, QT_TRANSLATE_NOOP("Page", "查询历史配置"), {109, 130, 66, 19}));
    c.push_back(
        Button(IDC_CONFIRM_CONFIG, QT_TRANSLATE_NOOP("Page", "确认当前配置"), {41, 375, 77, 20}));
    c.push_back(Label(
        QT_TRANSLATE_NOOP(
            "Page",
            "←注意：当所有配置修改完成后必须点击“确认当前配置”以确保所有修改被存入硬件设备当中！"),
        {149, 381, 334, 8}));
    c.push_back(Button(IDC_LOAD_HISTORY, QT_TRANSLATE_NOOP("Page", "载入历史配置"),
                       {513, 130, 66, 19}, CTL_HIDDEN | kInput));
    c.push_back(Label(QT_TRANSLATE_NOOP("Page", "MAC地址："), {39, 90, 41, 9}, IDC_MAC_LABEL));
    c.push_back(Edit(IDC_MAC_TEXT, {81, 87, 165, 15}));
    c.push_back(Button(IDC_MODIFY_MAC, QT_TRANSLATE_NOOP("Page", "修改MAC"), {413, 85, 56, 19}));
    c.push_back(Button(IDC_QUERY_MAC, QT_TRANSLATE_NOOP("Page", "查询MAC"), {249, 85, 56, 19}));
    c.push_back(Label(
        QT_TRANSLATE_NOOP("Page",
                          "注：MAC输入格式应当以16进制输入，使用'-'分隔，如50-6B-02-0D-A1-F3，"
                          "一共6个分段！第一个字节应为4的整数倍."),
        {41, 112, 419, 9}));

    for (int n = 3; n <= 8; ++n) AddChannel(c, n);

    c.push_back(Group("", {29, 153, 549, 204}));
    c.push_back({ControlKind::RichEdit, IDC_LOG_VIEW, {43, 168, 523, 180}, {}, kInput, {}});
    c.push_back(
        Button(IDC_MAC_FROM_TIME, QT_TRANSLATE_NOOP("Page", "按时间生成MAC"), {329, 85, 83, 19}));
    return t;
}

}  // namespace

const DialogTemplate& PageDialogTemplate() {
    static const DialogTemplate chinese = MakePageTemplate(UiLanguage::Chinese);
    static const DialogTemplate english = MakePageTemplate(UiLanguage::English);
    return CurrentUiLanguage() == UiLanguage::English ? english : chinese;
}
