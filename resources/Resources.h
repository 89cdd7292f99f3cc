#pragma once

// The program's resources: dialog templates, strings, icon and skin image.

#include <QString>

#include "platform/DialogTemplate.h"

inline constexpr int IDD_ABOUTBOX = 100;  // about box
inline constexpr int IDS_ABOUTBOX = 101;  // system-menu text of the about entry
inline constexpr int IDR_MAINFRAME = 128; // application icon
inline constexpr int IDD_MAIN = 129;      // main window
inline constexpr int IDD_PAGE = 130;      // configuration page
inline constexpr int SKIN_IMAGE_ID = 144; // skin PNG

const DialogTemplate& AboutDialogTemplate();  // 100
const DialogTemplate& MainDialogTemplate();   // 129
const DialogTemplate& PageDialogTemplate();   // 130

// String table; empty text for an unknown id.
QString LoadResourceString(int id);
