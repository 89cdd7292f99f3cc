// The link's texts in English: the replies' log and status texts, the configuration report and
// the log entry's header, with the arguments in the places the translation gives them.

#include <gtest/gtest.h>

#include <QDateTime>
#include <QTextDocument>
#include <QTextEdit>

#include "link/CommandFrame.h"
#include "link/History.h"
#include "page_fixture.h"
#include "parser_fixture.h"
#include "resources/Language.h"

namespace {

// Constructing the fixture installs English after the PageTest base has been built and before a
// test body can start a page or parse a reply. The language is state shared by the whole process,
// so the destructor puts Chinese back. That body runs before PageTest's own destructor, so the
// base is already torn down in Chinese.
class EnglishLinkTest : public PageTest {
  protected:
    EnglishLinkTest() { InstallUiLanguage(UiLanguage::English); }
    ~EnglishLinkTest() override { InstallUiLanguage(UiLanguage::Chinese); }
};

// A reply frame: start, code, payload length, payload, four closing bytes.
Bytes Reply(uint8_t code, const Bytes& payload) {
    // The length goes out as one byte, so a payload must stay within 255 bytes. Reply(34, {3,
    // 0x27, 0x11}) gives FA FB 22 03, then 03 27 11, then 00 00 FC FD.
    return Cat({{0xFA, 0xFB, code, static_cast<uint8_t>(payload.size())},
                payload,
                {0x00, 0x00, 0xFC, 0xFD}});
}

TEST_F(EnglishLinkTest, RepliesAreLoggedAndStatedInEnglish) {
    struct Case {
        Bytes frame;
        LinkEvent::Type type;
        const char* text;
    };
    // In the replies 34 to 37 the payload starts with the channel, counted from 1. Ports follow
    // with the high byte first: 0x27 0x11 is 0x2711, or 10001. A zero after the channel in reply
    // 36 is expected to read as a refusal, and the zero payloads of 68 and 226 as failures.
    const Case cases[] = {
        {Reply(33, {192, 168, 1, 200, 255, 255, 255, 0, 192, 168, 1, 1}), LinkEvent::Log,
         "The device's IP settings:\r\n\r\n  IP address 192.168.1.200, mask 255.255.255.0, "
         "gateway 192.168.1.1"},
        {Reply(34, {3, 0x27, 0x11}), LinkEvent::Log, "Local port changed to 10001 (Channel 3)"},
        {Reply(35, {1, 0x4E, 0x22}), LinkEvent::Log, "Remote port changed to 20002 (Channel 1)"},
        // 9600 baud, one stop bit, eight data bits, odd parity.
        {Reply(36, {2, 0x64}), LinkEvent::Log,
         "Channel 2: serial settings changed to\r\nbaud rate 9600, data bits 8, stop bits 1, odd "
         "parity"},
        {Reply(36, {5, 0xB7}), LinkEvent::Log,
         "Channel 5: serial settings changed to\r\nbaud rate 57600, data bits 8, stop bits 2, even "
         "parity"},
        {Reply(36, {2, 0x00}), LinkEvent::Log, "Channel 2: serial settings refused"},
        {Reply(37, {8, 10, 0, 0, 9}), LinkEvent::Log,
         "Channel 8: remote IP changed to\r\n\r\n  IP address 10.0.0.9"},
        {Reply(68, {0x45}), LinkEvent::Status, "MAC address changed."},
        {Reply(68, {0x00}), LinkEvent::Status, "Changing the MAC address failed."},
        {Reply(226, {0x00}), LinkEvent::Status, "Device configuration failed."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // A fresh harness for each frame keeps parser state and recorded events of one case out of
        // the next.
        ParserHarness h;
        h.Read(c.frame);
        // A reply may raise events of several types. Only the first one of the wanted type is
        // compared, so the others neither help nor fail the case.
        const auto shown = std::find_if(h.out.events.begin(), h.out.events.end(),
                                        [&](const LinkEvent& e) { return e.type == c.type; });
        // This has to be an ASSERT, because the next check dereferences the iterator.
        ASSERT_NE(shown, h.out.events.end());
        EXPECT_EQ(shown->text.toStdString(), c.text);
    }
}

TEST_F(EnglishLinkTest, AnUnknownCommandCodeIsStatedInEnglish) {
    RecordingOutput out;
    uint8_t buffer[CMD_BUF_SIZE] = {};
    int32_t length = 0;
    QString message;
    EXPECT_FALSE(BuildCommand(99, 0, CommandValues{}, buffer, length, message, out));
    // Exactly one event is allowed for the rejected code, and the check must stop the test before
    // events[0] is read from an empty list.
    ASSERT_EQ(out.events.size(), 1u);
    EXPECT_EQ(out.events[0].text.toStdString(), "Bad command code, code=99.\r\n");
}

TEST_F(EnglishLinkTest, TheHistoryReportIsInEnglish) {
    // Fields not set below are expected to show up as zero in the report, so the test leans on
    // DeviceConfig starting out zeroed.
    DeviceConfig record;
    record.deviceIp = 0x0A000005;
    record.netmask = 0xFF000000;
    record.gateway = 0x0A000001;
    // Index 0 is channel 1 in the report. Work mode 1 reads as TCP client and parity 2 as even,
    // while the zeros left in the other channels read as TCP server and no parity.
    record.localPort[0] = 10001;
    record.workMode[0] = 1;
    record.remoteIp[0] = 0xC0A801DD;
    record.remotePort[0] = 20001;
    record.baudRate[0] = 115200;
    record.dataBits[0] = 7;
    record.stopBits[0] = 2;
    record.parity[0] = 2;
    for (int i = 1; i < CHANNEL_COUNT; ++i) record.baudRate[i] = 9600;
    // The record must be on disk before OnQueryHistory, which reads it back.
    SaveHistory(record);
    // 06:07:09 UTC is 14:07:09 at UTC+8.
    SetUtcClockForTesting([] { return QDateTime(QDate(2026, 3, 5), QTime(6, 7, 9), Qt::UTC); });

    CPages& page = StartPage();
    page.OnQueryHistory();
    page.FlushLogView();  // the entry's frame
    QString expected = QStringLiteral(
        "▲ 14:07:09 Last saved configuration ---------------->\n"
        "\n"
        "The device's IP settings:\n"
        "\n"
        "  IP address 10.0.0.5, mask 255.0.0.0, gateway 10.0.0.1\n"
        "----------------------------------------------\n"
        "Channel 1:\n"
        "  Local port 10001, mode: TCP client\n"
        "  Remote IP 192.168.1.221, remote port 20001\n"
        "  Serial settings: baud rate 115200, data bits 7, stop bits 2, even parity\n");
    // Channels 2 to 8 differ only in their number, matching the indexes 1 to 7 that were given
    // nothing but a baud rate.
    for (int n = 2; n <= 8; ++n) {
        expected += QStringLiteral(
                        "----------------------------------------------\n"
                        "Channel %1:\n"
                        "  Local port 0, mode: TCP server\n"
                        "  Remote IP 0.0.0.0, remote port 0\n"
                        "  Serial settings: baud rate 9600, data bits 0, stop bits 0, no parity\n")
                        .arg(n);
    }
    // The whole document is compared, so a stray entry or blank line fails the test too.
    EXPECT_EQ(page.m_LogView.GetWidget()->document()->toPlainText().toStdString(),
              expected.toStdString());
}

TEST_F(EnglishLinkTest, AReplyEntryHasTheEnglishHeader) {
    CPages& page = StartPage();
    // The header takes its time from m_stReceived, which is filled by hand here because no reply
    // arrives. Single digits must be padded: 9, 5, 3 becomes 09:05:03.
    page.m_stReceived.wHour = 9;
    page.m_stReceived.wMinute = 5;
    page.m_stReceived.wSecond = 3;
    page.ShowLogEntry(QStringLiteral("Local port changed to 10001 (Channel 3)"), false);
    page.FlushLogView();  // the entry's frame
    EXPECT_EQ(page.m_LogView.GetWidget()->document()->toPlainText().toStdString(),
              "▲ 09:05:03 Reply from the device ---------------->\n"
              "Local port changed to 10001 (Channel 3)");
}

}  // namespace
