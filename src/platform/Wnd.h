#pragma once

// Windows, messages and timers live in the core target; this is their usual include name.
#include "platform/core/Wnd.h"
