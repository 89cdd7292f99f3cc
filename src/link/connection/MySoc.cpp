#include "link/connection/MySoc.h"

#include <cstring>

CMySoc::~CMySoc() {
    if (m_bEstablished == 1) {
        m_bEstablished = 0;
        ShutDown(SD_BOTH);
        Close();
    }
    // The base closes a socket still connecting, abandoning it without a shutdown.
}

void CMySoc::OnConnect(int errorCode) {
    if (errorCode != 0) {
        m_bEstablished = 0;
        m_nConnectError = errorCode;
        PostMessage(m_hOwner, WM_SOCK_CONNECT_FAILED, m_dwTargetIP, static_cast<LPARAM>(m_nPort));
    } else {
        m_bEstablished = 1;
        PostMessage(m_hOwner, WM_SOCK_CONNECTED, m_dwTargetIP, static_cast<LPARAM>(m_nPort));
    }
    CAsyncSocket::OnConnect(errorCode);
}

void CMySoc::OnReceive(int errorCode) {
    if (m_pRecvBuf) {
        QString peer;
        unsigned peerPort = 0;
        const int n = ReceiveFrom(m_pRecvBuf, m_nRecvLen, peer, peerPort, 0);
        // Sent, not posted: the page is done with the receive area before the next read.
        SendMessage(m_hOwner, WM_SOCK_DATA, 0, n);
    }
    CAsyncSocket::OnReceive(errorCode);
}

void CMySoc::OnClose(int errorCode) {
    m_bEstablished = 0;
    if (m_pRecvBuf && m_nRecvLen > 0) std::memset(m_pRecvBuf, 0, static_cast<size_t>(m_nRecvLen));
    PostMessage(m_hOwner, WM_SOCK_CLOSED, m_dwTargetIP, static_cast<LPARAM>(m_nPort));
    CAsyncSocket::OnClose(errorCode);
}
