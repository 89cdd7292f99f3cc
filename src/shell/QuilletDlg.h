#pragma once

// The main window: frameless, covering the primary screen, painted from the skin. It hosts the
// configuration page below the title band, turns clicks on the painted tabs into page jumps and
// shows a five-second banner when the device confirms a channel change.

#include <QCoreApplication>
#include <QIcon>
#include <QRect>
#include <QString>
#include <functional>

#include "page/Pages.h"
#include "platform/Dialog.h"

class QImage;
class QMenu;

inline constexpr int PAGE_WIDTH = 1000;
inline constexpr int PAGE_TOP = 180;          // also the height of the title band
inline constexpr int SKIN_PAGE_COLUMN = 792;  // skin column under the page's left edge
inline constexpr int PAGE_CONTENT_HEIGHT = 1650;
inline constexpr UINT ABOUT_COMMAND = 16;  // system-menu command of the about entry
inline constexpr UINT_PTR NOTICE_TIMER_ID = 12;
inline constexpr UINT NOTICE_DURATION_MS = 5000;

// System-menu commands.
inline constexpr UINT SC_MOVE = 0xF010;
inline constexpr UINT SC_MINIMIZE = 0xF020;
inline constexpr UINT SC_CLOSE = 0xF060;
inline constexpr UINT SC_RESTORE = 0xF120;

class CQuilletDlg : public CDialog {
    Q_DECLARE_TR_FUNCTIONS(CQuilletDlg)

  public:
    // Where the window gets its skin, asked at each paint: the image (its offset() the skin
    // position of its top-left pixel) or null for none, so that a decode still running is
    // waited for only when the first frame needs it. An empty function paints no skin.
    using SkinSource = std::function<const QImage*()>;

    explicit CQuilletDlg(SkinSource skin);
    ~CQuilletDlg() override;

    // The skin column shown at x = 0 on a screen this wide: the page's left edge lies on
    // SKIN_PAGE_COLUMN.
    static int SkinOffsetFor(int screenWidth) {
        return SKIN_PAGE_COLUMN - (screenWidth - PAGE_WIDTH) / 2;
    }

    BOOL OnInitDialog() override;
    BOOL PreTranslateMessage(MSG* pMsg) override;

    CPages& GetPage() { return m_Page; }
    int GetPageLeft() const { return m_nPageLeft; }
    int GetSkinOffset() const { return m_nSkinOffset; }
    bool IsNoticeShown() const { return m_bNoticeShown; }
    const QString& GetNoticeText() const { return m_strNotice; }
    // Where the banner is painted, in window coordinates.
    QRect GetBannerRect() const;
    // The window's system menu (restore, move, minimise, close and the about entry).
    QMenu* GetSystemMenu() const { return m_pSystemMenu; }
    // Opens the system menu at a point on the screen.
    void ShowSystemMenu(const QPoint& globalPos);

  protected:
    void paintEvent(QPaintEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    // The string table, through which the about entry gets its text.
    virtual QString LoadMenuString(int id) const;

  private:
    void BuildSystemMenu();
    LRESULT OnSysCommand(WPARAM wParam, LPARAM lParam);
    LRESULT OnLButtonDown(WPARAM wParam, LPARAM lParam);
    LRESULT OnDeviceNotice(WPARAM wParam, LPARAM lParam);
    LRESULT OnTimer(WPARAM wParam, LPARAM lParam);

    SkinSource m_skin;
    QIcon m_hIcon;
    CPages m_Page;
    int m_nScreenWidth = 0;
    int m_nScreenHeight = 0;
    int m_nPageLeft = 0;
    int m_nSkinOffset = 0;
    bool m_bNoticeShown = false;
    QString m_strNotice;
    QMenu* m_pSystemMenu = nullptr;
};
