/*
 * Models a channel's serial line from its settings byte and provides a pseudo-terminal to stand at
 * its far end. The line functions decode the byte into a frame length, a byte rate and a text
 * form, and one parses that text back. The byte rate is in the unit LinePacer takes: its owner
 * asks for an allowance, spends what it moved and rests the pacer when nothing waits. GarbleLine
 * keeps no state and depends only on both settings and the stream position.
 */
#include "emulator/SerialLine.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <QFile>
#include <QStringList>
#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace emulator {

namespace {

// Index = baud code; 0 where the code is not one of the device's rates.
constexpr std::array<int, 16> kBaudRates = {0,      1200, 2400, 4800, 9600, 19200, 38400, 57600,
                                            115200, 0,    0,    0,    0,    0,     0,     0};
// Indexed by the top two bits of the settings byte, so all four entries are needed.
// ParseLineSettings does not accept "both".
const char* const kParityNames[] = {"none", "odd", "even", "both"};

// The allowance never grows beyond this much of a second's worth of bytes.
constexpr double kMaxCreditSeconds = 0.05;

// The multiplications wrap modulo 2^64, as unsigned arithmetic does. The addition comes first
// because the steps after it would map 0 to 0.
uint64_t Mix(uint64_t x) {
    // splitmix64's finaliser: neighbouring positions give unrelated values.
    x += 0x9E3779B97F4A7C15ull;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
    return x ^ (x >> 31);
}

const char kPtsPrefix[] = "/dev/pts/";

}  // namespace

// 0x24 gives 1 + 8 + 0 + 1 = 10 bits, 0xB4 gives 1 + 8 + 1 + 2 = 12. Any nonzero parity code costs
// one bit.
int LineBitsPerByte(uint8_t settings) {
    const int data = settings & 0x20 ? 8 : 7;
    const int stop = settings & 0x10 ? 2 : 1;
    const int parity = (settings >> 6) != 0 ? 1 : 0;
    return 1 + data + parity + stop;
}

// 0x24 is 9600 baud at 10 bits a byte, so 960 bytes per second. A code without a rate gives 0, at
// which a paced LinePacer lets nothing through.
double LineBytesPerSecond(uint8_t settings) {
    return static_cast<double>(kBaudRates[settings & 0x0F]) / LineBitsPerByte(settings);
}

QString LineSettingsText(uint8_t settings) {
    const int baud = kBaudRates[settings & 0x0F];
    const QString rate =
        baud > 0 ? QString::number(baud) : QStringLiteral("code%1").arg(settings & 0x0F);
    return QStringLiteral("%1-%2-%3-%4")
        .arg(rate)
        .arg(settings & 0x20 ? 8 : 7)
        .arg(QLatin1String(kParityNames[settings >> 6]))
        .arg(settings & 0x10 ? 2 : 1);
}

std::optional<uint8_t> ParseLineSettings(const QString& text) {
    const QStringList parts = text.split(u'-');
    if (parts.size() != 4) return std::nullopt;
    bool ok = false;
    const int baud = parts[0].toInt(&ok);
    const auto code = std::find(kBaudRates.begin(), kBaudRates.end(), baud);
    // The table uses 0 for unused codes, so a baud of 0 would be found at index 0; it has to be
    // refused explicitly.
    if (!ok || baud == 0 || code == kBaudRates.end()) return std::nullopt;
    // The position in the table is the baud code: "9600-8-none-1" finds index 4, and the data flag
    // then makes it 0x24.
    uint8_t settings = static_cast<uint8_t>(code - kBaudRates.begin());
    if (parts[1] == QLatin1String("8")) {
        settings |= 0x20;
    } else if (parts[1] != QLatin1String("7")) {
        return std::nullopt;
    }
    if (parts[2] == QLatin1String("odd")) {
        settings |= 0x40;
    } else if (parts[2] == QLatin1String("even")) {
        settings |= 0x80;
    } else if (parts[2] != QLatin1String("none")) {
        return std::nullopt;
    }
    if (parts[3] == QLatin1String("2")) {
        settings |= 0x10;
    } else if (parts[3] != QLatin1String("1")) {
        return std::nullopt;
    }
    return settings;
}

void GarbleLine(uint8_t from, uint8_t to, uint64_t index, char* bytes, qsizetype n) {
    if (from == to) return;
    // The settings fill the top 16 bits and the position the lower ones, so swapping sender and
    // receiver gives other masks. Since index + i is the place in the stream, cutting the data
    // into different pieces does not change the result.
    const uint64_t pair = static_cast<uint64_t>(from) << 56 | static_cast<uint64_t>(to) << 48;
    for (qsizetype i = 0; i < n; ++i) {
        uint8_t mask = static_cast<uint8_t>(Mix(pair ^ (index + static_cast<uint64_t>(i))));
        if (mask == 0) mask = 0xA5;  // never the byte that was sent
        bytes[i] = static_cast<char>(static_cast<uint8_t>(bytes[i]) ^ mask);
    }
}

// Grants whole bytes from a credit that time fills and Spend drains. Asking does not use the
// credit up, so the caller must Spend what it really moved.
qsizetype LinePacer::Allowance() {
    // Checked before the rate, so an unpaced line moves bytes even with a baud code that has no
    // rate.
    if (m_unpaced) return std::numeric_limits<int>::max();
    if (m_rate <= 0) return 0;
    if (!m_running) {
        // The first byte after a rest goes at once, as a line that was idle sends it.
        m_running = true;
        m_clock.start();
        m_lastNs = 0;
        // Assigned and not added, so credit or debt from before the rest is dropped.
        m_credit = 1;
    } else {
        const qint64 now = m_clock.nsecsElapsed();
        // At 960 bytes per second, 10 ms add 9.6. Nine bytes may go, and once they are spent the
        // 0.6 stays for the next call, so rounding does not slow the line.
        m_credit += static_cast<double>(now - m_lastNs) * m_rate / 1e9;
        m_lastNs = now;
        // At 960 bytes per second the cap is 48 bytes. The floor of 1.0 lets a rate below 20 still
        // collect a whole byte.
        m_credit = std::min(m_credit, std::max(1.0, m_rate * kMaxCreditSeconds));
    }
    return static_cast<qsizetype>(std::floor(std::max(0.0, m_credit)));
}

SerialPty::~SerialPty() {
    // A later run may have pointed the link at its own slave, hence the comparison. It comes
    // before the closes because the slave's name cannot be given to another pseudo-terminal while
    // this one is open.
    if (!m_linkPath.isEmpty() && QFile::symLinkTarget(m_linkPath) == m_slavePath)
        ::unlink(QFile::encodeName(m_linkPath).constData());
    if (m_slave >= 0) ::close(m_slave);
    if (m_master >= 0) ::close(m_master);
}

bool SerialPty::Open(const QString& linkPath, QString* error) {
    const auto fail = [&](const QString& why) {
        if (error) *error = why;
        return false;
    };
    const auto failErrno = [&](const char* what) {
        return fail(QStringLiteral("%1: %2").arg(QLatin1String(what),
                                                 QString::fromLocal8Bit(std::strerror(errno))));
    };
    const QByteArray link = QFile::encodeName(linkPath);
    struct stat st = {};
    // lstat looks at the link itself. A link whose pseudo-terminal is gone dangles, and stat would
    // report nothing there although symlink would still fail on the name.
    if (::lstat(link.constData(), &st) == 0) {
        // Only a link to a pseudo-terminal slave, as an earlier run leaves behind, is ours to
        // replace; anything else at that name belongs to someone else.
        char target[256] = {};
        // readlink adds no terminator; the zeroed buffer and the byte held back provide it.
        const ssize_t n =
            S_ISLNK(st.st_mode) ? ::readlink(link.constData(), target, sizeof target - 1) : -1;
        if (n < 0 || std::strncmp(target, kPtsPrefix, sizeof kPtsPrefix - 1) != 0)
            return fail(QStringLiteral("%1 exists and is not a link to a pseudo-terminal; not "
                                       "replacing it")
                            .arg(linkPath));
        if (::unlink(link.constData()) != 0) return failErrno("cannot replace the old link");
    }
    // O_NOCTTY keeps the terminal from becoming the process's controlling terminal.
    m_master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (m_master < 0) return failErrno("no pseudo-terminal");
    char name[128] = {};
    if (::grantpt(m_master) != 0 || ::unlockpt(m_master) != 0 ||
        ::ptsname_r(m_master, name, sizeof name) != 0)
        return failErrno("cannot set up the pseudo-terminal");
    m_slavePath = QFile::decodeName(name);
    m_slave = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (m_slave < 0) return failErrno("cannot open the pseudo-terminal");
    termios raw = {};
    if (::tcgetattr(m_slave, &raw) == 0) {
        // Bytes pass as they are: no echo, no line editing, no translation of line ends.
        ::cfmakeraw(&raw);
        ::tcsetattr(m_slave, TCSANOW, &raw);
    }
    ::fcntl(m_master, F_SETFL, ::fcntl(m_master, F_GETFL) | O_NONBLOCK);
    // Done last, so the name appears only once both ends are open. symlink fails if something has
    // taken the name meanwhile, and m_linkPath is set only after success, so the destructor never
    // removes a link this object did not make.
    if (::symlink(name, link.constData()) != 0) return failErrno("cannot link the pseudo-terminal");
    m_linkPath = linkPath;
    return true;
}

}  // namespace emulator
