/*
 * Turns an image into a compact byte block and back, a band of rows at a time, so a caller who
 * wants one rectangle pays only for the bands it crosses. Packing settles on one of two 32-bit
 * pixel formats, compresses each band on its own and puts a table of sizes ahead of them.
 * Unpacking checks the header, turns that table into offsets and decodes the needed bands into an
 * image of the clipped size. A failure on either side gives an empty result, never a partial one.
 * Nothing is shared between calls.
 */
#include "art/PackedImage.h"

#include <zstd.h>

#include <QDir>
#include <QFile>
#include <QPixmap>
#include <QtEndian>
#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

namespace {

constexpr char kMagic[4] = {'Q', 'S', 'K', 'Z'};
constexpr quint8 kVersion = 1;
constexpr quint8 kOpaque = 0;
constexpr quint8 kPremultiplied = 1;
constexpr qsizetype kFixedHeader = 16;  // magic to height
// 64 rows of the 2560-pixel skin stay within a core's cache while their columns are copied out, and
// a screen's last band decodes at most 63 rows it does not show.
constexpr int kBandRows = 64;
// zstd's strongest ordinary level: packing runs once at build time, unpacking is as fast at
// every level.
constexpr int kLevel = 19;
// Bounds that keep a damaged header from asking for absurd amounts of memory.
constexpr quint32 kMaxSide = 16384;
// With the widest image, this caps the one-band buffer in UnpackImage at 1024 x 16384 x 4 bytes,
// 64 MiB.
constexpr quint32 kMaxBandRows = 1024;

void PutLe32(QByteArray& out, quint32 value) {
    char bytes[4];
    qToLittleEndian(value, bytes);
    out.append(bytes, 4);
}

// Reads four bytes at any alignment; the caller must have checked that they lie within the data.
quint32 GetLe32(const char* p) {
    return qFromLittleEndian<quint32>(p);
}

struct Header {
    quint8 format = 0;
    int bandRows = 0;
    int width = 0;
    int height = 0;
    int bands = 0;
    qsizetype tableEnd = 0;  // where the first band begins
};

// Gives true only when the fixed header is in range and the whole size table is present, so
// callers may read the table without further checks. On false, `header` may already be filled in
// and must not be used.
bool ReadHeader(const QByteArray& data, Header* header) {
    if (!IsPackedImage(data) || data.size() < kFixedHeader) return false;
    const char* p = data.constData();
    const auto version = static_cast<quint8>(p[4]);
    const auto format = static_cast<quint8>(p[5]);
    const quint32 bandRows = qFromLittleEndian<quint16>(p + 6);
    const quint32 width = GetLe32(p + 8);
    const quint32 height = GetLe32(p + 12);
    if (version != kVersion || (format != kOpaque && format != kPremultiplied)) return false;
    if (bandRows == 0 || bandRows > kMaxBandRows || width == 0 || width > kMaxSide || height == 0 ||
        height > kMaxSide)
        return false;
    header->format = format;
    header->bandRows = static_cast<int>(bandRows);
    header->width = static_cast<int>(width);
    header->height = static_cast<int>(height);
    // Rounds up so a partial last band counts: 130 rows at 64 a band give 193 / 64 = 3 bands, and
    // the table ends at 16 + 4 * 3 = 28.
    header->bands = static_cast<int>((height + bandRows - 1) / bandRows);
    header->tableEnd = kFixedHeader + 4 * qsizetype{header->bands};
    return data.size() >= header->tableEnd;
}

// ANDs all pixels together: the alpha byte stays 0xFF only if no pixel has an alpha bit clear, so
// a single 0xFE makes the result false. An image that has an alpha channel but does not use it
// therefore counts as opaque.
bool AllOpaque(const QImage& image) {
    if (!image.hasAlphaChannel()) return true;
    const QImage argb = image.convertToFormat(QImage::Format_ARGB32);
    QRgb all = 0xFFFFFFFF;
    for (int y = 0; y < argb.height(); ++y) {
        const auto* line = reinterpret_cast<const QRgb*>(argb.constScanLine(y));
        for (int x = 0; x < argb.width(); ++x) all &= line[x];
    }
    return qAlpha(all) == 0xFF;
}

struct CCtxDeleter {
    void operator()(ZSTD_CCtx* context) const { ZSTD_freeCCtx(context); }
};
struct DCtxDeleter {
    void operator()(ZSTD_DCtx* context) const { ZSTD_freeDCtx(context); }
};

}  // namespace

QByteArray PackImage(const QImage& image) {
    if (image.isNull() || static_cast<quint32>(image.width()) > kMaxSide ||
        static_cast<quint32>(image.height()) > kMaxSide)
        return {};  // no unpacker would take it
    const bool opaque = AllOpaque(image);
    const QImage pixels =
        image.convertToFormat(opaque ? QImage::Format_RGB32 : QImage::Format_ARGB32_Premultiplied);
    const int width = pixels.width();
    const int height = pixels.height();
    QByteArray out(kMagic, sizeof kMagic);
    out.append(static_cast<char>(kVersion));
    out.append(static_cast<char>(opaque ? kOpaque : kPremultiplied));
    char rows[2];
    qToLittleEndian(static_cast<quint16>(kBandRows), rows);
    out.append(rows, 2);
    PutLe32(out, static_cast<quint32>(width));
    PutLe32(out, static_cast<quint32>(height));

    // Every band carries a checksum of its pixels: raw pixels have no structure of their own that
    // would show damage.
    const std::unique_ptr<ZSTD_CCtx, CCtxDeleter> context(ZSTD_createCCtx());
    if (!context ||
        ZSTD_isError(ZSTD_CCtx_setParameter(context.get(), ZSTD_c_compressionLevel, kLevel)) ||
        ZSTD_isError(ZSTD_CCtx_setParameter(context.get(), ZSTD_c_checksumFlag, 1)))
        return {};
    // The table precedes the bands, but a band's size is known only once it is compressed, so the
    // two grow separately and are joined at the end.
    QByteArray table;
    QByteArray frames;
    std::vector<quint32> band(static_cast<size_t>(kBandRows) * static_cast<size_t>(width));
    std::vector<char> frame;
    for (int top = 0; top < height; top += kBandRows) {
        // For 130 rows the bands hold 64, 64 and 2.
        const int count = std::min(kBandRows, height - top);
        for (int y = 0; y < count; ++y)
            qToLittleEndian<quint32>(pixels.constScanLine(top + y), width,
                                     band.data() + static_cast<size_t>(y) * width);
        const size_t size = static_cast<size_t>(count) * static_cast<size_t>(width) * 4;
        // At this capacity even incompressible pixels fit.
        frame.resize(ZSTD_compressBound(size));
        const size_t packed =
            ZSTD_compress2(context.get(), frame.data(), frame.size(), band.data(), size);
        if (ZSTD_isError(packed)) return {};
        PutLe32(table, static_cast<quint32>(packed));
        frames.append(frame.data(), static_cast<qsizetype>(packed));
    }
    return out + table + frames;
}

// Looks at the first four bytes alone; data that passes can still fail to unpack.
bool IsPackedImage(const QByteArray& data) {
    return data.size() >= qsizetype{sizeof kMagic} &&
           std::memcmp(data.constData(), kMagic, sizeof kMagic) == 0;
}

QImage UnpackImage(const QByteArray& data, const QRect& visible) {
    Header header;
    if (!ReadHeader(data, &header)) return {};
    const QRect whole(0, 0, header.width, header.height);
    // Only a null rectangle means the whole image; one that is empty in another way, or lies
    // outside, ends in the null result below.
    const QRect clip = visible.isNull() ? whole : visible & whole;
    if (clip.isEmpty()) return {};

    // Where every band begins; the bands must fill the rest of the data exactly.
    std::vector<qsizetype> begin(static_cast<size_t>(header.bands) + 1);
    // One entry more than there are bands, so band b always spans begin[b] to begin[b + 1], the
    // last one included.
    begin[0] = header.tableEnd;
    for (int b = 0; b < header.bands; ++b) {
        const quint32 size = GetLe32(data.constData() + kFixedHeader + 4 * b);
        begin[b + 1] = begin[b] + size;
        // Checked at each step, before any band is read, so no offset can point past the data.
        if (begin[b + 1] > data.size()) return {};
    }
    if (begin[header.bands] != data.size()) return {};

    QImage image(clip.size(), header.format == kOpaque ? QImage::Format_RGB32
                                                       : QImage::Format_ARGB32_Premultiplied);
    const std::unique_ptr<ZSTD_DCtx, DCtxDeleter> context(ZSTD_createDCtx());
    if (image.isNull() || !context) return {};
    const size_t rowBytes = static_cast<size_t>(header.width) * 4;
    std::vector<char> band(static_cast<size_t>(header.bandRows) * rowBytes);
    // bottom() is inclusive: rows 100 to 200 at 64 a band touch bands 1 to 3.
    for (int b = clip.top() / header.bandRows; b <= clip.bottom() / header.bandRows; ++b) {
        const int top = b * header.bandRows;
        const int count = std::min(header.bandRows, header.height - top);
        const size_t expected = static_cast<size_t>(count) * rowBytes;
        const size_t got = ZSTD_decompressDCtx(context.get(), band.data(), band.size(),
                                               data.constData() + begin[b],
                                               static_cast<size_t>(begin[b + 1] - begin[b]));
        // The buffer has room for a full band, so a short last band that decodes to too many rows
        // is caught only by comparing sizes.
        if (ZSTD_isError(got) || got != expected) return {};
        // Copies just the rows shared by band and clip. With a clip starting at row 100, band 1
        // starts at row 64, so copying begins 36 rows into the buffer and lands on row 0 of the
        // image.
        for (int y = std::max(top, clip.top()); y < top + count && y <= clip.bottom(); ++y)
            qFromLittleEndian<quint32>(band.data() + (y - top) * rowBytes + 4 * clip.left(),
                                       clip.width(), image.scanLine(y - clip.top()));
    }
    image.setOffset(clip.topLeft());
    return image;
}

// Files that cannot be opened or unpacked are skipped, so one bad file costs the icon a size and
// not the others.
QIcon LoadPackedIcon(const QString& folder) {
    QIcon icon;
    const QDir dir(folder);
    for (const QString& name : dir.entryList(QDir::Files)) {
        QFile file(dir.filePath(name));
        if (!file.open(QIODevice::ReadOnly)) continue;
        const QImage image = UnpackImage(file.readAll(), QRect());
        if (!image.isNull()) icon.addPixmap(QPixmap::fromImage(image));
    }
    return icon;
}
