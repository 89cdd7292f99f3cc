#pragma once

// The program's side of a bridge: an RFC 2217 server or a pseudo-terminal. Both hand what the
// program sends to the bridge in order, data and settings requests alike, and take the
// device's data as far as they have room.

#include <QByteArray>
#include <QObject>
#include <QString>
#include <cstdint>
#include <functional>
#include <optional>

#include "link/Codecs.h"

namespace bridge {

// One field of the serial settings a program asks for, or all that a pseudo-terminal carries.
struct SettingsRequest {
    enum class Field { Baud, DataBits, Parity, StopBits, PtyLine };
    Field field = Field::Baud;
    uint32_t value = 0;    // Baud, PtyLine: bits per second; the others: their count or kind
    uint8_t stopBits = 1;  // PtyLine
    // The RFC 2217 command to answer, with the settings byte the device has afterwards.
    std::function<void(uint8_t deviceByte)> answer;
};

// Baud code 1..8 of a rate the device takes; 0 for any other.
uint8_t BaudCode(uint32_t rate);
// The settings byte with the request applied; empty when the device cannot take the value.
// Value 0 asks for the current setting (RFC 2217) and so gives `current` back.
std::optional<uint8_t> Apply(uint8_t current, const SettingsRequest& request);
// "115200-8-even-1".
QString SettingsText(uint8_t settings);

class BridgeSink {
  public:
    virtual ~BridgeSink();
    // Room for more of the program's data; the endpoint reads no more than that.
    virtual qsizetype UpRoom() const = 0;
    virtual void FromProgram(const QByteArray& data) = 0;
    virtual void SettingsFromProgram(SettingsRequest request) = 0;
    // The endpoint has room again for the device's data.
    virtual void EndpointDrained() = 0;
    virtual void Say(const QString& line) = 0;
};

class Endpoint : public QObject {
  public:
    using QObject::QObject;
    virtual bool Open(QString* error) = 0;
    virtual void Close() = 0;
    // How much of the device's data it takes now; 0 while nobody is there to take it.
    virtual qsizetype Room() const = 0;
    virtual void ToProgram(const char* bytes, qsizetype n) = 0;
    // Reading had stopped for lack of room upstream; there is room again.
    virtual void ResumeReading() = 0;
    // The device's settings, now known or changed (the pseudo-terminal shows them).
    virtual void DeviceSettings(uint8_t settings) = 0;
};

// What a program may hold in each direction, and what the bridge holds for it.
constexpr qsizetype kBufferBound = 64 * 1024;

}  // namespace bridge
