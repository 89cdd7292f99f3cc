// Packs an image for embedding in the program (art/PackedImage.h):
//   quillet-artpack INPUT.png OUTPUT
// The build runs it on the skins and icons in resources/art; the PNGs stay the committed source.

#include <QFile>
#include <QImage>
#include <QString>
#include <cstdio>

#include "art/PackedImage.h"
#include "files/Files.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: quillet-artpack INPUT.png OUTPUT\n");
        return 2;
    }
    const QString input = QFile::decodeName(argv[1]);
    const QString output = QFile::decodeName(argv[2]);
    files::ReadOptions options;
    options.limit = 64 * 1024 * 1024;
    const files::ReadResult read = files::ReadFile(input, options);
    if (!read.ok()) {
        std::fprintf(stderr, "quillet-artpack: %s: %s\n", argv[1], qPrintable(read.reason));
        return 1;
    }
    const QImage image = QImage::fromData(read.bytes);
    if (image.isNull()) {
        std::fprintf(stderr, "quillet-artpack: %s is no image\n", argv[1]);
        return 1;
    }
    const QByteArray packed = PackImage(image);
    QString why;
    if (packed.isEmpty()) why = QStringLiteral("the image cannot be packed");
    if (packed.isEmpty() || !files::WriteFile(output, packed, &why)) {
        std::fprintf(stderr, "quillet-artpack: cannot write %s: %s\n", argv[2], qPrintable(why));
        return 1;
    }
    return 0;
}
