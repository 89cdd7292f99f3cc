#include "link/History.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <QSaveFile>
#include <cerrno>
#include <cstring>
#include <utility>

#include "link/ByteOrder.h"

namespace {

using Image = uint8_t[DEVICE_CONFIG_SIZE];

std::function<bool(const char*, int64_t)>& WriteHook() {
    static std::function<bool(const char*, int64_t)> hook;
    return hook;
}

template <typename Word, std::size_t N>
void PutWords(Image& image, std::size_t offset, const Word (&words)[N]) {
    for (std::size_t i = 0; i < N; ++i)
        PutLe32(image + offset + 4 * i, static_cast<uint32_t>(words[i]));
}

template <typename Word, std::size_t N>
void GetWords(const Image& image, std::size_t offset, Word (&words)[N]) {
    for (std::size_t i = 0; i < N; ++i)
        words[i] = static_cast<Word>(GetLe32(image + offset + 4 * i));
}

// Every field is made of little-endian 32-bit words, except the MAC and its two reserved
// bytes, which keep their byte order.
void ToImage(const DeviceConfig& c, Image& image) {
    PutWords(image, offsetof(DeviceConfig, reserved), c.reserved);
    PutLe32(image + offsetof(DeviceConfig, deviceIp), c.deviceIp);
    PutLe32(image + offsetof(DeviceConfig, netmask), c.netmask);
    PutLe32(image + offsetof(DeviceConfig, gateway), c.gateway);
    std::memcpy(image + offsetof(DeviceConfig, mac), c.mac, sizeof c.mac);
    std::memcpy(image + offsetof(DeviceConfig, macReserved), c.macReserved, sizeof c.macReserved);
    PutWords(image, offsetof(DeviceConfig, workMode), c.workMode);
    PutWords(image, offsetof(DeviceConfig, localPort), c.localPort);
    PutWords(image, offsetof(DeviceConfig, remotePort), c.remotePort);
    PutWords(image, offsetof(DeviceConfig, remoteIp), c.remoteIp);
    PutWords(image, offsetof(DeviceConfig, baudRate), c.baudRate);
    PutWords(image, offsetof(DeviceConfig, dataBits), c.dataBits);
    PutWords(image, offsetof(DeviceConfig, parity), c.parity);
    PutWords(image, offsetof(DeviceConfig, stopBits), c.stopBits);
}

void FromImage(const Image& image, DeviceConfig& c) {
    GetWords(image, offsetof(DeviceConfig, reserved), c.reserved);
    c.deviceIp = GetLe32(image + offsetof(DeviceConfig, deviceIp));
    c.netmask = GetLe32(image + offsetof(DeviceConfig, netmask));
    c.gateway = GetLe32(image + offsetof(DeviceConfig, gateway));
    std::memcpy(c.mac, image + offsetof(DeviceConfig, mac), sizeof c.mac);
    std::memcpy(c.macReserved, image + offsetof(DeviceConfig, macReserved), sizeof c.macReserved);
    GetWords(image, offsetof(DeviceConfig, workMode), c.workMode);
    GetWords(image, offsetof(DeviceConfig, localPort), c.localPort);
    GetWords(image, offsetof(DeviceConfig, remotePort), c.remotePort);
    GetWords(image, offsetof(DeviceConfig, remoteIp), c.remoteIp);
    GetWords(image, offsetof(DeviceConfig, baudRate), c.baudRate);
    GetWords(image, offsetof(DeviceConfig, dataBits), c.dataBits);
    GetWords(image, offsetof(DeviceConfig, parity), c.parity);
    GetWords(image, offsetof(DeviceConfig, stopBits), c.stopBits);
}

// Whether `name`, with links followed, is a regular file or nothing at all.
bool IsRegularOrAbsent(const QByteArray& name) {
    struct stat st;
    if (::stat(name.constData(), &st) == 0) return S_ISREG(st.st_mode);
    return errno == ENOENT;
}

bool WriteAll(QSaveFile& file, const uint8_t* data, int64_t size) {
    const char* bytes = reinterpret_cast<const char*>(data);
    const auto& hook = WriteHook();
    if (hook && !hook(bytes, size)) return false;
    return file.write(bytes, size) == size;
}

}  // namespace

bool LoadHistory(DeviceConfig& out, const QString& path) {
    out = DeviceConfig{};
    // Only a regular file holds a record. Anything else is not opened at all, and the open
    // itself does not wait, should a FIFO take the file's place in between.
    const QByteArray name = QFile::encodeName(path);
    struct stat st;
    if (::stat(name.constData(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    const int fd = ::open(name.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    Image image;
    bool whole = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    for (std::size_t got = 0; whole && got < DEVICE_CONFIG_SIZE;) {
        const ssize_t n = ::read(fd, image + got, DEVICE_CONFIG_SIZE - got);
        if (n < 0 && errno == EINTR) continue;
        whole = n > 0;
        if (whole) got += static_cast<std::size_t>(n);
    }
    ::close(fd);
    if (!whole) return false;
    FromImage(image, out);
    return true;
}

bool DecodeHistory(DeviceConfig& out, const QByteArray& bytes) {
    out = DeviceConfig{};
    if (bytes.size() != static_cast<qsizetype>(DEVICE_CONFIG_SIZE)) return false;
    Image image;
    std::memcpy(image, bytes.constData(), DEVICE_CONFIG_SIZE);
    FromImage(image, out);
    return true;
}

bool SaveHistory(const DeviceConfig& config, const QString& path) {
    // A FIFO, socket or device in the file's place is left as it is.
    if (!IsRegularOrAbsent(QFile::encodeName(path))) return false;
    Image image;
    ToImage(config, image);
    // The old file is replaced only by a complete, flushed new one. Where the directory takes
    // no new file, a file that may be written is written in place instead.
    QSaveFile file(path);
    file.setDirectWriteFallback(true);
    if (!file.open(QIODevice::WriteOnly)) return false;
    // One write per word, as the record is laid out.
    for (std::size_t at = 0; at < DEVICE_CONFIG_SIZE; at += 4) {
        if (!WriteAll(file, image + at, 4)) {
            file.cancelWriting();
            return false;
        }
    }
    if (!file.flush() || ::fsync(file.handle()) != 0) {
        file.cancelWriting();
        return false;
    }
    return file.commit();
}

void SetHistoryWriteHookForTesting(std::function<bool(const char* data, int64_t size)> hook) {
    WriteHook() = std::move(hook);
}
