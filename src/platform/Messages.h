#pragma once

// Message numbers, PostMessage and SendMessage live in the core target; this is their usual
// include name.
#include "platform/core/Wnd.h"
