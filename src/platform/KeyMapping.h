#pragma once

// Qt's keys and mouse state in the codes of window messages.

#include <Qt>

#include "platform/core/Types.h"

class QKeyEvent;
class QWheelEvent;

// The virtual-key code of a key press; 0 for a key without one.
UINT VirtualKey(const QKeyEvent* event);
// MK_* flags of the pressed buttons and modifiers.
UINT MouseKeyState(Qt::MouseButtons buttons, Qt::KeyboardModifiers modifiers);
// WM_MOUSEWHEEL's wParam: key state low, the wheel's delta (held to 16 bits) high.
WPARAM WheelWParam(const QWheelEvent* event);
