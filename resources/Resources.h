#pragma once

// The program's resources: strings, the icon and the skin image. The dialog templates live
// beside the code that owns them (page/PageTemplate.h, shell/ShellTemplates.h).

#include <QString>

inline constexpr int IDS_ABOUTBOX = 101;   // system-menu text of the about entry
inline constexpr int SKIN_IMAGE_ID = 144;  // skin PNG

// String table; empty text for an unknown id.
QString LoadResourceString(int id);
