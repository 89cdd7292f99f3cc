// The page's connection to the device: the connect button, the socket's four messages and the
// send through which every command leaves.

#include <cerrno>
#include <cstring>

#include "link/connection/MySoc.h"
#include "page/Pages.h"
#include "resources/Language.h"

namespace {

// The translation of `source` with its "%d.%d.%d.%d" standing for the host-order address
// carried in a message's wParam.
QString WithAddress(const char* source, WPARAM address) {
    return CPages::tr(source).replace(QLatin1String("%d.%d.%d.%d"),
                                      FormatDottedQuad(static_cast<uint32_t>(address)));
}

// The end of the English connect-failure text: the reason when the system gave one. The Chinese
// text is fixed and complete as it is, so only the English interface names the reason.
QString ConnectFailureEnding(int error) {
    switch (error) {
        case ECONNREFUSED:
            return QStringLiteral(": connection refused.");
        case ETIMEDOUT:
            return QStringLiteral(": timed out.");
        case ENETUNREACH:
        case EHOSTUNREACH:
            return QStringLiteral(": no route to the device.");
        default:
            return QStringLiteral(".");
    }
}

}  // namespace

void CPages::ToggleConnection() {
    m_LiveConfig = DeviceConfig{};
    if (!m_bConnected) {
        OpenConnection();
        return;
    }
    ReleaseConnection();
    m_bConnected = FALSE;
    ShowDisconnectedState();
    SetStatusText(tr("断开到设备的连接"));
}

void CPages::OpenConnection() {
    ReleaseConnection();  // a connect still pending is abandoned
    std::memset(m_RecvArea, 0, sizeof m_RecvArea);
    m_Replies.Reset();
    if (!AfxSocketInit()) return;

    m_pSocket = new CMySoc;
    UpdateData(TRUE);  // only the target address matters here, and it cannot fail
    m_pSocket->m_nRecvLen = m_nReadSize;
    m_pSocket->m_hOwner = GetSafeHwnd();
    m_pSocket->m_pRecvBuf = m_RecvArea;
    m_pSocket->m_dwTargetIP = m_dwTargetAddr;
    m_pSocket->m_bEstablished = 0;
    m_pSocket->m_nPort = DEVICE_PORT;
    m_pSocket->m_strTarget = FormatDottedQuad(m_pSocket->m_dwTargetIP);
    if (m_pSocket->Create(0, CAsyncSocket::SOCK_STREAM, nullptr))
        m_pSocket->Connect(m_pSocket->m_strTarget, m_pSocket->m_nPort);
}

void CPages::ReleaseConnection() {
    if (m_pSocket == nullptr) return;
    delete m_pSocket;
    m_pSocket = nullptr;
}

void CPages::SendCommand() {
    if (m_pSocket == nullptr) return;
    const int sent =
        m_pSocket->SendTo(m_CmdBuf, m_nCmdLen, m_pSocket->m_nPort, m_pSocket->m_strTarget, 0);
    if (sent < 0) {
        SetStatusText(tr("下发命令失败，设备可能已关闭！"));
        ReleaseConnection();
    }
}

LRESULT CPages::OnSockConnected(WPARAM wParam, LPARAM) {
    m_bConnected = TRUE;
    ShowConnectedState();
    m_strMessage = WithAddress(QT_TRANSLATE_NOOP("CPages", "建立了到%d.%d.%d.%d的连接."), wParam);
    SetStatusText(m_strMessage);
    return 0;
}

LRESULT CPages::OnSockClosed(WPARAM wParam, LPARAM) {
    ReleaseConnection();
    m_bConnected = FALSE;
    ShowDisconnectedState();
    m_strMessage = WithAddress(QT_TRANSLATE_NOOP("CPages", "设备%d.%d.%d.%d已关闭."), wParam);
    SetStatusText(m_strMessage);
    return 0;
}

LRESULT CPages::OnSockConnectFailed(WPARAM wParam, LPARAM) {
    const int error = m_pSocket != nullptr ? m_pSocket->m_nConnectError : 0;
    ReleaseConnection();
    m_bConnected = FALSE;
    ShowDisconnectedState();
    UpdateData(FALSE);
    m_strMessage = WithAddress(QT_TRANSLATE_NOOP("CPages", "连接设备%d.%d.%d.%d失败！"), wParam);
    if (CurrentUiLanguage() == UiLanguage::English) m_strMessage += ConnectFailureEnding(error);
    SetStatusText(m_strMessage);
    return 0;
}

LRESULT CPages::OnSockData(WPARAM, LPARAM lParam) {
    m_stReceived = GetUtc8Time();
    if (m_pSocket != nullptr) {
        ReplyContext context = LinkContext();
        ParseReplies(m_Replies, m_RecvArea, static_cast<int32_t>(lParam), context);
    }
    // Replies change only the MAC text among the values behind the controls.
    LoadMacText();
    return 0;
}

void CPages::ShowDisconnectedState() {
    for (int id = IDC_DEVICE_FIRST; id <= IDC_DEVICE_LAST; ++id) EnableDlgItem(id, FALSE);
    EnableDlgItem(IDC_TARGET_ADDR, TRUE);
    SetDlgItemText(IDC_CONNECT, tr("连接"));
}

void CPages::ShowConnectedState() {
    for (int id = IDC_DEVICE_FIRST; id <= IDC_DEVICE_LAST; ++id) EnableDlgItem(id, TRUE);
    EnableDlgItem(IDC_TARGET_ADDR, FALSE);
    SetDlgItemText(IDC_CONNECT, tr("断开"));
}
