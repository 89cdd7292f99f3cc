#pragma once

// Message boxes. Every box goes through one function, which a test replaces so that no box ever
// waits for a person.

#include <QString>
#include <functional>

#include "platform/core/Types.h"

// Buttons (low four bits) and icons (next four bits) of a box, combinable.
inline constexpr UINT MB_OK = 0x00;
inline constexpr UINT MB_OKCANCEL = 0x01;
inline constexpr UINT MB_YESNOCANCEL = 0x03;
inline constexpr UINT MB_YESNO = 0x04;
inline constexpr UINT MB_ICONERROR = 0x10;
inline constexpr UINT MB_ICONQUESTION = 0x20;
inline constexpr UINT MB_ICONEXCLAMATION = 0x30;
inline constexpr UINT MB_ICONINFORMATION = 0x40;

// Answers besides IDOK and IDCANCEL.
inline constexpr int IDYES = 6;
inline constexpr int IDNO = 7;

// Shows a modal box over the active window with the application's name as its caption and
// answers the button that closed it (IDOK, IDCANCEL, IDYES, IDNO). A box of OK buttons without
// an icon shows the exclamation mark, one of Yes/No buttons the question mark.
int AfxMessageBox(const QString& text, UINT type = MB_OK);

// Routes every box to `hook` instead, with the text and type exactly as asked for; the hook's
// answer is the box's answer. An empty hook restores the real boxes.
void SetMessageBoxHookForTesting(std::function<int(const QString&, UINT)> hook);
