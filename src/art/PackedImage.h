#pragma once

// A packed image: its pixels exactly as they draw, cut into bands of rows that are compressed one
// by one, so that unpacking what a screen shows of the skin reads only its bands and runs at
// about the speed of memory (a PNG spends most of its decode unfiltering rows and inflating).
//
// Layout, all numbers little-endian:
//   "QSKZ", version 1 (1 byte), pixel format (1 byte: 0 opaque RGB32, 1 premultiplied ARGB32),
//   rows per band (16 bits), width and height (32 bits each), the compressed size of every band
//   from the top (32 bits each), then the bands: zstd frames of rows x width 32-bit pixels, the
//   last band holding what rows are left.

#include <QByteArray>
#include <QIcon>
#include <QImage>
#include <QRect>
#include <QString>

// The packed form of `image`; its pixels are kept as RGB32 when every one is opaque, as
// premultiplied ARGB32 otherwise. Empty for a null image.
QByteArray PackImage(const QImage& image);

// True when `data` begins like a packed image.
bool IsPackedImage(const QByteArray& data);

// The part `visible` (a null rectangle for the whole image) of a packed image, in the pixel
// format it was packed in; offset() is the image position of its top-left pixel. Null when the
// data is damaged or cut short, or `visible` lies outside the image. Safe on any thread.
QImage UnpackImage(const QByteArray& data, const QRect& visible);

// An icon with every packed image in the folder `folder` (one file per size, as the resources
// hold them); null when there is none. GUI thread only, as any pixmap.
QIcon LoadPackedIcon(const QString& folder);
