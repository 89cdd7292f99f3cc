#pragma once

// The control factory of dialogs: one Qt widget for each kind of template control.

#include <QString>
#include <string>

#include "platform/DialogTemplate.h"

class QLabel;
class QWidget;

// A template's text in the language installed: its translation in `textContext`, or the text as
// written without a context.
QString TemplateText(const char* textContext, const std::string& text);
// The widget of a template control, with its text, items and styles of appearance; the dialog
// gives it its id, geometry, state and tab order. Texts and items are translated in `textContext`.
QWidget* CreateDialogControl(const ControlTemplate& control, const char* textContext,
                             QWidget* parent);
// Kinds that take the focus (by Tab when the control is a tab stop, by click otherwise).
bool IsFocusableKind(ControlKind kind);
// A label's text, its '&' marks taken as mnemonics unless the label has CTL_NOPREFIX.
void SetStaticText(QLabel* label, const QString& text);
