// What each button of the page does. Every command button builds one frame and sends it at once;
// the reply is handled when it arrives. An action that reads the controls first sends nothing
// when the reading fails: the operator has just been told which input is invalid.

#include <cstring>

#include "link/History.h"
#include "link/connection/MySoc.h"
#include "page/Pages.h"
#include "platform/MessageBox.h"

// Ties control ids and window messages to the handlers. The lambdas keep this, so the page must
// outlive its mappings.
void CPages::MapActions() {
    MapCommand(IDC_CONNECT, [this] { ToggleConnection(); });
    MapCommand(IDC_MODIFY_IP, [this] { OnModifyIpParams(); });
    MapCommand(IDC_QUERY_MAC, [this] { OnQueryMac(); });
    MapCommand(IDC_MODIFY_MAC, [this] { OnModifyMac(); });
    MapCommand(IDC_QUERY_CONFIG, [this] { OnQueryConfig(); });
    MapCommand(IDC_QUERY_HISTORY, [this] { OnQueryHistory(); });
    MapCommand(IDC_CONFIRM_CONFIG, [this] { OnConfirmConfig(); });
    MapCommand(IDC_MAC_FROM_TIME, [this] { OnGenerateMac(); });
    // The channel is captured by value, because the loop variable is gone by the time a button is
    // pressed.
    for (int c = 1; c <= CHANNEL_COUNT; ++c) {
        MapCommand(LocalPortButtonId(c), [this, c] { OnModifyLocalPort(c); });
        MapCommand(RemotePortButtonId(c), [this, c] { OnModifyRemotePort(c); });
        MapCommand(RemoteIpButtonId(c), [this, c] { OnModifyRemoteIp(c); });
        MapCommand(SerialButtonId(c), [this, c] { OnModifySerial(c); });
    }
    MapMessage(WM_SOCK_CONNECTED, [this](WPARAM w, LPARAM l) { return OnSockConnected(w, l); });
    MapMessage(WM_SOCK_CLOSED, [this](WPARAM w, LPARAM l) { return OnSockClosed(w, l); });
    MapMessage(WM_SOCK_DATA, [this](WPARAM w, LPARAM l) { return OnSockData(w, l); });
    MapMessage(WM_SOCK_CONNECT_FAILED,
               [this](WPARAM w, LPARAM l) { return OnSockConnectFailed(w, l); });
    // CMySoc addresses its messages to the owner's window handle, so the connection is released
    // along with the window.
    MapMessage(WM_DESTROY, [this](WPARAM, LPARAM) {
        ReleaseConnection();
        return 0;
    });
}

// Bundles references to the page's own members, with the page as the output. Replies therefore
// write straight into m_LiveConfig, and the history flag is read at the moment of use.
ReplyContext CPages::LinkContext() {
    return ReplyContext{m_LiveConfig, m_HistoryConfig, m_bHistoryView, m_strMessage, *this};
}

// Gathers the page's values for all channels, whatever the code, and lets the free function of the
// same name build the frame in m_CmdBuf. The values are only as fresh as the last UpdateData.
// channelIndex counts from 0.
bool CPages::BuildCommand(int code, unsigned channelIndex) {
    CommandValues values;
    values.deviceIp = m_dwDeviceIP;
    values.mask = m_dwMask;
    values.gateway = m_dwGateway;
    for (int i = 0; i < CHANNEL_COUNT; ++i) {
        values.localPort[i] = m_nLocalPort[i];
        values.remotePort[i] = m_nRemotePort[i];
        values.remoteIp[i] = m_dwRemoteIP[i];
        values.baudCode[i] = m_BaudCode[i];
        values.stopSel[i] = m_StopSel[i];
        values.dataSel[i] = m_DataSel[i];
        values.paritySel[i] = m_ParitySel[i];
    }
    std::memcpy(values.macToSet, m_MacToSet, sizeof m_MacToSet);
    return ::BuildCommand(code, channelIndex, values, m_CmdBuf, m_nCmdLen, m_strMessage, *this);
}

void CPages::OnModifyIpParams() {
    if (!UpdateData(TRUE)) return;
    if (BuildCommand(CMD_SET_IP)) SendCommand();
}

void CPages::OnQueryMac() {
    if (BuildCommand(CMD_QUERY_MAC)) SendCommand();
}

void CPages::OnModifyMac() {
    if (!UpdateData(TRUE)) return;
    if (!ParseMac(m_strMac, TextRule::Lenient, m_MacToSet)) {
        SetStatusText(tr("MAC地址输入有误"));
        return;
    }
    if (m_MacToSet[0] % 4 != 0) {
        SetStatusText(tr("MAC地址第一个字段应整除4"));
        return;
    }
    if (BuildCommand(CMD_SET_MAC)) SendCommand();
}

// The parser looks at the flag when the block arrives, not when it is requested, so the flag has
// to change before the command goes out.
void CPages::OnQueryConfig() {
    m_bHistoryView = 0;  // the coming report shows the live record
    if (BuildCommand(CMD_QUERY_CONFIG)) SendCommand();
}

void CPages::OnQueryHistory() {
    if (!LoadHistory(m_HistoryConfig)) {
        SetStatusText(tr("没有历史记录信息"));
        return;
    }
    // Set only after a good load, and before ReportConfig, which picks the record by it. Until a
    // query clears it, arriving blocks still update the live record but the report shows history.
    m_bHistoryView = 1;
    ReportConfig(LinkContext());
}

void CPages::OnConfirmConfig() {
    // The reply comes later, so the save below works with the record as it stands now, not with
    // what the device answers.
    if (BuildCommand(CMD_CONFIRM_CONFIG)) SendCommand();
    SaveHistory();  // whatever became of the send
}

// Puts the page's addresses over those in the live record, then saves the whole record. Ports and
// serial settings come from the record, not from the controls.
void CPages::SaveHistory() {
    UpdateData(TRUE);  // the addresses come before every field that can fail
    m_LiveConfig.deviceIp = m_dwDeviceIP;
    m_LiveConfig.netmask = m_dwMask;
    m_LiveConfig.gateway = m_dwGateway;
    // Copied before the file is written, so the history in memory is up to date even if the save
    // fails.
    m_HistoryConfig = m_LiveConfig;
    // The operator has just confirmed and takes the configuration for kept: a lost save is said.
    if (!::SaveHistory(m_HistoryConfig)) SetStatusText(tr("历史记录保存失败"));
}

// Buttons pass channels from 1, while BuildCommand wants an index from 0: channel 3 goes out as
// index 2.
void CPages::OnModifyLocalPort(int channel) {
    if (!UpdateData(TRUE)) return;
    if (BuildCommand(CMD_SET_LOCAL_PORT, channel - 1)) SendCommand();
}

void CPages::OnModifyRemotePort(int channel) {
    if (!UpdateData(TRUE)) return;
    if (BuildCommand(CMD_SET_REMOTE_PORT, channel - 1)) SendCommand();
}

void CPages::OnModifyRemoteIp(int channel) {
    if (!UpdateData(TRUE)) return;
    if (BuildCommand(CMD_SET_REMOTE_IP, channel - 1)) SendCommand();
}

void CPages::OnModifySerial(int channel) {
    if (!UpdateData(TRUE)) return;
    ApplySerialSettings(static_cast<unsigned>(channel - 1));
}

// Reads the four combo boxes in turn and sends only if each has a selection. Choices are stored as
// they are read, so stopping at parity leaves the new rate and data bits in the page's fields.
void CPages::ApplySerialSettings(unsigned index) {
    // Also catches a channel of 0, which the caller's subtraction and cast turn into a huge
    // unsigned index.
    if (index >= CHANNEL_COUNT) return;
    const int n = static_cast<int>(index) + 1;
    const int baud = GetComboCurSel(BaudComboId(n));
    if (baud < 0) {
        AfxMessageBox(tr("请选择合适的波特率"));
        return;
    }
    // Baud codes start at 1, so the first list entry, selection 0, is stored as 1. The other three
    // selections are stored unchanged.
    m_BaudCode[index] = static_cast<uint8_t>(baud + 1);
    const int data = GetComboCurSel(DataBitsComboId(n));
    if (data < 0) {
        AfxMessageBox(tr("请选择合适的数据位"));
        return;
    }
    m_DataSel[index] = static_cast<uint8_t>(data);
    const int parity = GetComboCurSel(ParityComboId(n));
    if (parity < 0) {
        SetStatusText(tr("请选择合适的校验位"));
        return;
    }
    m_ParitySel[index] = static_cast<uint8_t>(parity);
    const int stop = GetComboCurSel(StopBitsComboId(n));
    if (stop < 0) {
        SetStatusText(tr("请选择合适的停止位"));
        return;
    }
    m_StopSel[index] = static_cast<uint8_t>(stop);
    if (BuildCommand(CMD_SET_SERIAL, index)) SendCommand();
}

// Only fills in the text. The device's address changes when the operator sends it through
// OnModifyMac, which reads the control and checks it again.
void CPages::OnGenerateMac() {
    m_strMac = MacTextFromClock(GetUtc8Time());
    m_bMacTextChanged = true;
    LoadMacText();
}

// The flag lets a new text reach the control once, so further calls do not overwrite what the
// operator has typed since.
void CPages::LoadMacText() {
    if (!m_bMacTextChanged) return;
    m_bMacTextChanged = false;
    SetDlgItemText(IDC_MAC_TEXT, m_strMac);
}
