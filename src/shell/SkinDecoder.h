#pragma once

// The skin is a large PNG of which a screen shows only a part. Decoding stops after the last row
// the part needs and keeps only its columns, which saves most of the time and memory a whole
// decode takes.

#include <QByteArray>
#include <QImage>
#include <QRect>

// Decodes the part `visible` (in skin coordinates; a null rectangle for the whole image) of the
// encoded image `data`. The result's offset() is the skin position of its top-left pixel; its
// pixels are in the format that draws fastest: RGB32 when every pixel is opaque, premultiplied
// ARGB32 otherwise. Null when the data is no image or `visible` lies outside it. Safe to call on
// any thread.
QImage DecodeSkin(const QByteArray& data, const QRect& visible);
