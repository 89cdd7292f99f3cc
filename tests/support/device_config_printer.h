#pragma once

// How gtest shows a DeviceConfig: every field by name, so that a failed comparison shows which
// fields differ.

#include <ostream>

#include "link/DeviceConfig.h"

void PrintTo(const DeviceConfig& config, std::ostream* os);
