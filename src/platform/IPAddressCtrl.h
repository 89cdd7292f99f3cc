#pragma once

// The IPv4 address control: four decimal fields of 0 to 255 in one edit frame. Only digits go in;
// a dot after digits, or a field that reaches three digits, moves on to the next field, which is
// entered wholly selected; a value above 255 is held to 255; a blank field reads as 0. Pasting a
// dotted address fills all four fields. The first field is the most significant byte.

#include <QWidget>

#include "platform/core/Types.h"

class QLineEdit;

class CIPAddressCtrl : public QWidget {
    Q_OBJECT

  public:
    explicit CIPAddressCtrl(QWidget* parent = nullptr);

    // Shows the four bytes of a host-order address, most significant first.
    void SetAddress(DWORD hostOrder);
    // The address in host order, blank fields as 0; answers how many fields are not blank.
    int GetAddress(DWORD& hostOrder) const;
    // Blanks every field.
    void ClearAddress();
    // Whether Tab stops at the control (at its first field); the other fields are reached by
    // typing, by the arrow keys or by the mouse.
    void SetTabStop(bool tabStop);

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;

  private:
    void OnFieldEdited(int index);
    void EnterField(int index, bool selectAll, bool cursorAtEnd);
    // Fills the four fields from a dotted address in `text`; false when it holds none.
    bool PasteAddress(const QString& text);
    void LayoutFields();
    int DotWidth() const;

    QLineEdit* m_fields[4] = {};
};
