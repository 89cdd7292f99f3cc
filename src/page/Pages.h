#pragma once

// The configuration page: the program's one working surface (dialog 130). It holds the whole
// working state of the tool: the operator's values behind its controls, the live and history
// device records, the command buffer, the reply assembler and the connection, the colour
// buttons and the log view.

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QString>
#include <QTextCharFormat>
#include <cstdint>

#include "link/Codecs.h"
#include "link/CommandFrame.h"
#include "link/DeviceConfig.h"
#include "link/LinkOutput.h"
#include "link/ReplyParser.h"
#include "page/PageIds.h"
#include "platform/DataExchange.h"
#include "platform/Dialog.h"
#include "platform/RichEditCtrl.h"
#include "widgets/ColorBtn.h"

class CMySoc;
class QTimer;

inline constexpr int PAGE_BUTTON_COUNT = 41;
inline constexpr int SCROLL_LINE_STEP = 15;  // pixels per line of the scroll bar, wheel and keys
inline constexpr int LOG_FRAME_MS = 16;      // the log view takes at most one entry per frame

class CPages : public CDialog, public LinkOutput {
    Q_DECLARE_TR_FUNCTIONS(CPages)

  public:
    CPages();
    ~CPages() override;

    void DoDataExchange(CDataExchange* pDX) override;
    // Scroll keys (Page Up/Down, Up/Down); the key always goes on to the focused control.
    BOOL PreTranslateMessage(MSG* pMsg) override;
    BOOL OnInitDialog() override;

    // Enter and Escape never close the page.
    void OnOK() override {}
    void OnCancel() override {}

    // LinkOutput
    void ShowLogEntry(const QString& body, bool fromHistory) override;
    void SetStatusText(const QString& text) override;
    void PostNotice(NoticeKind kind, int channel) override;
    void SetMacText(const QString& text) override;

    // Puts the entry that waits for the next frame into the log view now (tests, benchmarks).
    void FlushLogView();

    // Scrolls the content to `target` pixels from its top, held to [0, largest position].
    void ScrollPageTo(int target);

    // The connection (connect button 1171 and the socket's messages).
    void ToggleConnection();
    void OpenConnection();
    void ReleaseConnection();
    // Sends the frame in m_CmdBuf; a failure is shown and releases the connection.
    void SendCommand();
    LRESULT OnSockConnected(WPARAM wParam, LPARAM lParam);
    LRESULT OnSockClosed(WPARAM wParam, LPARAM lParam);
    LRESULT OnSockData(WPARAM wParam, LPARAM lParam);
    LRESULT OnSockConnectFailed(WPARAM wParam, LPARAM lParam);
    void ShowDisconnectedState();
    void ShowConnectedState();

    // The buttons.
    void OnModifyIpParams();
    void OnQueryMac();
    void OnModifyMac();
    void OnQueryConfig();
    void OnQueryHistory();
    void OnConfirmConfig();
    void OnModifyLocalPort(int channel);
    void OnModifyRemotePort(int channel);
    void OnModifyRemoteIp(int channel);
    void OnModifySerial(int channel);
    void ApplySerialSettings(unsigned index);
    void OnGenerateMac();
    // Stores the live record with the entered addresses as the history, in memory and in
    // users.dat.
    void SaveHistory();
    // Builds command `code` (for channel index `channelIndex` where it has one) from the page's
    // values into m_CmdBuf.
    bool BuildCommand(int code, unsigned channelIndex = 0);

    uint8_t m_CmdBuf[CMD_BUF_SIZE];
    int32_t m_nCmdLen;
    uint8_t m_RecvArea[RECV_AREA_SIZE];
    ReplyAssembler m_Replies;  // holds m_Pending and m_nHeld
    int32_t m_nReadSize;
    CMySoc* m_pSocket;
    SystemTime m_stReceived;  // receipt time of the last chunk of device data
    BOOL m_bConnected;
    QString m_strMessage;
    uint8_t m_MacToSet[6];
    uint8_t m_bHistoryView;
    DeviceConfig m_LiveConfig;
    DeviceConfig m_HistoryConfig;
    int32_t m_nPageHeight;  // content height in pixels
    CColorBtn m_Buttons[PAGE_BUTTON_COUNT];
    HWND m_hParent;  // the main window, which receives the device notices
    // The visible height until start-up; from then on the largest scroll position.
    int32_t m_nViewHeight;
    QString m_strMac;
    DWORD m_dwTargetAddr;
    DWORD m_dwDeviceIP;
    DWORD m_dwMask;
    DWORD m_dwGateway;
    CRichEditCtrl m_LogView;
    UINT m_nLocalPort[CHANNEL_COUNT];
    UINT m_nRemotePort[CHANNEL_COUNT];
    DWORD m_dwRemoteIP[CHANNEL_COUNT];
    // Last applied serial selections of each channel.
    uint8_t m_BaudCode[CHANNEL_COUNT];
    uint8_t m_StopSel[CHANNEL_COUNT];
    uint8_t m_DataSel[CHANNEL_COUNT];
    uint8_t m_ParitySel[CHANNEL_COUNT];
    // The log view's default character format, set once at start-up.
    QTextCharFormat m_LogFormat;
    // Set when a reply or the clock has written m_strMac since it was last shown.
    bool m_bMacTextChanged = false;
    // A log entry waits for the next frame of the view, and only the last one reaches it: each
    // entry replaces the one before, and rebuilding the view for every entry would keep the GUI
    // thread busy through a burst of replies.
    bool m_bLogEntryHeld = false;
    QString m_strHeldLogEntry;  // header and body, line breaks as the view holds them
    int m_nHeldLogBodyStart = 0;
    QTimer* m_pLogFrame = nullptr;  // owned by the view; the next frame, while one is due
    QElapsedTimer m_LogFrameClock;  // since the last entry went into the view

  private:
    ReplyContext LinkContext();
    // Loads the MAC text into edit 1200 alone, so that what the operator typed elsewhere and
    // has not sent yet stays.
    void LoadMacText();
    void MapActions();
    void SetWhiteBackground();
    void AttachButtons();
    void SetLogDefaultFormat();
    // Replaces the log view's content with `text`, whose body begins at `bodyStart`.
    void RenderLogEntry(const QString& text, int bodyStart);

    LRESULT OnVScroll(WPARAM wParam, LPARAM lParam);
    LRESULT OnMouseWheel(WPARAM wParam, LPARAM lParam);
    // Moves the content to position `next`: the scroll bar first, then the pixels.
    void MoveTo(int next);
    // `next` held to [0, largest position]; the top wins when the view is taller than the page.
    int ClampPosition(int next) const;
};
