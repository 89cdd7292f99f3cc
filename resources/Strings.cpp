// The string table.

#include <QCoreApplication>

#include "resources/Resources.h"

// Maps a resource id to its text, translated at each call by the translators then installed.
QString LoadResourceString(int id) {
    switch (id) {
        case IDS_ABOUTBOX:
            return QCoreApplication::translate("Strings", "关于 Quillet(&A)...");
        default:
            return {};
    }
}
