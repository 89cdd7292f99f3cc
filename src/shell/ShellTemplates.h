#pragma once

// The shell's dialogs as data: the about box and the main window.

#include "platform/DialogTemplate.h"

inline constexpr int IDD_ABOUTBOX = 100;
inline constexpr int IDD_MAIN = 129;

const DialogTemplate& AboutDialogTemplate();
const DialogTemplate& MainDialogTemplate();
