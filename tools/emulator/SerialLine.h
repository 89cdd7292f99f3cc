#pragma once

// The serial side of a channel: how long a byte takes on the line, what a receiver set up
// differently from the sender makes of the bytes, and the pseudo-terminal that can stand for the
// device on the line. Settings are the channel's settings byte: baud code in bits 0-3, stop flag
// in bit 4, data flag in bit 5, parity in bits 6-7.

#include <QElapsedTimer>
#include <QString>
#include <cstdint>
#include <optional>

namespace emulator {

// Bits one byte takes on the line: the start bit, the data bits, the parity bit if any and the
// stop bits.
int LineBitsPerByte(uint8_t settings);
// Bytes per second at the settings' baud rate; 0 for a baud code the device does not have.
double LineBytesPerSecond(uint8_t settings);
// "115200-8-none-1"; an unknown baud code is shown as "code11-8-none-1".
QString LineSettingsText(uint8_t settings);
// BAUD-DATA-PARITY-STOP as LineSettingsText writes it (baud 1200 to 115200 of the device's eight
// rates, data 7 or 8, parity none, odd or even, stop 1 or 2); nothing for any other text.
std::optional<uint8_t> ParseLineSettings(const QString& text);

// What a receiver set to `to` reads of bytes sent with `from`, byte `index` of the stream being
// the first of `n`: the bytes as they are when the settings are the same, otherwise every byte
// replaced by another one, the same for the same settings and position in the stream.
void GarbleLine(uint8_t from, uint8_t to, uint64_t index, char* bytes, qsizetype n);

// Lets bytes onto the line at its rate: the allowance grows with the time since the line last
// moved, up to a few hundredths of a second's worth, so an event loop that is late catches up
// without sending a burst.
class LinePacer {
  public:
    // Bytes per second; 0 holds every byte back.
    void SetRate(double bytesPerSecond) { m_rate = bytesPerSecond; }
    // Unpaced: every byte may move at once.
    void SetUnpaced(bool unpaced) { m_unpaced = unpaced; }
    // Bytes that may go on the line now.
    qsizetype Allowance();
    void Spend(qsizetype n) { m_credit -= static_cast<double>(n); }
    // Nothing waits to move: no allowance piles up meanwhile.
    void Rest() { m_running = false; }

  private:
    double m_rate = 0;
    bool m_unpaced = false;
    bool m_running = false;
    double m_credit = 0;
    qint64 m_lastNs = 0;
    QElapsedTimer m_clock;
};

// A pseudo-terminal in raw mode whose slave plays the device on a channel's serial line. The
// emulator keeps the slave open too, so the line stays up while nobody else has it open, and
// links `linkPath` to the slave.
class SerialPty {
  public:
    SerialPty() = default;
    SerialPty(const SerialPty&) = delete;
    SerialPty& operator=(const SerialPty&) = delete;
    // Closes both ends and removes the link while it still points to this slave.
    ~SerialPty();

    // False, with a reason, when no pseudo-terminal can be had or `linkPath` is taken by anything
    // but a link to a pseudo-terminal slave (one left by an earlier run is replaced).
    bool Open(const QString& linkPath, QString* error);
    // Non-blocking.
    int MasterFd() const { return m_master; }
    QString SlavePath() const { return m_slavePath; }
    QString LinkPath() const { return m_linkPath; }

  private:
    int m_master = -1;
    int m_slave = -1;
    QString m_slavePath;
    QString m_linkPath;
};

}  // namespace emulator
