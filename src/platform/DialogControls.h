#pragma once

// The control factory of dialogs: one Qt widget for each kind of template control.

#include <QString>

#include "platform/DialogTemplate.h"

class QLabel;
class QWidget;

// The widget of a template control, with its text, items and styles of appearance; the dialog
// gives it its id, geometry, state and tab order.
QWidget* CreateDialogControl(const ControlTemplate& control, QWidget* parent);
// Kinds that take the focus (by Tab when the control is a tab stop, by click otherwise).
bool IsFocusableKind(ControlKind kind);
// A label's text, its '&' marks taken as mnemonics unless the label has CTL_NOPREFIX.
void SetStaticText(QLabel* label, const QString& text);
