#pragma once

// Message boxes. Every box goes through one function, which a test replaces so that no box ever
// waits for a person.

#include <QString>
#include <functional>

#include "platform/core/Types.h"

// The kinds of box the program asks for: an OK button, with the exclamation mark either way.
inline constexpr UINT MB_OK = 0x00;
inline constexpr UINT MB_ICONEXCLAMATION = 0x30;

// Shows a modal box over the active window with the application's name as its caption, an OK
// button and the exclamation mark, and answers IDOK once it is closed.
int AfxMessageBox(const QString& text, UINT type = MB_OK);

// Routes every box to `hook` instead, with the text and type exactly as asked for; the hook's
// answer is the box's answer. An empty hook restores the real boxes.
void SetMessageBoxHookForTesting(std::function<int(const QString&, UINT)> hook);
