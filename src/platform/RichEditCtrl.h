#pragma once

// The program's handle on a dialog's rich-text view. Data exchange binds it to the view control
// on the first exchange; the holder does its own formatting through the QTextEdit.

#include <QPointer>
#include <QTextEdit>

class CDataExchange;

class CRichEditCtrl {
  public:
    // The bound view; null before the binding and after the view's window is gone.
    QTextEdit* GetWidget() const { return m_pWidget.data(); }
    bool IsBound() const { return !m_pWidget.isNull(); }

  private:
    friend void DDX_Control(CDataExchange* pDX, int id, CRichEditCtrl& control);
    QPointer<QTextEdit> m_pWidget;
};
