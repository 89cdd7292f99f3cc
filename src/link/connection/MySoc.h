#pragma once

// The connection to the device: a non-blocking TCP socket whose events become window messages to
// the page that owns it.

#include <QString>
#include <cstdint>

#include "platform/core/AsyncSocket.h"
#include "platform/core/Wnd.h"

inline constexpr UINT WM_SOCK_CONNECTED = 0x2B11;       // posted; wParam target IP, lParam port
inline constexpr UINT WM_SOCK_CLOSED = 0x2B12;          // posted; wParam target IP, lParam port
inline constexpr UINT WM_SOCK_DATA = 0x2B13;            // sent; lParam the read's result
inline constexpr UINT WM_SOCK_CONNECT_FAILED = 0x2B14;  // posted; wParam target IP, lParam port

class CMySoc : public CAsyncSocket {
  public:
    CMySoc() = default;
    ~CMySoc() override;

    uint8_t* m_pRecvBuf = nullptr;  // the page's receive area, not owned
    int32_t m_nRecvLen = 0;         // the most bytes one read may take
    uint32_t m_dwTargetIP = 0;      // host order
    uint32_t m_nPort = 0;
    int32_t m_bEstablished = 0;  // tells destruction to shut the connection down
    HWND m_hOwner = nullptr;
    QString m_strTarget;      // m_dwTargetIP as dotted text
    int m_nConnectError = 0;  // why the connect failed (ECONNREFUSED, ...), 0 when not known

  protected:
    void OnReceive(int errorCode) override;
    void OnConnect(int errorCode) override;
    void OnClose(int errorCode) override;
};
