#include <gtest/gtest.h>

#include <random>

#include "parser_fixture.h"
#include "support/device_config_printer.h"

namespace {

// Replies as the device sends them. Trailers are never examined, so some carry odd bytes.
const Bytes kLocalPort1 = BytesFromHex("FA FB 22 03 01 27 11 00 00 FC FD");
const Bytes kRemotePort5 = BytesFromHex("FA FB 23 03 05 00 50 AA BB CC DD");
// 0xA8 is 0x80 + 0x20 + 8: even parity in the top two bits, 8 data bits from bit 5, 1 stop bit
// because bit 4 is clear, and baud code 8 for 115200 in the low four.
const Bytes kSerial2 = BytesFromHex("FA FB 24 02 02 A8 00 00 FC FD");
const Bytes kRemoteIp8 = BytesFromHex("FA FB 25 05 08 0A 00 00 07 00 00 FC FD");
const Bytes kDeviceIp = BytesFromHex("FA FB 21 0C C0 A8 01 C8 FF FF FF 00 C0 A8 01 01 00 00 FC FD");
const Bytes kMac = BytesFromHex("FA FB 42 06 50 6B 02 0D A1 F3 00 00 FC FD");
// The data byte 0x45 reports success; the 0x46 of kSetMacBad is read as failure.
const Bytes kSetMacOk = BytesFromHex("FA FB 44 01 45 00 00 FC FD");
const Bytes kSetMacBad = BytesFromHex("FA FB 44 01 46 00 00 FC FD");
const Bytes kChipId = BytesFromHex("FA FB 77 0C 01 02 03 04 05 06 07 08 09 0A 0B EC 00 00 FC FD");
const Bytes kAck = BytesFromHex("FA FB 79 01 00 00 00 FC FD");
// 0x37 stands where other replies have their length, but the frame is over after these eight
// bytes.
const Bytes kFailure = BytesFromHex("FA FB E2 37 00 00 FC FD");

const char* const kLocalPort1Text = "本地端口修改为10001(网络端口1)";
const char* const kRemotePort5Text = "远端端口修改为80(网络端口5)";
const char* const kSerial2Text = "网络端口2参数修改为\r\n波特率115200，数据位8，停止位1，偶校验";
const char* const kRemoteIp8Text = "网络端口8的远端IP地址修改为：\r\n\r\n  IP(10.0.0.7)";
const char* const kDeviceIpText =
    "设备的IP设置如下：\r\n\r\n  IP(192.168.1.200) Mask(255.255.255.0) Gate(192.168.1.1)";

// The device sends numbers high byte first: 4001 is 0x0FA1 and becomes 0F A1.
void Put16(Bytes& f, size_t at, uint16_t v) {
    f[at] = v >> 8;
    f[at + 1] = v & 0xFF;
}
void Put32(Bytes& f, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) f[at + i] = (v >> (24 - 8 * i)) & 0xFF;
}

// Eight-channel block (length 92): offsets as the device lays them out.
Bytes FullBlock(uint8_t code) {
    // 4 bytes of head, 92 of data and 4 of trailer make 100. The trailer stays 0x5A.
    Bytes f(100, 0x5A);
    f[0] = 0xFA, f[1] = 0xFB, f[2] = code, f[3] = 92;
    Put32(f, 4, 0x0A010203);   // 10.1.2.3
    Put32(f, 8, 0xFFFF0000);   // 255.255.0.0
    Put32(f, 12, 0x0A010001);  // 10.1.0.1
    // One byte per channel, split as in kSerial2. The low four bits of channels 2 and 6 are 0 and
    // 15, which name no baud rate and make the whole byte invalid; 0xC4 of channel 5 carries
    // parity 3 and is still accepted.
    const uint8_t settings[8] = {0x24, 0x00, 0x51, 0xA8, 0xC4, 0x3F, 0x08, 0x77};
    // 255 and 2 are stored as they come, not reduced to 0 or 1.
    const uint8_t modes[8] = {0, 1, 0, 255, 0, 2, 0, 1};
    for (int c = 1; c <= 8; ++c) {
        Put16(f, 16 + 2 * (c - 1), 4000 + c);
        Put16(f, 32 + 2 * (c - 1), 5000 + c);
        f[48 + (c - 1)] = settings[c - 1];
        Put32(f, 56 + 4 * (c - 1), 0xC0A8070A + c);  // 192.168.7.(10 + c)
        f[88 + (c - 1)] = modes[c - 1];
    }
    return f;
}

// Three-channel block (length 72); bytes it does not define stay filler.
Bytes ShortBlock(uint8_t code) {
    // 4 + 72 + 4 bytes. The remote ports start at 28 and the remote addresses at 46, not at 32 and
    // 56, so reading this with the layout of FullBlock would give wrong values.
    Bytes f(80, 0x5A);
    f[0] = 0xFA, f[1] = 0xFB, f[2] = code, f[3] = 72;
    Put32(f, 4, 0xAC100009);   // 172.16.0.9
    Put32(f, 8, 0xFFFFFF00);   // 255.255.255.0
    Put32(f, 12, 0xAC100001);  // 172.16.0.1
    for (int c = 1; c <= 3; ++c) {
        Put16(f, 16 + 2 * (c - 1), 6000 + c);
        Put16(f, 28 + 2 * (c - 1), 7000 + c);
        Put32(f, 46 + 4 * (c - 1), 0xAC100100 + c);  // 172.16.1.c
    }
    // One mode byte serves the three channels: AfterShortBlock expects 1 in each of them, although
    // the bytes next to this one are 0x5A.
    f[70] = 1;
    return f;
}

void SetSerial(DeviceConfig& c, int ch, int baud, int data, int parity, int stop) {
    c.baudRate[ch - 1] = baud;
    c.dataBits[ch - 1] = data;
    c.parity[ch - 1] = parity;
    c.stopBits[ch - 1] = stop;
}

// The live record after kLocalPort1, kSerial2 and FullBlock, written out field by field.
DeviceConfig AfterFullBlock() {
    // Of the two single replies only kSerial2 leaves a trace: the port 10001 from kLocalPort1 is
    // overwritten by the block's 4001.
    DeviceConfig c;
    c.deviceIp = 0x0A010203;
    c.netmask = 0xFFFF0000;
    c.gateway = 0x0A010001;
    const uint32_t modes[8] = {0, 1, 0, 255, 0, 2, 0, 1};
    for (int ch = 1; ch <= 8; ++ch) {
        c.localPort[ch - 1] = 4000 + ch;
        c.remotePort[ch - 1] = 5000 + ch;
        c.remoteIp[ch - 1] = 0xC0A8070A + ch;
        c.workMode[ch - 1] = modes[ch - 1];
    }
    SetSerial(c, 1, 9600, 8, 0, 1);
    SetSerial(c, 2, 115200, 8, 2, 1);  // invalid byte in the block: kSerial2's values stay
    SetSerial(c, 3, 1200, 7, 1, 2);
    SetSerial(c, 4, 115200, 8, 2, 1);
    SetSerial(c, 5, 9600, 7, 3, 1);
    // channel 6: invalid byte, never set
    SetSerial(c, 7, 115200, 7, 0, 1);
    SetSerial(c, 8, 57600, 8, 1, 2);
    return c;
}

// ... then kRemoteIp8 and ShortBlock.
DeviceConfig AfterShortBlock() {
    DeviceConfig c = AfterFullBlock();
    // ShortBlock stops at channel 3, so the address from kRemoteIp8 survives in channel 8. The
    // serial fields stay as well, as this block has none.
    c.remoteIp[7] = 0x0A000007;
    c.deviceIp = 0xAC100009;
    c.netmask = 0xFFFFFF00;
    c.gateway = 0xAC100001;
    for (int ch = 1; ch <= 3; ++ch) {
        c.localPort[ch - 1] = 6000 + ch;
        c.remotePort[ch - 1] = 7000 + ch;
        c.remoteIp[ch - 1] = 0xAC100100 + ch;
        c.workMode[ch - 1] = 1;
    }
    return c;
}

// A piece of a stream and what it gives once its last byte has been read.
struct Piece {
    Bytes bytes;
    std::vector<LinkEvent> events;
};

// Garbage of every kind between the replies.
std::vector<Piece> MixedPieces() {
    const Bytes noise = BytesFromHex("00 11 FA 22");        // an FA without its FB
    const Bytes unknownCode = BytesFromHex("FA FB 99 01");  // not a reply code
    const Bytes badLength = BytesFromHex("FA FB 22 05");    // reply 34 with a wrong length
    // kMac comes before ShortBlock in the list below, so the record has the MAC by then;
    // kRemotePort5 comes after it, so channel 5 still shows port 5005 in this report.
    DeviceConfig afterShortBlock = AfterShortBlock();
    const uint8_t mac[6] = {0x50, 0x6B, 0x02, 0x0D, 0xA1, 0xF3};
    std::memcpy(afterShortBlock.mac, mac, 6);
    // FullBlock has to follow kSerial2, whose values its report shows for channel 2. badLength
    // stands right before the block, so the search must resume close enough behind the bad head to
    // find the block's FA FB.
    return {
        {noise, {}},
        {kLocalPort1, {NoticeEvent(NOTICE_LOCAL_PORT, 1), LogEvent(kLocalPort1Text)}},
        {unknownCode, {}},
        {kSerial2, {NoticeEvent(NOTICE_SERIAL, 2), LogEvent(kSerial2Text)}},
        {badLength, {}},
        {FullBlock(50), {LogEvent(ConfigReportText(AfterFullBlock()))}},
        {kAck, {}},
        {kMac, {MacEvent("50-6B-02-0D-A1-F3")}},
        {kFailure, {StatusEvent("设备配置失败！")}},
        {kRemoteIp8, {NoticeEvent(NOTICE_REMOTE_IP, 8), LogEvent(kRemoteIp8Text)}},
        {ShortBlock(49), {LogEvent(ConfigReportText(afterShortBlock))}},
        {kRemotePort5, {NoticeEvent(NOTICE_REMOTE_PORT, 5), LogEvent(kRemotePort5Text)}},
    };
}

Bytes StreamOf(const std::vector<Piece>& pieces) {
    Bytes all;
    for (const Piece& p : pieces) all.insert(all.end(), p.bytes.begin(), p.bytes.end());
    return all;
}

// What the output gets when the pieces are read in reads of `sizes`: for each read, the notices
// of the pieces that end in it, in order, then the last MAC text, status text and log entry
// among them.
std::vector<LinkEvent> ShownPerRead(const std::vector<Piece>& pieces,
                                    const std::vector<size_t>& sizes) {
    std::vector<LinkEvent> shown;
    size_t readEnd = 0;
    size_t pieceEnd = 0;
    auto piece = pieces.begin();
    for (size_t size : sizes) {
        readEnd += size;
        std::vector<LinkEvent> last[3];  // MAC, status, log: at most one each
        // A piece that ends exactly with the read still belongs to it. With reads of 200 and 68
        // over the 268 bytes of MixedPieces, ShortBlock takes bytes 177 to 256 and so counts for
        // the second read.
        for (; piece != pieces.end() && pieceEnd + piece->bytes.size() <= readEnd; ++piece) {
            pieceEnd += piece->bytes.size();
            for (const LinkEvent& e : piece->events) {
                if (e.type == LinkEvent::Notice)
                    shown.push_back(e);
                else
                    last[e.type == LinkEvent::Mac ? 0 : e.type == LinkEvent::Status ? 1 : 2] = {e};
            }
        }
        for (const auto& kind : last) shown.insert(shown.end(), kind.begin(), kind.end());
    }
    return shown;
}

// Reads of `sizes`, the last one taking what is left of `stream`.
std::vector<size_t> ReadSizes(const Bytes& stream, std::vector<size_t> sizes) {
    // The given sizes must not add up to more than the stream, here as in ReadInChunks.
    size_t taken = 0;
    for (size_t n : sizes) taken += n;
    if (taken < stream.size()) sizes.push_back(stream.size() - taken);
    return sizes;
}

DeviceConfig MixedStreamRecord() {
    DeviceConfig c = AfterShortBlock();
    // kRemotePort5 is the last piece, so its port replaces the 5005 from FullBlock.
    c.remotePort[4] = 80;
    const uint8_t mac[6] = {0x50, 0x6B, 0x02, 0x0D, 0xA1, 0xF3};
    std::memcpy(c.mac, mac, 6);
    return c;
}

void ReadMixedStreamAndCheck(const std::vector<size_t>& sizes) {
    const auto pieces = MixedPieces();
    const Bytes s = StreamOf(pieces);
    ParserHarness h;
    h.ReadInChunks(s, sizes);
    EXPECT_EQ(h.out.events, ShownPerRead(pieces, ReadSizes(s, sizes)));
    EXPECT_EQ(h.live, MixedStreamRecord()) << ConfigReportText(h.live).toStdString();
    EXPECT_EQ(h.assembler.m_nHeld, 0);
    // Holds for any cuts, because the last read is the one that completes kRemotePort5.
    EXPECT_EQ(h.message, kRemotePort5Text);
}

TEST(ReplyStream, WholeStreamInReadsOfAtMost200) {
    const Bytes s = StreamOf(MixedPieces());
    // The single size 200 needs a stream of more than one read and no more than two. With 268
    // bytes the first read ends 23 bytes into ShortBlock.
    ASSERT_GT(s.size(), 200u);
    ASSERT_LE(s.size(), 400u);
    ReadMixedStreamAndCheck({200});
}

TEST(ReplyStream, OneByteAtATimeShowsEveryFrame) {
    const auto pieces = MixedPieces();
    const Bytes s = StreamOf(pieces);
    ParserHarness h;
    // A read of one byte completes at most one frame, so no entry is replaced by a later one and
    // the events simply add up.
    h.ReadInChunks(s, std::vector<size_t>(s.size(), 1));
    std::vector<LinkEvent> every;
    for (const Piece& p : pieces) every.insert(every.end(), p.events.begin(), p.events.end());
    EXPECT_EQ(h.out.events, every);
    EXPECT_EQ(h.live, MixedStreamRecord());
}

TEST(ReplyStream, EveryCutIntoThreeReads) {
    const Bytes s = StreamOf(MixedPieces());
    for (size_t a = 1; a < s.size(); ++a) {
        // b starts at a, which makes the middle read empty: a count of 0 must give no output.
        // Steps of 7 keep the number of runs down.
        for (size_t b = a; b < s.size(); b += 7) {
            // No read may exceed the 200 bytes of the receive area.
            if (a > 200 || b - a > 200 || s.size() - b > 200) continue;
            SCOPED_TRACE(testing::Message() << "cuts at " << a << " and " << b);
            ReadMixedStreamAndCheck({a, b - a});
            if (testing::Test::HasFailure()) return;
        }
    }
}

TEST(ReplyStream, RandomChunksOverALongStream) {
    std::vector<Piece> pieces;
    for (int i = 0; i < 30; ++i) {
        const auto once = MixedPieces();
        // The stream can be repeated because FullBlock resets what later pieces changed in the
        // reported fields, for example channel 5's remote port from 80 back to 5005, so each
        // repetition gives the same texts.
        pieces.insert(pieces.end(), once.begin(), once.end());
    }
    const Bytes s = StreamOf(pieces);
    // The fixed seed repeats the same sizes from run to run with one standard library;
    // uniform_int_distribution may give others with another.
    std::mt19937 rng(20240617);
    std::uniform_int_distribution<size_t> size(1, 200);
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE(round);
        std::vector<size_t> sizes;
        for (size_t left = s.size(); left > 0;) {
            const size_t n = std::min(left, size(rng));
            sizes.push_back(n);
            left -= n;
        }
        ParserHarness h;
        h.ReadInChunks(s, sizes);
        EXPECT_EQ(h.out.events, ShownPerRead(pieces, sizes));
        EXPECT_EQ(h.live, MixedStreamRecord());
        EXPECT_EQ(h.assembler.m_nHeld, 0);
    }
}

// Single replies: what each one does to the record and which texts it gives, in order.
struct ReplyCase {
    const char* name;
    Bytes bytes;
    std::vector<LinkEvent> events;
};

TEST(ReplyDecoding, EachCodeOnItsOwn) {
    // Three rules show in the rows. A setting without a valid baud rate is reported with its
    // channel number, even for channel 9. A well-formed reply for a channel outside 1 to 8 gives
    // no notice but still logs the current message: empty when the pass has none yet, the device
    // IP text after kDeviceIp. A wrong length or a stray FA only moves the search on, so the frame
    // behind it is found.
    const ReplyCase cases[] = {
        {"33 device IP", kDeviceIp, {LogEvent(kDeviceIpText)}},
        {"34 local port",
         kLocalPort1,
         {NoticeEvent(NOTICE_LOCAL_PORT, 1), LogEvent(kLocalPort1Text)}},
        {"35 remote port",
         kRemotePort5,
         {NoticeEvent(NOTICE_REMOTE_PORT, 5), LogEvent(kRemotePort5Text)}},
        {"36 serial", kSerial2, {NoticeEvent(NOTICE_SERIAL, 2), LogEvent(kSerial2Text)}},
        {"36 parity 3",
         BytesFromHex("FA FB 24 02 02 C4 00 00 FC FD"),
         {NoticeEvent(NOTICE_SERIAL, 2),
          LogEvent("网络端口2参数修改为\r\n波特率9600，数据位7，停止位1，")}},
        {"36 invalid baud",
         BytesFromHex("FA FB 24 02 04 00 00 00 FC FD"),
         {LogEvent("网络端口4参数配置出错")}},
        {"36 invalid baud, channel 9",
         BytesFromHex("FA FB 24 02 09 39 00 00 FC FD"),
         {LogEvent("网络端口9参数配置出错")}},
        {"36 valid baud, channel 0", BytesFromHex("FA FB 24 02 00 24 00 00 FC FD"), {LogEvent("")}},
        {"37 remote IP", kRemoteIp8, {NoticeEvent(NOTICE_REMOTE_IP, 8), LogEvent(kRemoteIp8Text)}},
        {"34 channel 9", BytesFromHex("FA FB 22 03 09 27 11 00 00 FC FD"), {LogEvent("")}},
        {"35 channel 0", BytesFromHex("FA FB 23 03 00 27 11 00 00 FC FD"), {LogEvent("")}},
        {"37 channel 200", BytesFromHex("FA FB 25 05 C8 0A 00 00 07 00 00 FC FD"), {LogEvent("")}},
        {"66 MAC", kMac, {MacEvent("50-6B-02-0D-A1-F3")}},
        {"68 success", kSetMacOk, {StatusEvent("MAC地址修改成功")}},
        {"68 failure", kSetMacBad, {StatusEvent("MAC地址修改失败")}},
        {"119 chip id", kChipId, {LogEvent("CPU ID: 0X 01 02 03 04 05 06 07 08 09 0A 0B EC")}},
        {"121 acknowledgement", kAck, {}},
        {"226 failure notice", kFailure, {StatusEvent("设备配置失败！")}},
        {"34 then 35 in one read: both notices, the last entry",
         Cat({kLocalPort1, kRemotePort5}),
         {NoticeEvent(NOTICE_LOCAL_PORT, 1), NoticeEvent(NOTICE_REMOTE_PORT, 5),
          LogEvent(kRemotePort5Text)}},
        {"33 then 34 for channel 9: the message carries over within a pass",
         Cat({kDeviceIp, BytesFromHex("FA FB 22 03 09 27 11 00 00 FC FD")}),
         {LogEvent(kDeviceIpText)}},
        {"every output twice in one read: the last of each",
         Cat({kMac, kSetMacOk, kLocalPort1, kFailure,
              BytesFromHex("FA FB 42 06 00 11 22 33 44 55 00 00 FC FD"), kSerial2, kSetMacBad}),
         {NoticeEvent(NOTICE_LOCAL_PORT, 1), NoticeEvent(NOTICE_SERIAL, 2),
          MacEvent("00-11-22-33-44-55"), StatusEvent("MAC地址修改失败"), LogEvent(kSerial2Text)}},
        {"garbage then a frame",
         Cat({BytesFromHex("01 02 FB FA 00 FA FA"), kLocalPort1}),
         {NoticeEvent(NOTICE_LOCAL_PORT, 1), LogEvent(kLocalPort1Text)}},
        {"bad length byte then a frame",
         Cat({BytesFromHex("FA FB 22 05"), kLocalPort1}),
         {NoticeEvent(NOTICE_LOCAL_PORT, 1), LogEvent(kLocalPort1Text)}},
        {"block with a bad length byte is passed over",
         Cat({BytesFromHex("FA FB 32 5B"), Bytes(76, 0), kLocalPort1}),
         {NoticeEvent(NOTICE_LOCAL_PORT, 1), LogEvent(kLocalPort1Text)}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ParserHarness h;
        h.Read(c.bytes);
        EXPECT_EQ(h.out.events, c.events);
        // Each row ends with the last byte of a frame, so nothing may be left waiting.
        EXPECT_EQ(h.assembler.m_nHeld, 0);
    }
}

TEST(ReplyDecoding, MessageTextHoldsTheLastPassesLastMessage) {
    struct Case {
        const char* name;
        Bytes bytes;
        const char* message;
    };
    // A pass starts by clearing the message, as the MAC row shows; reports and acknowledgements
    // leave it alone, so the first row keeps the port text.
    const Case cases[] = {
        {"a report after a message", Cat({kLocalPort1, FullBlock(50), kAck}), kLocalPort1Text},
        {"messages only", Cat({kDeviceIp, kRemoteIp8}), kRemoteIp8Text},
        {"no message in the pass", Cat({kMac, kSetMacOk, FullBlock(50)}), ""},
        {"invalid channel after a message",
         Cat({kDeviceIp, BytesFromHex("FA FB 22 03 09 27 11 00 00 FC FD")}), kDeviceIpText},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ParserHarness h;
        h.message = "from before";
        h.Read(c.bytes);
        EXPECT_EQ(h.message, QString::fromUtf8(c.message));
    }
}

TEST(ReplyDecoding, ReportAfterMessagesIsTheEntryOfTheRead) {
    ParserHarness h;
    // kMac is last in the stream, but its text comes before the log entry. The report replaces the
    // log entries of both replies ahead of it.
    h.Read(Cat({kLocalPort1, kSerial2, FullBlock(50), kMac}));
    EXPECT_EQ(h.out.events,
              (std::vector<LinkEvent>{NoticeEvent(NOTICE_LOCAL_PORT, 1),
                                      NoticeEvent(NOTICE_SERIAL, 2), MacEvent("50-6B-02-0D-A1-F3"),
                                      LogEvent(ConfigReportText(AfterFullBlock()))}));
}

TEST(ReplyDecoding, RecordUpdates) {
    ParserHarness h;
    h.Read(Cat({kDeviceIp, kLocalPort1, kRemotePort5, kSerial2, kRemoteIp8, kMac}));
    DeviceConfig expected;
    expected.deviceIp = 0xC0A801C8;
    expected.netmask = 0xFFFFFF00;
    expected.gateway = 0xC0A80101;
    expected.localPort[0] = 10001;
    expected.remotePort[4] = 80;
    SetSerial(expected, 2, 115200, 8, 2, 1);
    expected.remoteIp[7] = 0x0A000007;
    const uint8_t mac[6] = {0x50, 0x6B, 0x02, 0x0D, 0xA1, 0xF3};
    std::memcpy(expected.mac, mac, 6);
    EXPECT_EQ(h.live, expected);
}

TEST(ReplyDecoding, RejectedSettingsAndChannelsChangeNothing) {
    ParserHarness h;
    // The first reply has baud code 0; the others name channel 9 or 0, which would index outside
    // the eight entries.
    h.Read(Cat({BytesFromHex("FA FB 24 02 04 00 00 00 FC FD"),
                BytesFromHex("FA FB 24 02 09 24 00 00 FC FD"),
                BytesFromHex("FA FB 22 03 09 27 11 00 00 FC FD"),
                BytesFromHex("FA FB 23 03 00 27 11 00 00 FC FD"),
                BytesFromHex("FA FB 25 05 09 01 02 03 04 00 00 FC FD")}));
    EXPECT_EQ(h.live, DeviceConfig{});
    for (const LinkEvent& e : h.out.events) EXPECT_NE(e.type, LinkEvent::Notice);
}

TEST(ReplyDecoding, SettingsWithParityThreeReportAsError) {
    ParserHarness h;
    // 0xC4 is 0xC0 + 4: parity 3, 7 data bits, 1 stop bit, 9600. The valid baud code is enough for
    // the byte to be stored; the unnamed parity only shows later, as <Error> in the report.
    h.Read(BytesFromHex("FA FB 24 02 02 C4 00 00 FC FD"));
    EXPECT_EQ(h.live.baudRate[1], 9600);
    EXPECT_EQ(h.live.dataBits[1], 7);
    EXPECT_EQ(h.live.stopBits[1], 1);
    EXPECT_EQ(h.live.parity[1], 3);
    EXPECT_TRUE(ConfigReportText(h.live).contains(
        QString::fromUtf8("  UART串口配置: 波特率 9600, 数据位 7, 停止位1, <Error>\r\n")));
}

TEST(ReplyDecoding, BlockWhileHistoryIsShownReportsTheHistory) {
    ParserHarness h;
    h.history.deviceIp = 0x01020304;
    h.historyView = 1;
    // Code 49 has the long layout here and the short one in MixedPieces, and code 50 occurs with
    // both too: the length decides the layout, not the code.
    h.Read(FullBlock(49));
    const DeviceConfig history = h.history;
    EXPECT_EQ(h.out.events, std::vector<LinkEvent>{LogEvent(ConfigReportText(history), true)});
    // The block still goes into the live record; only the report is taken from the history.
    EXPECT_EQ(h.live.deviceIp, 0x0A010203u);
    EXPECT_EQ(h.live.localPort[7], 4008u);
}

// Reads that end inside a frame.
TEST(ReplyAssembly, AcknowledgementInFiveAndFourBytes) {
    ParserHarness h;
    // The data byte is there but the trailer is not, and a frame has to wait for its trailer even
    // though those bytes are never examined.
    h.Read(Bytes(kAck.begin(), kAck.begin() + 5));
    EXPECT_EQ(h.Held(), Bytes(kAck.begin(), kAck.begin() + 5));
    h.Read(Bytes(kAck.begin() + 5, kAck.end()));
    EXPECT_EQ(h.assembler.m_nHeld, 0);
    EXPECT_TRUE(h.out.events.empty());
}

TEST(ReplyAssembly, BlockInEightyAndTwentyBytes) {
    const Bytes block = FullBlock(50);
    ParserHarness h;
    h.Read(block.data(), 80);
    EXPECT_TRUE(h.out.events.empty());
    EXPECT_EQ(h.Held(), Bytes(block.begin(), block.begin() + 80));
    h.Read(block.data() + 80, 20);
    ASSERT_EQ(h.out.events.size(), 1u);
    EXPECT_EQ(h.out.events[0].type, LinkEvent::Log);
    EXPECT_FALSE(h.out.events[0].fromHistory);
    EXPECT_EQ(h.assembler.m_nHeld, 0);
}

TEST(ReplyAssembly, NoFrameStartKeepsTheLastThreeBytes) {
    Bytes junk(20);
    // Distinct values 0x30 to 0x43, none of them FA, so the check can tell which bytes were kept.
    // Three are enough because a head has four bytes, FA FB, code and length: a start any further
    // back would already be recognisable.
    for (size_t i = 0; i < junk.size(); ++i) junk[i] = static_cast<uint8_t>(0x30 + i);
    ParserHarness h;
    h.Read(junk);
    EXPECT_EQ(h.Held(), Bytes(junk.end() - 3, junk.end()));
    EXPECT_TRUE(h.out.events.empty());
}

TEST(ReplyAssembly, FrameStartSplitAtTheEndOfARead) {
    for (size_t keep : {1, 2, 3}) {
        SCOPED_TRACE(keep);
        ParserHarness h;
        h.Read(Cat({Bytes(10, 0x00), Bytes(kLocalPort1.begin(), kLocalPort1.begin() + keep)}));
        // With keep 1 that is 00 00 FA, with keep 3 it is FA FB 22.
        EXPECT_EQ(h.Held(), Cat({Bytes(3 - keep, 0x00),
                                 Bytes(kLocalPort1.begin(), kLocalPort1.begin() + keep)}));
        h.Read(Bytes(kLocalPort1.begin() + keep, kLocalPort1.end()));
        EXPECT_EQ(h.out.events, (std::vector<LinkEvent>{NoticeEvent(NOTICE_LOCAL_PORT, 1),
                                                        LogEvent(kLocalPort1Text)}));
        EXPECT_EQ(h.assembler.m_nHeld, 0);
    }
}

TEST(ReplyAssembly, BytesAfterTheLastFrameStayHeld) {
    ParserHarness h;
    h.Read(Cat({kAck, Bytes(10, 0x00)}));
    // Ten bytes, where NoFrameStartKeepsTheLastThreeBytes keeps three: once a pass has found a
    // frame, the rest is held as it is.
    EXPECT_EQ(h.Held(), Bytes(10, 0x00));
}

TEST(ReplyAssembly, ReadAbove200IsDropped) {
    ParserHarness h;
    h.Read(BytesFromHex("01 02"));
    uint8_t area[201];
    std::fill(std::begin(area), std::end(area), 0x00);
    std::copy(kLocalPort1.begin(), kLocalPort1.end(), area);
    ParseReplies(h.assembler, area, 201, h.ctx);
    ParseReplies(h.assembler, area, INT32_MAX, h.ctx);
    EXPECT_EQ(h.Held(), (BytesFromHex("01 02")));
    EXPECT_TRUE(h.out.events.empty());
}

TEST(ReplyAssembly, FailedReadTakesNothingAndRunsNoPass) {
    ParserHarness h;
    h.Read(Cat({kAck, Bytes(10, 0x00)}));
    h.message = "status text";
    std::fill(std::begin(h.recvArea), std::end(h.recvArea), 0xFA);
    for (int32_t count : {-1, -200, INT32_MIN}) ParseReplies(h.assembler, h.recvArea, count, h.ctx);
    EXPECT_EQ(h.Held(), Bytes(10, 0x00));
    EXPECT_EQ(h.message, "status text");
    EXPECT_TRUE(h.out.events.empty());
}

// A read that does not fit behind the held bytes goes in pieces: nothing lost, nothing written
// past the pending buffer.
TEST(ReplyAssembly, ReadThatDoesNotFitBehindHeldBytes) {
    const std::vector<LinkEvent> expected = {NoticeEvent(NOTICE_LOCAL_PORT, 1),
                                             NoticeEvent(NOTICE_REMOTE_IP, 8),
                                             LogEvent(kRemoteIp8Text)};
    // 191 held bytes leave room for 9 in the pending buffer of 200. With lead 0 the 11-byte
    // kLocalPort1 is split after its ninth byte; from lead 9 on it lies wholly behind the split.
    for (size_t lead = 0; lead <= 12; ++lead) {
        SCOPED_TRACE(lead);
        // 191 bytes stay held after the acknowledgement.
        const Bytes first = Cat({kAck, Bytes(191, 0x00)});
        Bytes second = Cat({Bytes(lead, 0x00), kLocalPort1});
        second.resize(200 - kRemoteIp8.size(), 0x00);
        second = Cat({second, kRemoteIp8});
        ParserHarness h;
        h.Read(first);
        ASSERT_EQ(h.assembler.m_nHeld, 191);
        h.Read(second);
        // One log entry only: the pieces of a split read still count as a single read for the
        // output.
        EXPECT_EQ(h.out.events, expected);
        EXPECT_EQ(h.assembler.m_nHeld, 0);
    }
}

TEST(ReplyAssembly, WaitingBlockCompletedByAFullRead) {
    const Bytes block = FullBlock(50);
    // Only the last trailer byte of the block is missing, so 99 held and 200 new bytes meet in one
    // call, with replies right behind the block and at the very end.
    Bytes second = Cat({Bytes(block.begin() + 99, block.end()), kLocalPort1});
    second.resize(200 - kRemoteIp8.size(), 0x00);
    second = Cat({second, kRemoteIp8});
    ParserHarness h;
    h.Read(block.data(), 99);
    ASSERT_EQ(h.assembler.m_nHeld, 99);
    h.Read(second);
    EXPECT_EQ(h.out.events,
              (std::vector<LinkEvent>{NoticeEvent(NOTICE_LOCAL_PORT, 1),
                                      NoticeEvent(NOTICE_REMOTE_IP, 8), LogEvent(kRemoteIp8Text)}));
    EXPECT_EQ(h.live.deviceIp, 0x0A010203u);  // the block was decoded
    EXPECT_EQ(h.live.localPort[0], 10001u);   // and the reply after it
    EXPECT_EQ(h.assembler.m_nHeld, 0);
}

TEST(ReplyAssembly, ResetEmptiesTheAssembler) {
    ParserHarness h;
    h.Read(Bytes(kLocalPort1.begin(), kLocalPort1.begin() + 6));
    h.assembler.Reset();
    EXPECT_EQ(h.assembler.m_nHeld, 0);
    EXPECT_EQ(Bytes(std::begin(h.assembler.m_Pending), std::end(h.assembler.m_Pending)),
              Bytes(RECV_AREA_SIZE, 0));
    // Without the reset these five bytes would complete the port reply.
    h.Read(Bytes(kLocalPort1.begin() + 6, kLocalPort1.end()));
    EXPECT_TRUE(h.out.events.empty());
}

TEST(ConfigBlock, ShortBlockTakesThreeChannelsOnly) {
    DeviceConfig c = AfterFullBlock();
    DecodeConfigBlock(ShortBlock(50).data(), c);
    DeviceConfig expected = AfterShortBlock();
    expected.remoteIp[7] = AfterFullBlock().remoteIp[7];
    EXPECT_EQ(c, expected) << ConfigReportText(c).toStdString();
}

TEST(ConfigBlock, FullBlockKeepsSerialFieldsOfInvalidSettings) {
    DeviceConfig c;
    // Does the work of kSerial2: the block's byte for channel 2 is 0x00 and must not touch these
    // values. Channel 6, also invalid, starts and stays at zero.
    SetSerial(c, 2, 115200, 8, 2, 1);
    DecodeConfigBlock(FullBlock(50).data(), c);
    EXPECT_EQ(c, AfterFullBlock()) << ConfigReportText(c).toStdString();
}

}  // namespace
