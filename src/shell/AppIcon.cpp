#include "shell/AppIcon.h"

#include "art/PackedImage.h"

QIcon LoadAppIcon() {
    // Every size is embedded packed: it unpacks in microseconds on the way to the first frame,
    // where Qt's image reader would first look for its plugins and then decode a PNG.
    return LoadPackedIcon(QStringLiteral(":/icon/128"));
}
