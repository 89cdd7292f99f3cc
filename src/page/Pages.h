#pragma once

// The configuration page: the program's one working surface (dialog 130). It holds the whole
// working state of the tool: the operator's values behind its controls, the live and history
// device records, the command buffer, the reply assembler and the connection, the colour
// buttons and the log view.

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

inline constexpr int PAGE_BUTTON_COUNT = 41;
inline constexpr int SCROLL_LINE_STEP = 15;  // pixels per line of the scroll bar, wheel and keys

class CPages : public CDialog, public LinkOutput {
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

    // Scrolls the content to `target` pixels from its top, held to [0, largest position].
    void ScrollPageTo(int target);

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

  private:
    void SetWhiteBackground();
    void AttachButtons();
    void SetLogDefaultFormat();

    LRESULT OnVScroll(WPARAM wParam, LPARAM lParam);
    LRESULT OnMouseWheel(WPARAM wParam, LPARAM lParam);
    // Moves the content to position `next`: the scroll bar first, then the pixels.
    void MoveTo(int next);
    // `next` held to [0, largest position]; the top wins when the view is taller than the page.
    int ClampPosition(int next) const;
};
