/*
 * Turns the emulated device's configuration into a line-oriented text and back, and keeps that
 * text in a file. Saving renders the whole state and hands it to files::WriteFile; loading reads a
 * bounded file and parses it line by line, with one small parser per notation (dotted quad, dashed
 * hex, number, mode). A parser that refuses its input leaves its output alone, and channel lines
 * and whole texts are parsed into copies, so the caller's state changes only when everything was
 * accepted. Keys absent from the text keep the values the state came in with.
 */
#include "emulator/EmulatorState.h"

#include <QStringList>

#include "files/Files.h"

namespace {

// The parts are not masked, so each must be 0 to 255. Quad(192, 168, 1, 200) gives 0xC0A801C8;
// unsigned parameters keep the shift by 24 out of the sign bit.
constexpr uint32_t Quad(uint32_t a, uint32_t b, uint32_t c, uint32_t d) {
    return a << 24 | b << 16 | c << 8 | d;
}

QString QuadText(uint32_t v) {
    return QStringLiteral("%1.%2.%3.%4")
        .arg(v >> 24)
        .arg((v >> 16) & 0xFF)
        .arg((v >> 8) & 0xFF)
        .arg(v & 0xFF);
}

bool ParseQuad(const QString& text, uint32_t& out) {
    const QStringList parts = text.split(u'.');
    if (parts.size() != 4) return false;
    uint32_t v = 0;
    for (const QString& part : parts) {
        bool ok = false;
        const uint octet = part.toUInt(&ok, 10);
        // Base 10 is explicit, so "010" is ten and not octal. The length limit also refuses
        // zero-padded parts such as "0001".
        if (!ok || octet > 255 || part.isEmpty() || part.size() > 3) return false;
        v = v << 8 | octet;
    }
    out = v;
    return true;
}

template <std::size_t N>
QString HexBytes(const std::array<uint8_t, N>& bytes) {
    QStringList parts;
    // Padding to two digits matters: ParseHexBytes refuses a part of any other length, so 4 has to
    // be written as "04".
    for (uint8_t b : bytes) parts << QStringLiteral("%1").arg(b, 2, 16, QLatin1Char('0')).toUpper();
    return parts.join(u'-');
}

// N comes from the array to fill, so the same code demands six parts for a MAC and twelve for a
// chip id. Digits may be in either case.
template <std::size_t N>
bool ParseHexBytes(const QString& text, std::array<uint8_t, N>& out) {
    const QStringList parts = text.split(u'-');
    if (parts.size() != static_cast<qsizetype>(N)) return false;
    std::array<uint8_t, N> bytes{};
    for (std::size_t i = 0; i < N; ++i) {
        bool ok = false;
        const uint v = parts[static_cast<qsizetype>(i)].toUInt(&ok, 16);
        if (!ok || parts[static_cast<qsizetype>(i)].size() != 2) return false;
        bytes[i] = static_cast<uint8_t>(v);
    }
    out = bytes;
    return true;
}

// Accepts decimal or 0x-prefixed hexadecimal, so "36" and "0x24" are the same value. Text too
// large for a uint fails in toUInt, before the comparison with maxValue.
bool ParseNumber(const QString& text, uint maxValue, uint& out) {
    bool ok = false;
    const uint v = text.startsWith(QLatin1String("0x"), Qt::CaseInsensitive)
                       ? text.mid(2).toUInt(&ok, 16)
                       : text.toUInt(&ok, 10);
    if (!ok || v > maxValue) return false;
    out = v;
    return true;
}

// Values other than 0 and 1 are written as plain numbers, which ParseMode reads back, so an
// unusual mode byte survives saving and loading.
QString ModeText(uint8_t mode) {
    if (mode == 0) return QStringLiteral("server");
    if (mode == 1) return QStringLiteral("client");
    return QString::number(mode);
}

bool ParseMode(const QString& text, uint8_t& out) {
    if (text == QLatin1String("server")) {
        out = 0;
        return true;
    }
    if (text == QLatin1String("client")) {
        out = 1;
        return true;
    }
    uint v = 0;
    if (!ParseNumber(text, 255, v)) return false;
    out = static_cast<uint8_t>(v);
    return true;
}

// An unknown key and a known key with a bad number both end at the last return, so the caller
// reports them alike. The range given to ParseNumber is what keeps the narrowing casts from losing
// bits.
bool ParseChannelField(const QString& key, const QString& value, EmulatorChannel& ch) {
    uint v = 0;
    if (key == QLatin1String("mode")) return ParseMode(value, ch.workMode);
    if (key == QLatin1String("remote-ip")) return ParseQuad(value, ch.remoteIp);
    if (key == QLatin1String("local-port") && ParseNumber(value, 0xFFFF, v)) {
        ch.localPort = static_cast<uint16_t>(v);
        return true;
    }
    if (key == QLatin1String("remote-port") && ParseNumber(value, 0xFFFF, v)) {
        ch.remotePort = static_cast<uint16_t>(v);
        return true;
    }
    if (key == QLatin1String("serial") && ParseNumber(value, 0xFF, v)) {
        ch.serial = static_cast<uint8_t>(v);
        return true;
    }
    return false;
}

bool ParseChannelLine(const QStringList& words, EmulatorState& state, QString& why) {
    uint number = 0;
    // Zero needs its own check because ParseNumber only bounds the value from above, and number -
    // 1 is used as an index below.
    if (words.size() < 2 || !ParseNumber(words[1], EMULATOR_CHANNELS, number) || number == 0) {
        why = QStringLiteral("channel number must be 1 to 8");
        return false;
    }
    // Starts from the channel's present values, so "channel 3 local-port=4000" changes that port
    // and nothing else. Working on a copy keeps a line that fails halfway from leaving some of its
    // fields behind.
    EmulatorChannel ch = state.channels[number - 1];
    for (qsizetype i = 2; i < words.size(); ++i) {
        const qsizetype eq = words[i].indexOf(u'=');
        // eq is -1 without an equals sign and 0 with an empty key; both are refused. Only the
        // first equals sign separates key from value.
        if (eq <= 0 || !ParseChannelField(words[i].left(eq), words[i].mid(eq + 1), ch)) {
            why = QStringLiteral("bad channel field '%1'").arg(words[i]);
            return false;
        }
    }
    state.channels[number - 1] = ch;
    return true;
}

}  // namespace

EmulatorState EmulatorState::Factory() {
    EmulatorState s;
    s.ip = Quad(192, 168, 1, 200);
    s.mask = Quad(255, 255, 255, 0);
    s.gateway = Quad(192, 168, 1, 1);
    s.mac = {0x04, 0xA1, 0xB2, 0xC3, 0xD4, 0xE5};
    s.chipId = {0x51, 0x4C, 0x54, 0x38, 0x43, 0x48, 0x00, 0x01, 0x20, 0x24, 0x06, 0x15};
    // c counts from 0 while channels count from 1: channel 1 is a server with ports 10001 and
    // 20001, channel 8 (c = 7) a client with 10008 and 20008.
    for (int c = 0; c < EMULATOR_CHANNELS; ++c) {
        EmulatorChannel& ch = s.channels[c];
        ch.workMode = c % 2;  // odd channels serve, even channels dial out
        ch.localPort = static_cast<uint16_t>(10001 + c);
        ch.remotePort = static_cast<uint16_t>(20001 + c);
        ch.remoteIp = Quad(192, 168, 1, 222);
        ch.serial = 0x24;  // 9600 baud, 8 data bits, no parity, 1 stop bit
    }
    return s;
}

namespace emulator {

// Whatever is written here must stay readable by StateFromText; a new key or notation needs its
// counterpart there, or saved files will fail to load.
QString StateToText(const EmulatorState& state) {
    QString text = QStringLiteral("# quillet-device state\n");
    text += QStringLiteral("ip %1\n").arg(QuadText(state.ip));
    text += QStringLiteral("mask %1\n").arg(QuadText(state.mask));
    text += QStringLiteral("gateway %1\n").arg(QuadText(state.gateway));
    text += QStringLiteral("mac %1\n").arg(HexBytes(state.mac));
    text += QStringLiteral("chip-id %1\n").arg(HexBytes(state.chipId));
    for (int c = 0; c < EMULATOR_CHANNELS; ++c) {
        const EmulatorChannel& ch = state.channels[c];
        text += QStringLiteral(
                    "channel %1 mode=%2 local-port=%3 remote-port=%4 remote-ip=%5 "
                    "serial=0x%6\n")
                    .arg(c + 1)
                    .arg(ModeText(ch.workMode))
                    .arg(ch.localPort)
                    .arg(ch.remotePort)
                    .arg(QuadText(ch.remoteIp))
                    .arg(ch.serial, 2, 16, QLatin1Char('0'));
    }
    return text;
}

bool StateFromText(const QString& text, EmulatorState& state, QString* error) {
    EmulatorState parsed = state;
    const QStringList lines = text.split(u'\n');
    // Blank lines stay in the list, so n + 1 in an error message is the line number an editor
    // shows.
    for (qsizetype n = 0; n < lines.size(); ++n) {
        const QString line = lines[n].trimmed();
        if (line.isEmpty() || line.startsWith(u'#')) continue;
        const QStringList words = line.split(u' ', Qt::SkipEmptyParts);
        const QString& key = words[0];
        const QString value = words.size() == 2 ? words[1] : QString();
        QString why;
        bool ok = true;
        if (key == QLatin1String("channel")) {
            ok = ParseChannelLine(words, parsed, why);
        } else if (key == QLatin1String("ip")) {
            ok = ParseQuad(value, parsed.ip);
        } else if (key == QLatin1String("mask")) {
            ok = ParseQuad(value, parsed.mask);
        } else if (key == QLatin1String("gateway")) {
            ok = ParseQuad(value, parsed.gateway);
        } else if (key == QLatin1String("mac")) {
            ok = ParseHexBytes(value, parsed.mac);
        } else if (key == QLatin1String("chip-id")) {
            ok = ParseHexBytes(value, parsed.chipId);
        } else {
            ok = false;
            why = QStringLiteral("unknown key '%1'").arg(key);
        }
        if (!ok) {
            if (error) {
                // Only channel lines and unknown keys bring a reason of their own; the other
                // parsers just return false.
                if (why.isEmpty()) why = QStringLiteral("bad value for '%1'").arg(key);
                *error = QStringLiteral("line %1: %2").arg(n + 1).arg(why);
            }
            return false;
        }
    }
    state = parsed;
    return true;
}

bool LoadStateFile(const QString& path, EmulatorState& state, bool* existed, QString* error) {
    // Set before reading, so it stays true when the file is there but unreadable or malformed;
    // only a Missing status clears it.
    if (existed) *existed = true;
    // A state file is a dozen short lines; anything far larger is not one, however it grows.
    // A link in its place is not followed: a confirm would not write through it either.
    files::ReadOptions options;
    options.limit = 64 * 1024;
    options.followLinks = false;
    const files::ReadResult read = files::ReadFile(path, options);
    // Holds the read error at first. StateFromText runs only after a good read and then replaces
    // it with the parse error, so the message names the step that failed.
    QString why = read.reason;
    if (read.status == files::ReadStatus::Missing) {
        if (existed) *existed = false;
        return true;
    }
    if (read.ok() && StateFromText(QString::fromUtf8(read.bytes), state, &why)) return true;
    if (error) *error = QStringLiteral("%1: %2").arg(path, why);
    return false;
}

bool SaveStateFile(const QString& path, const EmulatorState& state, QString* error) {
    QString why;
    if (files::WriteFile(path, StateToText(state).toUtf8(), &why)) return true;
    if (error) *error = QStringLiteral("%1: %2").arg(path, why);
    return false;
}

}  // namespace emulator
