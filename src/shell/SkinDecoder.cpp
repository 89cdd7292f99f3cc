#include "shell/SkinDecoder.h"

#include <QBuffer>
#include <QImageReader>

#include "art/PackedImage.h"

namespace {

bool AllOpaque(const QImage& argb32) {
    QRgb all = 0xFFFFFFFF;
    const int width = argb32.width();
    for (int y = 0; y < argb32.height(); ++y) {
        const auto* line = reinterpret_cast<const QRgb*>(argb32.constScanLine(y));
        for (int x = 0; x < width; ++x) all &= line[x];
    }
    return qAlpha(all) == 0xFF;
}

// Anything Qt can read, decoded whole and then cut: Qt's PNG reader cannot stop early or skip
// columns.
QImage ReadWithQt(const QByteArray& data, const QRect& visible) {
    QBuffer buffer;
    buffer.setData(data);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    const QRect whole(QPoint(0, 0), reader.size());
    const QRect clip = visible.isNull() ? whole : visible & whole;
    if (clip.isEmpty()) return {};
    reader.setClipRect(clip);
    QImage image = reader.read();
    if (image.isNull()) return {};
    // An opaque image draws as a plain copy; a translucent one is premultiplied once here
    // rather than on every paint.
    if (image.hasAlphaChannel()) {
        image.convertTo(QImage::Format_ARGB32);
        if (AllOpaque(image))
            image.reinterpretAsFormat(QImage::Format_RGB32);
        else
            image.convertTo(QImage::Format_ARGB32_Premultiplied);
    } else {
        image.convertTo(QImage::Format_RGB32);
    }
    image.setOffset(clip.topLeft());
    return image;
}

}  // namespace

QImage DecodeSkin(const QByteArray& data, const QRect& visible) {
    return IsPackedImage(data) ? UnpackImage(data, visible) : ReadWithQt(data, visible);
}
