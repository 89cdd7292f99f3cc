#pragma once

// The decimal text of an unsigned 32-bit number, as an edit box holds it.

#include <QString>

#include "platform/core/Types.h"

// Blanks or tabs, one or more decimal digits, blanks or tabs, and a value of at most 4294967295;
// anything else (a sign, a letter, a blank between digits, full-width digits) is refused and
// `value` is left alone.
bool ParseUnsignedText(const QString& text, UINT& value);
