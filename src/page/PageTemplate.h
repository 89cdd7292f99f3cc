#pragma once

// Dialog 130, the configuration page, as data.

#include "platform/DialogTemplate.h"

inline constexpr int IDD_PAGE = 130;

// The template for the interface language installed last (the two differ only where an English
// word needs more room).
const DialogTemplate& PageDialogTemplate();
