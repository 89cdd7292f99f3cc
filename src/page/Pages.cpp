// The page object: construction with the start values, start-up, data exchange, background.

#include "page/Pages.h"

#include <QCoreApplication>
#include <QFontMetrics>
#include <QGroupBox>
#include <QPainter>
#include <QPalette>
#include <QPointer>
#include <QProxyStyle>
#include <QPushButton>
#include <QStyleOption>

#include "link/History.h"
#include "link/connection/MySoc.h"
#include "page/PageTemplate.h"

namespace {

// The start values are written as the page reads addresses.
uint32_t StartAddress(const char16_t* text) {
    return ParseDottedQuad(text, TextRule::Lenient).value_or(0);
}

// Whether `painter` draws on device pixels finer than the page's own pixels.
bool FinerPixels(const QPainter* painter) {
    return painter->device() != nullptr && painter->device()->devicePixelRatioF() != 1.0;
}

// Group boxes drawn as a plain line around a see-through inside, so that the page's white shows
// within the frames, with the caption set into the top line near its left end; the log view's
// frame as the style draws it. A 1-pixel line on a widget's edge is centred on that edge: with
// device pixels finer than the page's, half of it lies outside the widget and the half inside
// may cover no device pixel of its own, so the line vanishes. There it is drawn half a pixel in,
// over the whole edge pixel.
class PlainFrameProxy : public QProxyStyle {
  public:
    void drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                       const QWidget* widget) const override {
        if (element != PE_Frame || !FinerPixels(painter)) {
            QProxyStyle::drawPrimitive(element, option, painter, widget);
            return;
        }
        painter->save();
        painter->translate(0.5, 0.5);
        QProxyStyle::drawPrimitive(element, option, painter, widget);
        painter->restore();
    }

    void drawComplexControl(ComplexControl control, const QStyleOptionComplex* option,
                            QPainter* painter, const QWidget* widget) const override {
        const auto* box = qstyleoption_cast<const QStyleOptionGroupBox*>(option);
        if (control != CC_GroupBox || box == nullptr) {
            QProxyStyle::drawComplexControl(control, option, painter, widget);
            return;
        }
        const QFontMetrics& metrics = option->fontMetrics;
        const int lineY = metrics.height() / 2;
        painter->save();
        painter->setPen(option->palette.color(QPalette::Mid));
        painter->setBrush(Qt::NoBrush);
        painter->save();
        if (FinerPixels(painter)) painter->translate(0.5, 0.5);
        painter->drawRect(option->rect.adjusted(0, lineY, -1, -1));
        painter->restore();
        if (!box->text.isEmpty()) {
            const QRect caption(kCaptionIndent, 0, metrics.horizontalAdvance(box->text) + 4,
                                metrics.height());
            painter->fillRect(caption, option->palette.window());
            painter->setPen(option->palette.color(QPalette::WindowText));
            painter->drawText(caption, Qt::AlignCenter | Qt::TextSingleLine, box->text);
        }
        painter->restore();
    }

  private:
    static constexpr int kCaptionIndent = 6;
};

QStyle* PlainFrameStyle() {
    static QPointer<QStyle> style;
    if (!style) {
        style = new PlainFrameProxy;
        style->setParent(QCoreApplication::instance());
    }
    return style;
}

// Ports go on the wire as 16 bits: a larger number is refused like any invalid number, and the
// port keeps its previous value rather than one cut short.
void ExchangePort(CDataExchange* pDX, int id, UINT& port) {
    UINT value = port;
    DDX_Text(pDX, id, value);
    DDV_MinMaxUInt(pDX, value, 0, 65535);
    port = value;  // not reached when the exchange fails
}

}  // namespace

CPages::CPages()
    : CDialog(PageDialogTemplate()),
      m_CmdBuf{},
      m_nCmdLen(0),
      m_RecvArea{},
      m_nReadSize(RECV_AREA_SIZE),
      m_pSocket(nullptr),
      m_stReceived{},
      m_bConnected(FALSE),
      m_MacToSet{},
      m_bHistoryView(0),
      m_LiveConfig{},
      m_HistoryConfig{},
      m_nPageHeight(2200),
      m_hParent(nullptr),
      m_nViewHeight(500),
      m_dwTargetAddr(StartAddress(u"192.168.1.200")),
      m_dwDeviceIP(StartAddress(u"192.168.1.200")),
      m_dwMask(StartAddress(u"255.255.255.0")),
      m_dwGateway(StartAddress(u"192.168.1.1")),
      m_nLocalPort{},
      m_nRemotePort{},
      m_dwRemoteIP{},
      m_BaudCode{},
      m_StopSel{},
      m_DataSel{},
      m_ParitySel{} {
    // The last confirmed configuration supplies the device's address when there is one.
    if (LoadHistory(m_HistoryConfig)) {
        m_dwTargetAddr = m_HistoryConfig.deviceIp;
        m_dwDeviceIP = m_HistoryConfig.deviceIp;
        m_dwMask = m_HistoryConfig.netmask;
        m_dwGateway = m_HistoryConfig.gateway;
    }
    for (int i = 0; i < CHANNEL_COUNT; ++i) {
        m_nLocalPort[i] = 10001 + i;
        m_nRemotePort[i] = 10001 + i;
        m_dwRemoteIP[i] = StartAddress(u"192.168.1.222");
    }

    // Scrolling; commands 1 and 2 (Enter, Escape) end in OnOK/OnCancel, which do nothing, and
    // the hidden button 1206 has no handler.
    MapMessage(WM_VSCROLL,
               [this](WPARAM wParam, LPARAM lParam) { return OnVScroll(wParam, lParam); });
    MapMessage(WM_MOUSEWHEEL,
               [this](WPARAM wParam, LPARAM lParam) { return OnMouseWheel(wParam, lParam); });
    MapActions();
}

CPages::~CPages() {
    ReleaseConnection();
}

void CPages::DoDataExchange(CDataExchange* pDX) {
    CDialog::DoDataExchange(pDX);
    DDX_Text(pDX, IDC_MAC_TEXT, m_strMac);
    DDX_IPAddress(pDX, IDC_DEVICE_IP, m_dwDeviceIP);
    DDX_IPAddress(pDX, IDC_MASK, m_dwMask);
    DDX_IPAddress(pDX, IDC_GATEWAY, m_dwGateway);
    DDX_IPAddress(pDX, IDC_TARGET_ADDR, m_dwTargetAddr);
    for (int n = 1; n <= CHANNEL_COUNT; ++n) {
        ExchangePort(pDX, LocalPortEditId(n), m_nLocalPort[n - 1]);
        ExchangePort(pDX, RemotePortEditId(n), m_nRemotePort[n - 1]);
        DDX_IPAddress(pDX, RemoteIpId(n), m_dwRemoteIP[n - 1]);
    }
    DDX_Control(pDX, IDC_LOG_VIEW, m_LogView);
}

BOOL CPages::OnInitDialog() {
    CDialog::OnInitDialog();
    SetWhiteBackground();

    SetScrollInfo(SB_VERT, 0, m_nPageHeight, m_nViewHeight, 0, FALSE);
    m_nViewHeight = m_nPageHeight - m_nViewHeight;

    // The disconnected look: only the target address can be edited.
    ShowDisconnectedState();

    for (int n = 1; n <= CHANNEL_COUNT; ++n) {
        SetComboCurSel(BaudComboId(n), 3);      // 9600
        SetComboCurSel(DataBitsComboId(n), 1);  // 8
        SetComboCurSel(ParityComboId(n), 0);    // none
        SetComboCurSel(StopBitsComboId(n), 0);  // 1
    }

    AttachButtons();
    SetLogDefaultFormat();

    CWnd* owner = GetParent();
    m_hParent = owner ? owner->GetSafeHwnd() : nullptr;
    return TRUE;
}

void CPages::SetWhiteBackground() {
    // One white brush for the page and every control on it, disabled edit boxes included; the
    // colour buttons and the log view paint their own colours.
    QPalette white = palette();
    for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        white.setColor(group, QPalette::Window, Qt::white);
        white.setColor(group, QPalette::Base, Qt::white);
    }
    setPalette(white);
    setAutoFillBackground(true);
    for (QGroupBox* frame : findChildren<QGroupBox*>()) frame->setStyle(PlainFrameStyle());
    if (QWidget* log = GetDlgItem(IDC_LOG_VIEW)) log->setStyle(PlainFrameStyle());
}

void CPages::AttachButtons() {
    auto attach = [this](int entry, int id) {
        m_Buttons[entry].SubclassDlgItem(qobject_cast<QPushButton*>(GetDlgItem(id)));
    };
    attach(0, IDC_CONNECT);
    m_Buttons[0].SetGreenStyle();
    for (int entry = 1; entry <= 39; ++entry) attach(entry, IDC_MODIFY_IP + entry - 1);
    attach(40, IDC_MAC_FROM_TIME);
    m_Buttons[IDC_CONFIRM_CONFIG - IDC_MODIFY_IP + 1].SetAmberStyle();
}

void CPages::PostNotice(NoticeKind kind, int channel) {
    PostMessage(m_hParent, WM_DEVICE_NOTICE, static_cast<WPARAM>(kind), channel);
}

void CPages::SetMacText(const QString& text) {
    m_strMac = text;
    m_bMacTextChanged = true;
}
