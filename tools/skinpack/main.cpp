// Packs a skin image for embedding in the program (skin/PackedSkin.h):
//   quillet-skinpack INPUT.png OUTPUT
// The build runs it on every skin in resources/art; the PNGs stay the committed source.

#include <QFile>
#include <QImage>
#include <QString>
#include <cstdio>

#include "files/Files.h"
#include "skin/PackedSkin.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: quillet-skinpack INPUT.png OUTPUT\n");
        return 2;
    }
    const QString input = QFile::decodeName(argv[1]);
    const QString output = QFile::decodeName(argv[2]);
    files::ReadOptions options;
    options.limit = 64 * 1024 * 1024;
    const files::ReadResult read = files::ReadFile(input, options);
    if (!read.ok()) {
        std::fprintf(stderr, "quillet-skinpack: %s: %s\n", argv[1], qPrintable(read.reason));
        return 1;
    }
    const QImage image = QImage::fromData(read.bytes);
    if (image.isNull()) {
        std::fprintf(stderr, "quillet-skinpack: %s is no image\n", argv[1]);
        return 1;
    }
    const QByteArray packed = PackSkin(image);
    QString why;
    if (packed.isEmpty()) why = QStringLiteral("the image cannot be packed");
    if (packed.isEmpty() || !files::WriteFile(output, packed, &why)) {
        std::fprintf(stderr, "quillet-skinpack: cannot write %s: %s\n", argv[2], qPrintable(why));
        return 1;
    }
    return 0;
}
