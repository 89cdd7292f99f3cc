/*
 * Turns raw frames into single lines of text for the log. Both entry points switch on the code at
 * offset 2, take fields at fixed offsets from the payload, which starts at offset 4, and put the
 * code in front. Lengths are not checked, so a frame must be whole and as long as the layout of
 * its code. A code without a case is shown with its length byte only.
 */
#include "emulator/FrameText.h"

#include <QStringList>

#include "emulator/CommandParser.h"
#include "emulator/Replies.h"

namespace emulator {

namespace {

uint8_t At(QByteArrayView f, qsizetype i) {
    // Where char is signed, the byte FA would read as -6 without the cast and spoil the shifts and
    // printed numbers.
    return static_cast<uint8_t>(f[i]);
}

QString Port(QByteArrayView f, qsizetype at) {
    // The high byte comes first: 27 11 in hexadecimal is 39 * 256 + 17 = 10001.
    return QString::number(At(f, at) << 8 | At(f, at + 1));
}

QString Ip(QByteArrayView f, qsizetype at) {
    return QStringLiteral("%1.%2.%3.%4")
        .arg(At(f, at))
        .arg(At(f, at + 1))
        .arg(At(f, at + 2))
        .arg(At(f, at + 3));
}

QString Hex(QByteArrayView f, qsizetype at, qsizetype count) {
    QStringList parts;
    for (qsizetype i = 0; i < count; ++i)
        parts << QStringLiteral("%1").arg(At(f, at + i), 2, 16, QLatin1Char('0')).toUpper();
    return parts.join(u'-');
}

QString Byte(uint8_t b) {
    // Only the digits are put in upper case, so 10 becomes 0x0A with a small x.
    return QStringLiteral("0x") + QString::number(b, 16).rightJustified(2, u'0').toUpper();
}

QString Code(uint8_t code) {
    // Two is the least width, not a limit: 2 becomes 02, while 119 keeps its three digits.
    return QStringLiteral("%1").arg(code, 2, 10, QLatin1Char('0'));
}

QString Addresses(QByteArrayView f) {
    // The three addresses lie one after another, four bytes each, from the start of the payload.
    return QStringLiteral("ip=%1 mask=%2 gw=%3").arg(Ip(f, 4), Ip(f, 8), Ip(f, 12));
}

}  // namespace

QString DescribeCommand(QByteArrayView f) {
    const uint8_t code = At(f, 2);
    QString what;
    switch (code) {
        case CMD_ADDRESSES:
            what = QStringLiteral("ip-settings ") + Addresses(f);
            break;
        case CMD_LOCAL_PORT:
            // In the channel commands the channel number is the first payload byte, at offset 4,
            // and the value follows at offset 5.
            what = QStringLiteral("local-port ch=%1 port=%2").arg(At(f, 4)).arg(Port(f, 5));
            break;
        case CMD_REMOTE_PORT:
            what = QStringLiteral("remote-port ch=%1 port=%2").arg(At(f, 4)).arg(Port(f, 5));
            break;
        case CMD_SERIAL:
            what = QStringLiteral("serial ch=%1 settings=%2").arg(At(f, 4)).arg(Byte(At(f, 5)));
            break;
        case CMD_REMOTE_IP:
            what = QStringLiteral("remote-ip ch=%1 ip=%2").arg(At(f, 4)).arg(Ip(f, 5));
            break;
        case CMD_CONFIRM:
            what = QStringLiteral("confirm");
            break;
        case CMD_QUERY:
            what = QStringLiteral("query");
            break;
        case CMD_QUERY_MAC:
            what = QStringLiteral("query-mac");
            break;
        case CMD_SET_MAC:
            what = QStringLiteral("set-mac mac=") + Hex(f, 4, 6);
            break;
        default:
            what = QStringLiteral("unknown n=%1").arg(At(f, 3));
            break;
    }
    return Code(code) + u' ' + what;
}

QString DescribeReply(QByteArrayView f) {
    const uint8_t code = At(f, 2);
    const uint8_t n = At(f, 3);
    QString what;
    switch (code) {
        case REPLY_ADDRESSES:
            what = Addresses(f);
            break;
        case REPLY_LOCAL_PORT:
        case REPLY_REMOTE_PORT:
            // Both port replies have the same layout; only the code in front tells them apart in
            // the log.
            what = QStringLiteral("ch=%1 port=%2").arg(At(f, 4)).arg(Port(f, 5));
            break;
        case REPLY_SERIAL:
            what = QStringLiteral("ch=%1 settings=%2").arg(At(f, 4)).arg(Byte(At(f, 5)));
            break;
        case REPLY_REMOTE_IP:
            what = QStringLiteral("ch=%1 ip=%2").arg(At(f, 4)).arg(Ip(f, 5));
            break;
        case REPLY_CONFIRMED:
        case REPLY_CONFIG:
            // The length shows which block was sent, 92 for eight channels or 72 for three. The
            // device address comes first in both, so it can be read without knowing which.
            what = QStringLiteral("block n=%1 ip=%2").arg(n).arg(Ip(f, 4));
            break;
        case REPLY_MAC:
            what = QStringLiteral("mac=") + Hex(f, 4, 6);
            break;
        case REPLY_MAC_SET:
            what = QStringLiteral("result=") + Byte(At(f, 4));
            break;
        case REPLY_CHIP_ID:
            what = QStringLiteral("chip-id=") + Hex(f, 4, 12);
            break;
        case REPLY_ACK:
            what = QStringLiteral("ack=") + Byte(At(f, 4));
            break;
        case REPLY_FAILURE:
            // This reply has no payload, so no field may be read here.
            what = QStringLiteral("failure");
            break;
        default:
            what = QStringLiteral("n=%1").arg(n);
            break;
    }
    return Code(code) + u' ' + what;
}

}  // namespace emulator
