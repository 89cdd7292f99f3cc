#pragma once

// Dialog 130, the configuration page, as data.

#include "platform/DialogTemplate.h"

inline constexpr int IDD_PAGE = 130;

const DialogTemplate& PageDialogTemplate();
