// The ways of storing the skin that were weighed for the start-up: for each, the embedded size
// and the time to decode what a 1920 x 1080 screen shows (rows 0-1079, columns from 332) into a
// fresh image, as the start-up does, on 1 to 8 threads started for the decode. The skin is cut
// into bands of rows compressed one by one (a band height of 2000 is the whole image in one
// piece); a band decodes into a buffer of its own and the visible columns are copied out.
//
//   quillet_bench_skin_format [--rounds N]
//
// PNG bands decode with libpng, the other bands hold the raw ARGB32 pixels.

#include <lz4.h>
#include <lz4hc.h>
#include <png.h>
#include <zstd.h>

#include <QBuffer>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QImageWriter>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>
#include <vector>

namespace {

// Zero-based and inclusive at the far edge: bottom() is 1079, not 1080, which the band arithmetic
// and the row loop in DecodeVisible rely on.
constexpr QRect kVisible(332, 0, 1920, 1080);

// Lz4 and Lz4Hc differ only when compressing; both produce the same block format and share one
// decoder call.
enum class Codec { Png, Lz4, Lz4Hc, Zstd };

// One row of the results table. The level matters only to Lz4Hc and Zstd, the checksum flag only
// to Zstd; the other codecs ignore them.
struct Choice {
    const char* name;
    Codec codec;
    int level;
    bool checksum;
};

// The bands run from top to bottom, so band b starts at row b * bandRows; only the last may hold
// fewer rows. The size is the sum of the compressed bytes, without any index of the bands.
struct Packed {
    int bandRows = 0;
    std::vector<QByteArray> bands;
    qsizetype size = 0;
};

// Expects a 32-bit image, whose rows have no padding, so its pixels form one block of width * rows
// * 4 bytes.
QByteArray Compress(const Choice& c, const QImage& band) {
    const auto* raw = reinterpret_cast<const char*>(band.constBits());
    const int size = static_cast<int>(band.sizeInBytes());
    QByteArray out;
    switch (c.codec) {
        case Codec::Png: {
            QBuffer buffer(&out);
            buffer.open(QIODevice::WriteOnly);
            QImageWriter writer(&buffer, "png");
            // Quality 0 asks Qt's PNG writer for its strongest compression, not for a loss of
            // pixels.
            writer.setQuality(0);
            writer.write(band);
            break;
        }
        case Codec::Lz4:
        case Codec::Lz4Hc: {
            // The output is first sized for the worst case, then cut to the bytes written, so that
            // Packed::size counts compressed data only.
            out.resize(LZ4_compressBound(size));
            const int n = c.codec == Codec::Lz4
                              ? LZ4_compress_default(raw, out.data(), size, out.size())
                              : LZ4_compress_HC(raw, out.data(), size, out.size(), c.level);
            out.resize(n);
            break;
        }
        case Codec::Zstd: {
            ZSTD_CCtx* context = ZSTD_createCCtx();
            ZSTD_CCtx_setParameter(context, ZSTD_c_compressionLevel, c.level);
            // The checksum is stored with the band and verified on decompression, so its cost
            // shows up in the decode times.
            ZSTD_CCtx_setParameter(context, ZSTD_c_checksumFlag, c.checksum ? 1 : 0);
            out.resize(static_cast<qsizetype>(ZSTD_compressBound(size)));
            out.resize(
                static_cast<qsizetype>(ZSTD_compress2(context, out.data(), out.size(), raw, size)));
            ZSTD_freeCCtx(context);
            break;
        }
    }
    return out;
}

Packed Pack(const Choice& c, const QImage& skin, int bandRows) {
    Packed p;
    p.bandRows = bandRows;
    for (int top = 0; top < skin.height(); top += bandRows) {
        // The height is clamped because QImage::copy would otherwise pad the last band with rows
        // from beyond the image.
        p.bands.push_back(
            Compress(c, skin.copy(0, top, skin.width(), std::min(bandRows, skin.height() - top))));
        p.size += p.bands.back().size();
    }
    return p;
}

// `bytes` is the decoded size of this band and bounds the LZ4 and zstd output; the PNG branch
// takes its row stride from `width` instead.
void DecodeBand(const Choice& c, const QByteArray& in, char* out, int bytes, int width) {
    switch (c.codec) {
        case Codec::Png: {
            png_image image{};
            image.version = PNG_IMAGE_VERSION;
            png_image_begin_read_from_memory(&image, in.constData(), in.size());
            // BGRA byte order is how a 32-bit QImage pixel lies in memory on a little-endian
            // machine, so decoded rows can be copied without conversion.
            image.format = PNG_FORMAT_BGRA;
            png_image_finish_read(&image, nullptr, out, width * 4, nullptr);
            break;
        }
        case Codec::Lz4:
        case Codec::Lz4Hc:
            LZ4_decompress_safe(in.constData(), out, static_cast<int>(in.size()), bytes);
            break;
        case Codec::Zstd:
            ZSTD_decompress(out, bytes, in.constData(), in.size());
            break;
    }
}

// Milliseconds for one decode of the visible part on `threads` threads.
double DecodeVisible(const Choice& c, const Packed& p, int width, int height, int threads,
                     QImage* result) {
    // The clock starts before the image is allocated, so that allocation, the thread starts and
    // each thread's band buffer all count.
    const auto start = std::chrono::steady_clock::now();
    QImage out(kVisible.size(), QImage::Format_RGB32);
    // Bands wholly below the visible part are never decoded: 1079 / 32 + 1 = 34 bands of 32 rows,
    // 17 of 64, and 1 of 2000.
    const int bands = kVisible.bottom() / p.bandRows + 1;
    std::atomic<int> next{0};
    auto work = [&] {
        std::vector<char> band(static_cast<size_t>(p.bandRows) * width * 4);
        // The atomic increment hands each band to exactly one thread, and a faster thread simply
        // takes more. With a single band the other threads find nothing to do.
        for (int b; (b = next++) < bands;) {
            const int top = b * p.bandRows;
            const int rows = std::min(p.bandRows, height - top);
            DecodeBand(c, p.bands[b], band.data(), rows * width * 4, width);
            // The last band needed may reach past the screen: with 32 rows, band 33 covers rows
            // 1056 to 1087, and copying stops after 1079. Each row skips 332 * 4 = 1328 bytes on
            // the left.
            for (int y = top; y < top + rows && y <= kVisible.bottom(); ++y)
                std::memcpy(out.scanLine(y), band.data() + (y - top) * width * 4 + kVisible.x() * 4,
                            kVisible.width() * 4);
        }
    };
    std::vector<std::thread> helpers;
    // Starts at 1 because the calling thread does a share too; one thread means no helper at all.
    for (int t = 1; t < threads; ++t) helpers.emplace_back(work);
    work();
    // The helpers use this function's locals by reference, so they must finish before it returns,
    // and before the end time is taken.
    for (std::thread& t : helpers) t.join();
    const auto end = std::chrono::steady_clock::now();
    *result = out;
    return std::chrono::duration<double, std::milli>(end - start).count();
}

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    int rounds = 15;
    // Any other form of arguments is ignored and leaves 15 rounds; a count that is not a number
    // becomes 1.
    if (argc == 3 && std::strcmp(argv[1], "--rounds") == 0)
        rounds = std::max(1, std::atoi(argv[2]));
    QFile file(QStringLiteral(":/art/skin.png"));
    if (!file.open(QIODevice::ReadOnly)) return 1;
    const QByteArray png = file.readAll();
    // Fixes the pixels at four bytes each, which the buffer sizes and offsets of every codec
    // assume.
    const QImage skin = QImage::fromData(png, "PNG").convertToFormat(QImage::Format_RGB32);
    const QImage expected = skin.copy(kVisible);

    const Choice choices[] = {
        {"PNG bands", Codec::Png, 0, false},    {"LZ4", Codec::Lz4, 0, false},
        {"LZ4 HC 12", Codec::Lz4Hc, 12, false}, {"zstd 3", Codec::Zstd, 3, false},
        {"zstd 19", Codec::Zstd, 19, false},    {"zstd 19 + checksum", Codec::Zstd, 19, true},
    };
    std::printf("the skin PNG as committed: %lld bytes; visible part 1920 x 1080, %d rounds\n",
                static_cast<long long>(png.size()), rounds);
    std::printf("%-20s %6s %9s %28s\n", "format", "band", "bytes",
                "median ms on 1 / 2 / 4 / 8 threads");
    for (const Choice& c : choices) {
        for (int bandRows : {32, 64, 2000}) {
            if (c.codec == Codec::Png && bandRows == 2000) continue;  // the whole PNG: above
            // Packing happens once per band height, outside the timed decode.
            const Packed p = Pack(c, skin, bandRows);
            std::printf("%-20s %6d %9lld", c.name, bandRows, static_cast<long long>(p.size));
            for (int threads : {1, 2, 4, 8}) {
                std::vector<double> ms;
                QImage image;
                for (int r = 0; r < rounds; ++r)
                    ms.push_back(DecodeVisible(c, p, skin.width(), skin.height(), threads, &image));
                // Checks the image of the last round for each thread count, outside the timing; a
                // mismatch is noted in the row but does not stop the run.
                if (image != expected) std::printf(" (pixels differ)");
                std::sort(ms.begin(), ms.end());
                // With 15 rounds this is index 7, the middle one; an even count gives the upper of
                // the two middle values.
                std::printf(" %7.2f", ms[ms.size() / 2]);
            }
            std::printf("\n");
        }
    }
    return 0;
}
