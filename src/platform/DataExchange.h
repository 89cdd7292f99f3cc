#pragma once

// Data exchange between a dialog's controls and the values behind them. A dialog's
// DoDataExchange lists its bindings in order; UpdateData runs it in one direction:
// m_bSaveAndValidate TRUE reads the controls into the values, FALSE writes the values into the
// controls. A failing binding shows the operator why, puts the focus on the control and ends the
// exchange there: the bindings before it have been exchanged, the rest have not.

#include <QPointer>
#include <QString>

#include "platform/core/Types.h"

class CDialog;
class CRichEditCtrl;
class QWidget;

class CDataExchange {
  public:
    CDataExchange(CDialog* pDlgWnd, BOOL bSaveAndValidate);

    BOOL m_bSaveAndValidate;
    CDialog* m_pDlgWnd;

    // The control of an id, remembered as the one a following failure points at (an edit's text
    // is then selected as well); null when the dialog has no such control.
    QWidget* PrepareCtrl(int id);
    QWidget* PrepareEditCtrl(int id);

    // Ends the exchange: the focus goes to the last prepared control, an edit's whole text is
    // selected, and UpdateData answers FALSE. Only valid inside UpdateData.
    [[noreturn]] void Fail();

  private:
    QPointer<QWidget> m_pLastControl;
    bool m_bEditLastControl = false;
};

// What Fail throws; UpdateData catches it, so it never reaches UpdateData's callers.
struct CDataExchangeFailure {};

// The edit's whole text, both ways, unchanged.
void DDX_Text(CDataExchange* pDX, int id, QString& value);
// An unsigned 32-bit number as plain decimal digits. Saving accepts blanks or tabs, one or more
// decimal digits, blanks or tabs, and a value up to 4294967295; anything else fails with
// "请输入一个正整数。".
void DDX_Text(CDataExchange* pDX, int id, UINT& value);
// On save, a value outside min..max fails with "请输入一个介于 min 和 max 之间的整数。",
// pointing at the control exchanged last.
void DDV_MinMaxUInt(CDataExchange* pDX, UINT value, UINT minValue, UINT maxValue);
// An IP-address control's four fields as one host-order value; a blank field is 0.
void DDX_IPAddress(CDataExchange* pDX, int id, DWORD& value);
// Binds the rich-text view of an id on the first exchange; later exchanges leave it as it is.
void DDX_Control(CDataExchange* pDX, int id, CRichEditCtrl& control);
