#include "shell/SkinDecoder.h"

#include <png.h>

#include <QBuffer>
#include <QImageReader>
#include <cstring>
#include <vector>

namespace {

struct MemorySource {
    const png_byte* data;
    size_t size;
    size_t pos;
};

void ReadFromMemory(png_structp png, png_bytep out, size_t count) {
    auto* source = static_cast<MemorySource*>(png_get_io_ptr(png));
    if (count > source->size - source->pos) png_error(png, "unexpected end of data");
    std::memcpy(out, source->data + source->pos, count);
    source->pos += count;
}

// Failures are answered by falling back to Qt's reader, which has its own say: stay quiet.
void OnError(png_structp png, png_const_charp) {
    png_longjmp(png, 1);
}
void OnWarning(png_structp, png_const_charp) {}

struct PngHeader {
    int width = 0;
    int height = 0;
};

// libpng reports errors by jumping back to the frame that set the jump, so the two functions
// that set one hold nothing that needs destroying.

// Reads the header and sets up the rows to arrive as R, G, B, A bytes, whatever the PNG holds.
bool ReadHeader(png_structp png, png_infop info, PngHeader* header) {
    if (setjmp(png_jmpbuf(png))) return false;
    png_read_info(png, info);
    // Interlaced rows arrive in passes over the whole image: no early stop.
    if (png_get_interlace_type(png, info) != PNG_INTERLACE_NONE) return false;
    png_set_expand(png);
    png_set_strip_16(png);
    png_set_gray_to_rgb(png);
    png_set_filler(png, 0xFF, PNG_FILLER_AFTER);
    // The chunk checksums already guard the compressed data; a second sum over every
    // decompressed byte costs a fifth of the decode.
    png_set_option(png, PNG_IGNORE_ADLER32, PNG_OPTION_ON);
    png_read_update_info(png, info);
    header->width = static_cast<int>(png_get_image_width(png, info));
    header->height = static_cast<int>(png_get_image_height(png, info));
    return png_get_rowbytes(png, info) == static_cast<size_t>(header->width) * 4;
}

inline quint32 RgbaToArgb(quint32 p) {
    if constexpr (Q_BYTE_ORDER == Q_LITTLE_ENDIAN)
        return (p & 0xFF00FF00) | ((p >> 16) & 0xFF) | ((p & 0xFF) << 16);  // ABGR to ARGB
    else
        return (p >> 8) | (p << 24);  // RGBA to ARGB
}

// One row's R, G, B, A bytes as ARGB32 words; answers the AND of all words, whose top byte is
// 0xFF only when every pixel is opaque. Four pixels at a time, which the compiler turns into
// vector instructions.
QRgb ToArgb32(const png_byte* rgba, QRgb* out, int count) {
    quint32 all[4] = {0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF};
    int x = 0;
    for (; x + 4 <= count; x += 4) {
        quint32 p[4];
        std::memcpy(p, rgba + 4 * x, sizeof p);
        for (int k = 0; k < 4; ++k) {
            p[k] = RgbaToArgb(p[k]);
            all[k] &= p[k];
        }
        std::memcpy(out + x, p, sizeof p);
    }
    for (; x < count; ++x) {
        quint32 p;
        std::memcpy(&p, rgba + 4 * x, sizeof p);
        out[x] = RgbaToArgb(p);
        all[0] &= out[x];
    }
    return all[0] & all[1] & all[2] & all[3];
}

// Reads rows 0 to clip.bottom() and stores the clip's columns of the rows from clip.top() on
// in `lines`, one every `stride` bytes; `all` gets the AND of the stored words. Nothing after
// the last row is read.
bool ReadRows(png_structp png, png_bytep row, const QRect* clip, uchar* lines, qsizetype stride,
              QRgb* all) {
    if (setjmp(png_jmpbuf(png))) return false;
    for (int y = 0; y <= clip->bottom(); ++y) {
        png_read_row(png, row, nullptr);
        if (y >= clip->top()) {
            auto* out = reinterpret_cast<QRgb*>(lines + (y - clip->top()) * stride);
            *all &= ToArgb32(row + 4 * clip->left(), out, clip->width());
        }
    }
    return true;
}

// An opaque ARGB32 image draws as a plain copy; a translucent one is premultiplied once here
// rather than on every paint.
void SettleFormat(QImage& image, bool opaque) {
    if (opaque)
        image.reinterpretAsFormat(QImage::Format_RGB32);
    else
        image.convertTo(QImage::Format_ARGB32_Premultiplied);
}

class PngReader {
  public:
    PngReader()
        : m_png(png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, OnError, OnWarning)),
          m_info(m_png ? png_create_info_struct(m_png) : nullptr) {}
    ~PngReader() { png_destroy_read_struct(&m_png, m_info ? &m_info : nullptr, nullptr); }
    PngReader(const PngReader&) = delete;
    PngReader& operator=(const PngReader&) = delete;

    // The part of a non-interlaced PNG that `visible` covers; null when this reader cannot do
    // it.
    QImage Read(const QByteArray& data, const QRect& visible) {
        const auto* bytes = reinterpret_cast<const png_byte*>(data.constData());
        const auto size = static_cast<size_t>(data.size());
        if (m_info == nullptr || size < 8 || png_sig_cmp(bytes, 0, 8) != 0) return {};
        MemorySource source{bytes, size, 0};
        png_set_read_fn(m_png, &source, ReadFromMemory);
        PngHeader header;
        if (!ReadHeader(m_png, m_info, &header)) return {};
        const QRect whole(0, 0, header.width, header.height);
        const QRect clip = visible.isNull() ? whole : visible & whole;
        if (clip.isEmpty()) return {};
        QImage image(clip.size(), QImage::Format_ARGB32);
        std::vector<png_byte> row(static_cast<size_t>(header.width) * 4);
        QRgb all = 0xFFFFFFFF;
        if (image.isNull() ||
            !ReadRows(m_png, row.data(), &clip, image.bits(), image.bytesPerLine(), &all))
            return {};
        SettleFormat(image, qAlpha(all) == 0xFF);
        image.setOffset(clip.topLeft());
        return image;
    }

  private:
    png_structp m_png;
    png_infop m_info;
};

bool AllOpaque(const QImage& argb32) {
    QRgb all = 0xFFFFFFFF;
    const int width = argb32.width();
    for (int y = 0; y < argb32.height(); ++y) {
        const auto* line = reinterpret_cast<const QRgb*>(argb32.constScanLine(y));
        for (int x = 0; x < width; ++x) all &= line[x];
    }
    return qAlpha(all) == 0xFF;
}

// Anything else Qt can read, decoded whole and then cut.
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
    if (image.hasAlphaChannel()) {
        image.convertTo(QImage::Format_ARGB32);
        SettleFormat(image, AllOpaque(image));
    } else {
        image.convertTo(QImage::Format_RGB32);
    }
    image.setOffset(clip.topLeft());
    return image;
}

}  // namespace

QImage DecodeSkin(const QByteArray& data, const QRect& visible) {
    QImage image = PngReader().Read(data, visible);
    return image.isNull() ? ReadWithQt(data, visible) : image;
}
