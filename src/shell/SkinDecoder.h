#pragma once

// The skin is a large image of which a screen shows only a part. The program embeds it packed
// (art/PackedImage.h), which unpacks only the bands of rows the part needs and keeps only its
// columns, at about the speed of memory; any other image Qt reads is decoded whole and cut.

#include <QByteArray>
#include <QImage>
#include <QRect>

// Decodes the part `visible` (in skin coordinates; a null rectangle for the whole image) of the
// packed skin or encoded image `data`. The result's offset() is the skin position of its top-left
// pixel; its pixels are in the format that draws fastest: RGB32 when every pixel is opaque,
// premultiplied ARGB32 otherwise. Null when the data is no image or `visible` lies outside it. Safe
// to call on any thread.
QImage DecodeSkin(const QByteArray& data, const QRect& visible);
