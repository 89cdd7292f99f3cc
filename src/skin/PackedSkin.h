#pragma once

// The packed skin: the skin's pixels exactly as they draw, cut into bands of rows that are
// compressed one by one, so that unpacking what a screen shows reads only its bands and runs at
// about the speed of memory (a PNG spends most of its decode unfiltering rows and inflating).
//
// Layout, all numbers little-endian:
//   "QSKZ", version 1 (1 byte), pixel format (1 byte: 0 opaque RGB32, 1 premultiplied ARGB32),
//   rows per band (16 bits), width and height (32 bits each), the compressed size of every band
//   from the top (32 bits each), then the bands: zstd frames of rows x width 32-bit pixels, the
//   last band holding what rows are left.

#include <QByteArray>
#include <QImage>
#include <QRect>

// The packed form of `image`; its pixels are kept as RGB32 when every one is opaque, as
// premultiplied ARGB32 otherwise. Empty for a null image.
QByteArray PackSkin(const QImage& image);

// True when `data` begins like a packed skin.
bool IsPackedSkin(const QByteArray& data);

// The part `visible` (a null rectangle for the whole image) of a packed skin, in the pixel
// format it was packed in; offset() is the skin position of its top-left pixel. Null when the
// data is damaged or cut short, or `visible` lies outside the image. Safe on any thread.
QImage UnpackSkin(const QByteArray& data, const QRect& visible);
