/*
 * Gathers the application icon's five PNG sizes into one QIcon.
 */
#include "shell/AppIcon.h"

QIcon LoadAppIcon() {
    QIcon icon;
    for (int size : {16, 24, 32, 48, 256})
        icon.addFile(QStringLiteral(":/icon/128/%1.png").arg(size), QSize(size, size));
    return icon;
}
