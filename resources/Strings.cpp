// The string table.

#include "resources/Resources.h"

QString LoadResourceString(int id) {
    switch (id) {
        case IDS_ABOUTBOX:
            return QStringLiteral("关于 Quillet(&A)...");
        default:
            return {};
    }
}
