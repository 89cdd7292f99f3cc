#include "shell/QuilletDlg.h"

#include <QAction>
#include <QContextMenuEvent>
#include <QImage>
#include <QMenu>
#include <QPainter>
#include <QRegion>

#include "link/Notices.h"
#include "platform/Metrics.h"
#include "platform/core/CjkFonts.h"
#include "probe/StartupProbe.h"
#include "resources/Resources.h"
#include "shell/AboutDlg.h"
#include "shell/AppIcon.h"
#include "shell/ShellTemplates.h"

namespace {

constexpr QRgb kBannerFill = 0x14FFB9B4;  // a faint salmon wash
constexpr QRgb kBannerText = 0xFF70FF77;  // light green
constexpr int kBannerTop = 7;
constexpr int kBannerWidth = 500;
constexpr int kBannerHeight = 28;

QString NoticeFormat(WPARAM kind) {
    switch (kind) {
        case NOTICE_LOCAL_PORT:
            return CQuilletDlg::tr("端口%1的本地端口已被修改");
        case NOTICE_REMOTE_PORT:
            return CQuilletDlg::tr("端口%1的远端端口已被修改");
        case NOTICE_REMOTE_IP:
            return CQuilletDlg::tr("端口%1的远端IP已被修改");
        case NOTICE_SERIAL:
            return CQuilletDlg::tr("端口%1的串口配置已被修改");
        default:
            return {};
    }
}

}  // namespace

CQuilletDlg::CQuilletDlg(SkinSource skin)
    : CDialog(MainDialogTemplate()), m_skin(std::move(skin)), m_hIcon(LoadAppIcon()) {
    // Every pixel outside the page is painted from the skin: no erasing, no flicker.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setAttribute(Qt::WA_NoSystemBackground);
    setAutoFillBackground(false);
    // A click on the skin takes the focus, so that Escape then closes the window.
    setFocusPolicy(Qt::ClickFocus);

    MapMessage(WM_SYSCOMMAND, [this](WPARAM w, LPARAM l) { return OnSysCommand(w, l); });
    MapCommand(IDOK, [] {});  // Enter never closes the window
    MapCommand(IDCANCEL, [this] { OnCancel(); });
    MapMessage(WM_LBUTTONDOWN, [this](WPARAM w, LPARAM l) { return OnLButtonDown(w, l); });
    MapMessage(WM_DEVICE_NOTICE, [this](WPARAM w, LPARAM l) { return OnDeviceNotice(w, l); });
    MapMessage(WM_TIMER, [this](WPARAM w, LPARAM l) { return OnTimer(w, l); });
}

CQuilletDlg::~CQuilletDlg() = default;

QString CQuilletDlg::LoadMenuString(int id) const {
    return LoadResourceString(id);
}

BOOL CQuilletDlg::OnInitDialog() {
    CDialog::OnInitDialog();

    BuildSystemMenu();
    setWindowIcon(m_hIcon);

    m_nScreenWidth = GetSystemMetrics(SM_CXSCREEN);
    m_nScreenHeight = GetSystemMetrics(SM_CYSCREEN);
    // A top-level window of its own (with a task-bar button), without caption or border.
    setWindowFlags((windowFlags() & ~Qt::WindowType_Mask) | Qt::Window | Qt::FramelessWindowHint);
    setGeometry(0, 0, m_nScreenWidth, m_nScreenHeight);
    show();

    m_Page.m_nViewHeight = m_nScreenHeight - PAGE_TOP;
    m_nPageLeft = (m_nScreenWidth - PAGE_WIDTH) / 2;
    m_nSkinOffset = SkinOffsetFor(m_nScreenWidth);
    m_Page.m_nPageHeight = PAGE_CONTENT_HEIGHT;

    if (!m_Page.Create(this)) return TRUE;
    m_Page.setGeometry(m_nPageLeft, PAGE_TOP, PAGE_WIDTH, m_nScreenHeight - PAGE_TOP);
    m_Page.show();
    return TRUE;
}

void CQuilletDlg::BuildSystemMenu() {
    m_pSystemMenu = new QMenu(this);
    const HWND self = GetSafeHwnd();
    auto add = [&](const QString& text, UINT command) {
        QAction* action = m_pSystemMenu->addAction(text);
        action->setData(command);
        connect(action, &QAction::triggered, this,
                [self, command] { SendMessage(self, WM_SYSCOMMAND, command, 0); });
        return action;
    };
    QAction* restore = add(tr("还原(&R)"), SC_RESTORE);
    QAction* move = add(tr("移动(&M)"), SC_MOVE);
    add(tr("最小化(&N)"), SC_MINIMIZE);
    QAction* close = add(tr("关闭(&C)"), SC_CLOSE);
    close->setShortcut(QKeySequence(QStringLiteral("Alt+F4")));
    close->setShortcutVisibleInContextMenu(true);
    addAction(close);  // the shortcut works also while the menu is closed
    // The window always covers the screen: there is nothing to restore or move it to until it
    // has been minimised.
    connect(m_pSystemMenu, &QMenu::aboutToShow, this, [this, restore, move] {
        restore->setEnabled(isMinimized());
        move->setEnabled(false);
    });

    const QString about = LoadMenuString(IDS_ABOUTBOX);
    if (!about.isEmpty()) {
        m_pSystemMenu->addSeparator();
        add(about, ABOUT_COMMAND);
    }

    // Alt+Space opens the menu from anywhere in the window, as a captioned window would.
    auto* open = new QAction(this);
    open->setShortcut(QKeySequence(Qt::ALT | Qt::Key_Space));
    open->setShortcutContext(Qt::WindowShortcut);
    connect(open, &QAction::triggered, this, [this] { ShowSystemMenu(mapToGlobal(QPoint(0, 0))); });
    addAction(open);
}

void CQuilletDlg::ShowSystemMenu(const QPoint& globalPos) {
    if (m_pSystemMenu) m_pSystemMenu->popup(globalPos);
}

void CQuilletDlg::contextMenuEvent(QContextMenuEvent* event) {
    // No caption: a right click on the title band stands in for one on the caption.
    if (event->pos().y() < PAGE_TOP) {
        ShowSystemMenu(event->globalPos());
        event->accept();
        return;
    }
    CDialog::contextMenuEvent(event);
}

LRESULT CQuilletDlg::OnSysCommand(WPARAM wParam, LPARAM lParam) {
    const UINT command = static_cast<UINT>(wParam) & 0xFFF0;
    switch (command) {
        case ABOUT_COMMAND: {
            CAboutDlg about;
            about.DoModal();
            return 0;
        }
        case SC_MINIMIZE:
            showMinimized();
            return 0;
        case SC_RESTORE:
            showNormal();
            return 0;
        case SC_CLOSE:
            SendMessage(GetSafeHwnd(), WM_COMMAND, IDCANCEL, 0);
            return 0;
        default:
            return DefWindowProc(WM_SYSCOMMAND, wParam, lParam);
    }
}

LRESULT CQuilletDlg::OnLButtonDown(WPARAM wParam, LPARAM lParam) {
    const int x = GET_X_LPARAM(lParam);
    const int y = GET_Y_LPARAM(lParam);
    const int c = x + m_nSkinOffset;
    const bool tabRow = y >= 66 && y <= 106;
    if (y < 50 && c >= 1698 && c <= 1733) {
        showMinimized();
    } else if (tabRow && c >= 1260 && c <= 1380) {
        m_Page.ScrollPageTo(0);
    } else if (tabRow && c >= 1383 && c <= 1502) {
        m_Page.ScrollPageTo(892);
    } else if (tabRow && c >= 1503 && c <= 1621) {
        m_Page.ScrollPageTo(1301);
    } else if (tabRow && c >= 1623 && c <= 1741) {
        OnCancel();
    }
    return DefWindowProc(WM_LBUTTONDOWN, wParam, lParam);
}

// Not centred on the screen: the left edge is (W - 400) / 2 although the banner is 500 wide.
// That is 300 px right of the page's left edge, (W - 1000) / 2, and the skin moves with the
// page, so the banner stays on the same spot of the skin's title band (skin columns 1092 to
// 1591) at every screen width.
QRect CQuilletDlg::GetBannerRect() const {
    return QRect((m_nScreenWidth - 400) / 2, kBannerTop, kBannerWidth, kBannerHeight);
}

LRESULT CQuilletDlg::OnDeviceNotice(WPARAM wParam, LPARAM lParam) {
    const QString format = NoticeFormat(wParam);
    if (format.isEmpty()) return 0;  // not a notice this window knows
    m_bNoticeShown = true;
    m_strNotice = format.arg(static_cast<int>(lParam));
    update(GetBannerRect());
    KillTimer(NOTICE_TIMER_ID);
    SetTimer(NOTICE_TIMER_ID, NOTICE_DURATION_MS);
    return 0;
}

LRESULT CQuilletDlg::OnTimer(WPARAM wParam, LPARAM lParam) {
    if (wParam == NOTICE_TIMER_ID) {
        KillTimer(NOTICE_TIMER_ID);
        m_bNoticeShown = false;
        update(GetBannerRect());
    }
    return DefWindowProc(WM_TIMER, wParam, lParam);
}

BOOL CQuilletDlg::PreTranslateMessage(MSG* pMsg) {
    if (pMsg->message == WM_KEYDOWN) {
        if (pMsg->wParam == VK_ESCAPE) {
            OnCancel();
            return TRUE;  // closed; the dialog's own Escape handling would cancel a second time
        }
        if (m_Page.GetSafeHwnd()) {
            // The page's scroll keys work while the main window itself has the focus.
            m_Page.PreTranslateMessage(pMsg);
        }
    }
    // Wheel messages already reach the window under the pointer: nothing to redirect.
    return CDialog::PreTranslateMessage(pMsg);
}

void CQuilletDlg::paintEvent(QPaintEvent* event) {
    QPainter painter(this);
    const QRect window(0, 0, m_nScreenWidth, m_nScreenHeight);
    QRegion area = QRegion(window).intersected(event->region());
    if (m_Page.GetSafeHwnd() && m_Page.isVisible()) area -= m_Page.geometry();

    // The skin one to one from the skin offset, as plain copies of whole rectangles (cheaper than
    // one copy through a clip region); what it does not cover gets the plain window colour
    // rather than whatever was there before.
    QRegion uncovered = area;
    if (const QImage* image = m_skin ? m_skin() : nullptr) {
        const QImage& skin = *image;
        const QPoint skinOrigin(m_nSkinOffset, 0);  // skin position of window point (0, 0)
        const QRegion shown =
            area.intersected(QRect(skin.offset(), skin.size()).translated(-skinOrigin));
        for (const QRect& r : shown)
            painter.drawImage(r.topLeft(), skin, r.translated(skinOrigin - skin.offset()));
        uncovered -= shown;
    }
    for (const QRect& r : uncovered) painter.fillRect(r, palette().window());

    if (m_bNoticeShown) {
        const QRect banner = GetBannerRect();
        painter.fillRect(banner, QColor::fromRgba(kBannerFill));
        QFont font;
        font.setFamilies(WithSongFallback({QStringLiteral("新宋体"), QStringLiteral("NSimSun"),
                                           QStringLiteral("AR PL UMing CN")}));
        font.setPixelSize(12);
        font.setWeight(QFont::Normal);
        painter.setFont(font);
        painter.setPen(QColor::fromRgba(kBannerText));
        painter.setClipRect(banner);
        painter.drawText(QRectF(banner), Qt::AlignCenter | Qt::TextWordWrap, m_strNotice);
    }
    NoteMainWindowPainted(*this, [this] { EndDialog(IDCANCEL); });
}
