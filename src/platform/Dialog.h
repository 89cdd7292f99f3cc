#pragma once

// Dialog windows built from templates: their controls by id, Enter and Escape as the OK and
// Cancel commands, clicks as WM_COMMAND, data exchange, and a vertical scroll bar whose content
// can be shifted. The dialog is a QDialog and a CWnd at once.
//
// Mouse input reaches the dialog's message map as messages:
// - WM_LBUTTONDOWN for a left press on the dialog outside its controls (labels, icons and group
//   boxes let the press through to the dialog, as do disabled controls);
// - WM_MOUSEWHEEL for the wheel over the dialog or over a control that does not use it: edits,
//   address controls, the scroll bar, and drop-down lists, which never change their selection
//   on the wheel (an open list scrolls itself). A rich-text view scrolls itself while it can.
// Key presses and wheel turns are first offered to PreTranslateMessage of the dialog that holds
// the widget they are aimed at; windows of their own over a dialog (message boxes, open lists)
// belong to no dialog.

#include <QDialog>
#include <QPointer>
#include <QRect>
#include <QString>
#include <unordered_map>
#include <vector>

#include "platform/DialogTemplate.h"
#include "platform/core/Wnd.h"

class CDataExchange;
class QScrollBar;
class QWidget;

// The control id of a dialog's control (an inner part of a control answers for the control);
// -1 for a widget that is no control of a dialog.
int GetDlgCtrlID(const QWidget* widget);

class CDialog : public QDialog, public CWnd {
  public:
    explicit CDialog(const DialogTemplate& dialogTemplate);
    ~CDialog() override;

    // Creates the window with its controls, as a child of the owner's widget when there is an
    // owner (a top-level window otherwise), then runs OnInitDialog. FALSE if it already exists.
    BOOL Create(CWnd* owner);
    // Creates the window as a top-level window owned by the active one, runs it until
    // EndDialog, destroys it and answers EndDialog's result; -1 when the window already exists
    // or the run ended without EndDialog.
    INT_PTR DoModal();
    // Ends a modal run with the given result; a window shown without a modal run is hidden.
    void EndDialog(int result);
    // Destroys the window: WM_DESTROY goes to this window and then to the dialogs it owns, the
    // controls are removed and the handle names nothing from then on. The object stays and can
    // create its window again.
    BOOL DestroyWindow();

    // First data exchange (values into the controls); TRUE lets the platform set the focus to
    // the first enabled tab stop.
    virtual BOOL OnInitDialog();
    virtual void DoDataExchange(CDataExchange* pDX);
    // TRUE: controls into values, validating; FALSE: values into controls. FALSE when the
    // exchange failed (the values before the failing one are already exchanged) or when the
    // window does not exist.
    BOOL UpdateData(BOOL bSaveAndValidate = TRUE);
    // Reached through the IDOK and IDCANCEL commands (Enter and Escape) when the message map has
    // no entry for them. OnOK saves and validates first and stays open when that fails.
    virtual void OnOK();
    virtual void OnCancel();

    // IDOK and IDCANCEL without a map entry go to OnOK and OnCancel.
    LRESULT DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;

    // Controls by id; null when the dialog has no control of that id.
    QWidget* GetDlgItem(int id) const;
    void SetDlgItemText(int id, const QString& text);
    QString GetDlgItemText(int id) const;
    void EnableDlgItem(int id, BOOL enable);
    // Selected item of a combo box, -1 when none is selected (or the id is no combo box).
    int GetComboCurSel(int id) const;
    // Selects an item; an index outside the list clears the selection.
    void SetComboCurSel(int id, int index);
    // The owner given to Create (or the window that owned the modal run); null for none.
    CWnd* GetParent() const { return m_pOwner; }
    // Dialog units to pixels: 1.5 px across and 1.625 px down per unit, rounded to nearest.
    QRect MapDialogRect(const DialogRect& rect) const;

    // The vertical scroll bar of a dialog whose template asks for one (DLG_VSCROLL). Positions
    // run from min to max - page + 1. Without a scroll bar these do nothing and answer 0.
    int SetScrollInfo(int nBar, int nMin, int nMax, int nPage, int nPos, BOOL bRedraw = TRUE);
    // Sets the position (held to the range) and answers the previous one.
    int SetScrollPos(int nBar, int nPos, BOOL bRedraw = TRUE);
    int GetScrollPos(int nBar = SB_VERT) const;
    int GetScrollPage(int nBar = SB_VERT) const;
    // Where the thumb is being dragged to; the position when no drag is in progress.
    int GetScrollTrackPos(int nBar = SB_VERT) const;
    // Shifts the client area with every control in it; only the uncovered strip is repainted.
    // The scroll bar stays where it is.
    void ScrollWindow(int dx, int dy);
    // The widget that holds the controls: the inner content widget of a scrolling dialog,
    // otherwise the dialog itself.
    QWidget* GetClientWidget() const;

    // Closing the window by its frame arrives as the IDCANCEL command.
    void reject() override;

  protected:
    void keyPressEvent(QKeyEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

  private:
    class ScrollBar;

    void CreateWindowContents();
    void CreateControls();
    void CreateScrollBar();
    void LayoutScrollBar();
    void OnScrollAction(int action);
    void SendScrollRequest(int code, int thumbPos);
    void SendCommand(int id);
    int EnterCommandId() const;

    DialogTemplate m_template;
    CWnd* m_pOwner = nullptr;
    bool m_bCreated = false;
    bool m_bEndRequested = false;
    int m_nEndResult = 0;
    std::unordered_map<int, QPointer<QWidget>> m_items;
    std::vector<QPointer<QWidget>> m_controls;  // every control, in template order
    QPointer<QWidget> m_pContent;
    QPointer<QScrollBar> m_pScrollBar;
    int m_nScrollMin = 0;
    int m_nScrollMax = 0;
    int m_nScrollPage = 0;
    int m_nTrackPos = 0;
};
