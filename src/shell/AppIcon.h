#pragma once

#include <QIcon>

// Icon 128, the application icon, with every size it comes in.
QIcon LoadAppIcon();
