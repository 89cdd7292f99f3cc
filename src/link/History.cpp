/*
 * Saves and loads one DeviceConfig as a fixed 284-byte image. SaveHistory encodes the record with
 * ToImage and hands the bytes to files::WriteFile; LoadHistory reads them with files::ReadFile and
 * decodes them through HistoryFromBytes and FromImage. Going word by word through the
 * little-endian helpers keeps the file the same whatever the machine's byte order.
 */
#include "link/History.h"

#include <cstring>

#include "files/Files.h"
#include "link/ByteOrder.h"

namespace {

using Image = uint8_t[DEVICE_CONFIG_SIZE];

// N comes from the array itself, so the count cannot disagree with the field. A signed word goes
// out as its bit pattern: a baud rate of -1 is stored as FF FF FF FF, and GetWords turns it back
// into -1.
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
    // The struct's own offsets serve as file offsets, so moving a field in DeviceConfig changes
    // the file format.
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

// Mirrors ToImage field for field; a field added to one must be added to the other.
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

}  // namespace

bool HistoryFromBytes(const QByteArray& bytes, DeviceConfig& out) {
    // Cleared before the length check, so a caller that ignores the result sees zeros and not old
    // settings.
    out = DeviceConfig{};
    if (bytes.size() < static_cast<qsizetype>(DEVICE_CONFIG_SIZE)) return false;
    Image image;
    std::memcpy(image, bytes.constData(), DEVICE_CONFIG_SIZE);
    FromImage(image, out);
    return true;
}

bool LoadHistory(DeviceConfig& out, const QString& path) {
    files::ReadOptions options;
    options.limit = DEVICE_CONFIG_SIZE;
    // Without this, a file longer than one record would be refused instead of read up to the
    // limit.
    options.prefix = true;
    const files::ReadResult read = files::ReadFile(path, options);
    // The read status needs no test: a failed read has empty bytes, which fail the length check.
    return HistoryFromBytes(read.bytes, out);
}

bool SaveHistory(const DeviceConfig& config, const QString& path) {
    // Needs no clearing, since ToImage writes every byte: 28 up to workMode, then eight arrays of
    // 32, 284 in all.
    Image image;
    ToImage(config, image);
    files::WriteOptions options;
    options.piece = 4;  // one write per word, as the record is laid out
    // An in-place write that fails part-way can leave a short file, which LoadHistory then
    // rejects.
    options.inPlaceFallback = true;
    return files::WriteFile(path,
                            QByteArray(reinterpret_cast<const char*>(image), DEVICE_CONFIG_SIZE),
                            nullptr, options);
}
