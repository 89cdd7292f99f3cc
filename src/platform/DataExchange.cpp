/*
 * Moves values between a dialog's controls and the variables bound to them, in the direction
 * m_bSaveAndValidate gives. The DDX functions look up their control through the exchange object,
 * which remembers it so that Fail can point at it; a DDV check therefore has to come right after
 * the DDX call whose value it checks. Fail leaves by exception, so nothing listed after a failing
 * binding runs.
 */
#include "platform/DataExchange.h"

#include <QCoreApplication>
#include <QLineEdit>
#include <QTextEdit>
#include <QWidget>

#include "platform/Dialog.h"
#include "platform/IPAddressCtrl.h"
#include "platform/MessageBox.h"
#include "platform/RichEditCtrl.h"
#include "platform/core/NumberText.h"

CDataExchange::CDataExchange(CDialog* pDlgWnd, BOOL bSaveAndValidate)
    : m_bSaveAndValidate(bSaveAndValidate), m_pDlgWnd(pDlgWnd) {}

QWidget* CDataExchange::PrepareCtrl(int id) {
    QWidget* control = m_pDlgWnd->GetDlgItem(id);
    if (control != nullptr) {
        m_pLastControl = control;
        // Cleared for each new control and set again only by PrepareEditCtrl, so an earlier edit's
        // flag does not carry over. An unknown id changes neither field.
        m_bEditLastControl = false;
    }
    return control;
}

QWidget* CDataExchange::PrepareEditCtrl(int id) {
    QWidget* control = PrepareCtrl(id);
    if (control != nullptr) m_bEditLastControl = true;
    return control;
}

void CDataExchange::Fail() {
    if (m_bSaveAndValidate && m_pLastControl) {
        m_pLastControl->setFocus(Qt::OtherFocusReason);
        if (auto* edit = qobject_cast<QLineEdit*>(m_pLastControl.data());
            edit && m_bEditLastControl) {
            edit->selectAll();
        }
    }
    throw CDataExchangeFailure{};
}

void DDX_Text(CDataExchange* pDX, int id, QString& value) {
    if (pDX->PrepareEditCtrl(id) == nullptr) return;
    if (pDX->m_bSaveAndValidate) {
        value = pDX->m_pDlgWnd->GetDlgItemText(id);
    } else {
        pDX->m_pDlgWnd->SetDlgItemText(id, value);
    }
}

void DDX_Text(CDataExchange* pDX, int id, UINT& value) {
    if (pDX->PrepareEditCtrl(id) == nullptr) return;
    if (!pDX->m_bSaveAndValidate) {
        pDX->m_pDlgWnd->SetDlgItemText(id, QString::number(value));
        return;
    }
    // Parsed into a local first: when the text is rejected, Fail throws and `value` keeps what it
    // had.
    UINT parsed = 0;
    if (!ParseUnsignedText(pDX->m_pDlgWnd->GetDlgItemText(id), parsed)) {
        AfxMessageBox(QCoreApplication::translate("CDataExchange", "请输入一个正整数。"),
                      MB_ICONEXCLAMATION);
        pDX->Fail();
    }
    value = parsed;
}

void DDV_MinMaxUInt(CDataExchange* pDX, UINT value, UINT minValue, UINT maxValue) {
    // Both bounds are allowed: with 1 and 10, 10 passes and 11 fails. The value has already been
    // stored by then.
    if (!pDX->m_bSaveAndValidate || (value >= minValue && value <= maxValue)) return;
    AfxMessageBox(
        QCoreApplication::translate("CDataExchange", "请输入一个介于 %1 和 %2 之间的整数。")
            .arg(minValue)
            .arg(maxValue),
        MB_ICONEXCLAMATION);
    pDX->Fail();
}

void DDX_IPAddress(CDataExchange* pDX, int id, DWORD& value) {
    auto* control = qobject_cast<CIPAddressCtrl*>(pDX->PrepareCtrl(id));
    if (control == nullptr) return;
    if (pDX->m_bSaveAndValidate) {
        control->GetAddress(value);
    } else {
        control->SetAddress(value);
    }
}

void DDX_Control(CDataExchange* pDX, int id, CRichEditCtrl& control) {
    // Tested before PrepareCtrl, so a view that is already bound does not become the control a
    // later failure points at.
    if (control.IsBound()) return;
    control.m_pWidget = qobject_cast<QTextEdit*>(pDX->PrepareCtrl(id));
}
