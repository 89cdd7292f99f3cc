/*
 * Checks the conversions between device settings and their byte or text forms: the packed serial
 * settings byte, parity names, MAC addresses, dotted IPv4 addresses and the clock eight hours
 * ahead of UTC. Most tests walk a table of inputs and expected results, with a trace naming the
 * failing row. The MAC parsing tests fill the output with a marker pattern before each call, so
 * they also see whether a rejected text wrote anything. Address parsing is run under a lenient and
 * a strict rule. The clock tests substitute the time source, and some also the machine's time
 * zone, so their results do not depend on when or where they run.
 */
#include "link/Codecs.h"

#include <gtest/gtest.h>

#include <QTimeZone>
#include <array>
#include <cstdlib>
#include <ctime>

namespace {

// The rows fix the layout of the byte: the baud code in the low four bits, the stop flag in bit 4,
// the data flag in bit 5 and parity in bits 6 and 7. 0xA8 is 1010 1000, so baud code 8 gives
// 115200, stop 0, data 1 and parity 2.
struct DecodeCase {
    uint8_t byte;
    // Codes 1 to 8 name a rate; the other codes tried here, 0, 9, 10 and 15, give -1.
    int32_t baud;
    int stopFlag, dataFlag, parity;
};

TEST(SerialSettingsCodec, DecodesEachField) {
    const DecodeCase cases[] = {
        {0x00, -1, 0, 0, 0},     {0xC9, -1, 0, 0, 3},    {0xA8, 115200, 0, 1, 2},
        {0x24, 9600, 0, 1, 0},   {0x51, 1200, 1, 0, 1},  {0x01, 1200, 0, 0, 0},
        {0x02, 2400, 0, 0, 0},   {0x03, 4800, 0, 0, 0},  {0x04, 9600, 0, 0, 0},
        {0x05, 19200, 0, 0, 0},  {0x06, 38400, 0, 0, 0}, {0x07, 57600, 0, 0, 0},
        {0x08, 115200, 0, 0, 0}, {0x0F, -1, 0, 0, 0},    {0xFF, -1, 1, 1, 3},
        {0x3A, -1, 1, 1, 0},     {0xC4, 9600, 0, 0, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.byte);
        const SerialSettings s = DecodeSerialSettings(c.byte);
        EXPECT_EQ(s.baud, c.baud);
        EXPECT_EQ(s.stopFlag, c.stopFlag);
        EXPECT_EQ(s.dataFlag, c.dataFlag);
        EXPECT_EQ(s.parity, c.parity);
    }
}

// Encoding is not a plain inverse of decoding. Parity 1 sets bit 6 and parity 2 sets bit 7, but
// parity 3 sets neither, although the decoder can return 3. Baud 4, data 1 and parity 2 give 0x04
// + 0x20 + 0x80 = 0xA4; with parity 3 the result is 0x24.
TEST(SerialSettingsCodec, EncodesSelections) {
    struct Case {
        uint8_t baud, stop, data, parity, expected;
    };
    const Case cases[] = {
        {4, 0, 1, 2, 0xA4},    {4, 0, 1, 3, 0x24}, {4, 0, 1, 0, 0x24}, {8, 0, 1, 2, 0xA8},
        {1, 1, 0, 1, 0x51},    {1, 7, 9, 1, 0x71},  // any non-zero selection sets its flag
        {0x1F, 0, 0, 0, 0x0F},                      // only the code's low four bits
        {8, 0, 0, 2, 0x88},                         // even parity is bit 7, never bit 6
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expected);
        EXPECT_EQ(EncodeSerialSettings(c.baud, c.stop, c.data, c.parity), c.expected);
    }
}

TEST(ParityNames, TwoTablesDifferOutsideTheThreeParities) {
    EXPECT_EQ(ParityName(0), QString::fromUtf8("无校验"));
    EXPECT_EQ(ParityName(1), QString::fromUtf8("奇校验"));
    EXPECT_EQ(ParityName(2), QString::fromUtf8("偶校验"));
    EXPECT_EQ(ParityName(3), QString::fromUtf8("<Error>"));
    EXPECT_EQ(ParityName(255), QString::fromUtf8("<Error>"));
    // Within 0 to 2 the two functions must agree. Beyond that, one returns a visible "<Error>" and
    // the other an empty text, so they cannot be exchanged for each other.
    for (uint8_t p = 0; p < 3; ++p) EXPECT_EQ(ParityNameOrEmpty(p), ParityName(p));
    EXPECT_TRUE(ParityNameOrEmpty(3).isEmpty());
    EXPECT_TRUE(ParityNameOrEmpty(200).isEmpty());
}

TEST(MacText, FormatsUpperCaseWithHyphens) {
    const uint8_t mac[6] = {0x50, 0x6B, 0x02, 0x0D, 0xA1, 0xF3};
    EXPECT_EQ(FormatMac(mac), "50-6B-02-0D-A1-F3");
    const uint8_t zero[6] = {};
    EXPECT_EQ(FormatMac(zero), "00-00-00-00-00-00");
}

using Mac = std::array<uint8_t, 6>;
// No row's expected address equals this pattern, so finding it after a call means that the output
// was not written.
constexpr Mac kUntouched = {0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE};

struct ParseCase {
    const char* text;
    bool ok;
    Mac bytes;  // kUntouched when the output must keep its old content
};

// Rejection and writing are separate matters. A bad length or digit leaves the output alone, even
// when the bad digit follows a good byte, whereas a first byte of 0 is reported only after all six
// bytes have been stored. Callers therefore have to look at the result, not at the bytes.
TEST(MacText, ParsesOnlyWellFormedAddresses) {
    const Mac expected = {0x50, 0x6B, 0x02, 0x0D, 0xA1, 0xF3};
    const ParseCase cases[] = {
        {"50-6B-02-0D-A1-F3", true, expected},
        {"50:6B:02:0D:A1:F3", true, expected},  // separators are not examined
        {"50-6b-02-0d-a1-f3", true, expected},
        {"  50-6B-02-0D-A1-F3\t ", true, expected},  // blanks around the text are ignored
        {"50-6B-02-0D-A1-F3 ", true, expected},
        {"02-00-00-00-00-01", true, {0x02, 0, 0, 0, 0, 0x01}},  // multiple of 4 is not checked here
        {"04-12-17-09-05-30", true, {0x04, 0x12, 0x17, 0x09, 0x05, 0x30}},
        {"00-6B-02-0D-A1-F3", false, {0x00, 0x6B, 0x02, 0x0D, 0xA1, 0xF3}},  // first byte 0
        {"50-6B-02-0D-A1-F", false, kUntouched},                             // 16 characters
        {"", false, kUntouched},
        {"5G-6B-02-0D-A1-F3", false, kUntouched},
        {"50- 6-02-0D-A1-F3", false, kUntouched},
        {"50-+6-02-0D-A1-F3", false, kUntouched},
        {"50-6B-02-0D-A1-F3x", false, kUntouched},
        {"50-6B-02-0D-A1-F3 7", false, kUntouched},
        {"50-6B-02-0D-A1-F30", false, kUntouched},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // Renewed for each row, or bytes from an earlier success would hide a missing or unwanted
        // write.
        Mac out = kUntouched;
        EXPECT_EQ(
            static_cast<bool>(ParseMac(QString::fromUtf8(c.text), TextRule::Lenient, out.data())),
            c.ok);
        EXPECT_EQ(out, c.bytes);
    }
}

// The page reads a MAC leniently, quillet-ctl strictly: the same texts through both rules.
TEST(MacText, StrictAndLenientRules) {
    using P = MacParse;
    struct Case {
        const char* text;
        P::Problem lenient;
        P::Problem strict;
        // Counts bytes from zero, and a wrong separator is charged to the byte after it: in
        // "04-11:22-33-44-55" the colon stands before byte 2. Either hyphens or colons are
        // accepted under the strict rule, but not a mixture.
        int strictField;  // of the strict problem, where it names one
    };
    const Case cases[] = {
        {"04-11-22-33-44-55", P::MAC_OK, P::MAC_OK, 0},
        {"04:11:22:33:44:55", P::MAC_OK, P::MAC_OK, 0},
        {"04.11.22.33.44.55", P::MAC_OK, P::MAC_SEPARATOR, 1},
        {"04-11:22-33-44-55", P::MAC_OK, P::MAC_SEPARATOR, 2},
        {"04-11-22-33-44 55", P::MAC_OK, P::MAC_SEPARATOR, 5},
        {" 04-11-22-33-44-55", P::MAC_OK, P::MAC_LENGTH, 0},
        {"04-11-22-33-44-55\t", P::MAC_OK, P::MAC_LENGTH, 0},
        {"04-1G-22-33-44-55", P::MAC_DIGITS, P::MAC_DIGITS, 1},
        {"04-11.2G-33-44-55", P::MAC_DIGITS, P::MAC_SEPARATOR, 2},  // the separator comes first
        {"00-11-22-33-44-55", P::MAC_FIRST_BYTE_ZERO, P::MAC_FIRST_BYTE_ZERO, 0},
        {"04-11-22-33-44-5", P::MAC_LENGTH, P::MAC_LENGTH, 0},
        {"", P::MAC_LENGTH, P::MAC_LENGTH, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        Mac out = kUntouched;
        const MacParse lenient = ParseMac(QString::fromUtf8(c.text), TextRule::Lenient, out.data());
        EXPECT_EQ(lenient.problem, c.lenient);
        // The lenient call stores the bytes in both of these outcomes; the others must leave the
        // marker pattern whole.
        const bool written = c.lenient == P::MAC_OK || c.lenient == P::MAC_FIRST_BYTE_ZERO;
        EXPECT_EQ(out == kUntouched, !written);
        // The lenient call may have written the same address already, which would make the strict
        // comparison below pass for the wrong reason.
        out = kUntouched;
        const MacParse strict = ParseMac(QString::fromUtf8(c.text), TextRule::Strict, out.data());
        EXPECT_EQ(strict.problem, c.strict);
        // The table holds a meaningful field number just for these two problems, so it is not
        // compared for the rest.
        if (c.strict == P::MAC_SEPARATOR || c.strict == P::MAC_DIGITS) {
            EXPECT_EQ(strict.field, c.strictField);
        }
        if (c.strict == P::MAC_OK) {
            // The extra parentheses keep the preprocessor from splitting the braced list at its
            // commas. One address suffices because every row accepted by the strict rule spells
            // the same one.
            EXPECT_EQ(out, (Mac{0x04, 0x11, 0x22, 0x33, 0x44, 0x55}));
        }
    }
}

// The clock's decimal digits are placed in the text as they are, and ParseMac later takes them as
// hexadecimal: day 17 becomes byte 0x17, which is 23, not 17. Single-digit values need their
// leading zero to keep the text at 17 characters.
TEST(MacText, ClockFormReadsBackAsHexadecimal) {
    SystemTime t;
    t.wYear = 2024;
    t.wMonth = 12;
    t.wDay = 17;
    t.wHour = 9;
    t.wMinute = 5;
    t.wSecond = 30;
    EXPECT_EQ(MacTextFromClock(t), "04-12-17-09-05-30");
    t.wMonth = 1;
    t.wDay = 2;
    t.wHour = 0;
    t.wMinute = 0;
    t.wSecond = 0;
    EXPECT_EQ(MacTextFromClock(t), "04-01-02-00-00-00");
}

TEST(DottedQuad, FormatsFirstOctetFirst) {
    // The highest byte comes first: C0, A8, 01 and C8 are 192, 168, 1 and 200.
    EXPECT_EQ(FormatDottedQuad(0xC0A801C8), "192.168.1.200");
    EXPECT_EQ(FormatDottedQuad(0xFFFFFF00), "255.255.255.0");
    EXPECT_EQ(FormatDottedQuad(0), "0.0.0.0");
    EXPECT_EQ(FormatDottedQuad(0xFFFFFFFF), "255.255.255.255");
    EXPECT_EQ(FormatDottedQuad(0x0A000005), "10.0.0.5");
    // Only leading zeros may be dropped; losing an inner or final one would turn 101 into 11 or
    // 110 into 11.
    EXPECT_EQ(FormatDottedQuad(0x64650A6E), "100.101.10.110") << "zero digits inside an octet";
    QString text = QStringLiteral("IP:");
    AppendDottedQuad(text, 0x7F000001);
    EXPECT_EQ(text, "IP:127.0.0.1");
}

TEST(DottedQuad, ParsesStrictDottedDecimal) {
    struct Case {
        const char* text;
        uint32_t value;
    };
    const Case cases[] = {
        {"192.168.1.200", 0xC0A801C8},
        {"255.255.255.0", 0xFFFFFF00},
        {"0.0.0.0", 0},
        {"10.0.0.5", 0x0A000005},
        {"256.1.1.1", 0},
        {"1.2.3", 0},
        {"1.2.3.4.5", 0},
        {"1.2.3.4 ", 0},
        {"1..3.4", 0},
        {"", 0},
        {"0001.2.3.4", 0},
        {"a.b.c.d", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(ParseDottedQuad(QString::fromUtf8(c.text), TextRule::Lenient).value_or(0),
                  c.value);
    }
    // A null QString is tried apart from the empty one in the table.
    EXPECT_EQ(ParseDottedQuad(QString(), TextRule::Lenient).value_or(0), 0u);
}

// The page reads addresses leniently, quillet-ctl strictly: they differ in leading zeros only.
TEST(DottedQuad, StrictAndLenientRules) {
    struct Case {
        const char* text;
        // An absent value means rejected, which keeps it apart from the valid address 0.
        std::optional<uint32_t> lenient;
        std::optional<uint32_t> strict;
    };
    const Case cases[] = {
        {"10.0.0.1", 0x0A000001, 0x0A000001},
        {"0.0.0.0", 0, 0},
        {"255.255.255.255", 0xFFFFFFFF, 0xFFFFFFFF},
        {"010.0.0.1", 0x0A000001, std::nullopt},
        {"10.00.0.1", 0x0A000001, std::nullopt},
        {"10.0.0.001", 0x0A000001, std::nullopt},
        {"0001.0.0.1", std::nullopt, std::nullopt},
        {"10.0.0.256", std::nullopt, std::nullopt},
        {"10.0.0", std::nullopt, std::nullopt},
        {"10.0.0.1.", std::nullopt, std::nullopt},
        {" 10.0.0.1", std::nullopt, std::nullopt},
        {"10.0.0.1 ", std::nullopt, std::nullopt},
        {"10.0.-0.1", std::nullopt, std::nullopt},
        {"10.0.+0.1", std::nullopt, std::nullopt},
        {"１0.0.0.1", std::nullopt, std::nullopt},  // a full-width digit
        {"", std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // Leading zeros do not switch to octal: "010" is ten here, not eight. An octet of four
        // digits, as in "0001", is refused under both rules.
        EXPECT_EQ(ParseDottedQuad(QString::fromUtf8(c.text), TextRule::Lenient), c.lenient);
        EXPECT_EQ(ParseDottedQuad(QString::fromUtf8(c.text), TextRule::Strict), c.strict);
    }
}

class Utc8Clock : public ::testing::Test {
  protected:
    void TearDown() override {
        // The replacement clock is shared state that outlives the test, and TearDown runs even
        // after a fatal assertion, so later tests get the real time again.
        SetUtcClockForTesting({});
        if (m_hadTz)
            setenv("TZ", m_oldTz.c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }
    // Call it at most once in a test: a second call would save the test's own zone as the old one.
    void SetMachineZone(const char* tz) {
        if (const char* old = getenv("TZ")) {
            m_hadTz = true;
            // Copied into a string because the pointer from getenv may not survive the setenv
            // below.
            m_oldTz = old;
        }
        setenv("TZ", tz, 1);
        // The C library keeps its own zone data and may not notice the changed variable until told
        // to reread it.
        tzset();
    }

  private:
    bool m_hadTz = false;
    std::string m_oldTz;
};

TEST_F(Utc8Clock, RollsTheDateOverOnAnyMachineZone) {
    SetMachineZone("America/New_York");
    // Eight hours on from 20:30:15.250 is 04:30:15.250 the next day, which here changes the day,
    // month and year at once.
    const QDateTime utc(QDate(2023, 12, 31), QTime(20, 30, 15, 250), QTimeZone::utc());
    // The same instant given as a local time of another zone must give the same result.
    const QDateTime elsewhere = utc.toTimeZone(QTimeZone(5 * 3600 + 1800));
    for (const QDateTime& when : {utc, elsewhere, utc.toLocalTime()}) {
        // Captured by value, since the last function installed stays in place after the loop
        // variable is gone.
        SetUtcClockForTesting([when] { return when; });
        const SystemTime t = GetUtc8Time();
        EXPECT_EQ(t.wYear, 2024);
        EXPECT_EQ(t.wMonth, 1);
        EXPECT_EQ(t.wDay, 1);
        EXPECT_EQ(t.wDayOfWeek, 1);  // Monday
        EXPECT_EQ(t.wHour, 4);
        EXPECT_EQ(t.wMinute, 30);
        EXPECT_EQ(t.wSecond, 15);
        EXPECT_EQ(t.wMilliseconds, 250);
    }
}

TEST_F(Utc8Clock, NoDaylightSavingShift) {
    SetMachineZone("Europe/Berlin");
    // Summer in the machine's zone: still exactly eight hours ahead of UTC.
    SetUtcClockForTesting(
        [] { return QDateTime(QDate(2024, 7, 14), QTime(23, 0), QTimeZone::utc()); });
    // 23:00 UTC on 14 July plus eight hours is 07:00 on Monday the 15th; Berlin's summer offset of
    // two hours must not enter into it.
    const SystemTime t = GetUtc8Time();
    EXPECT_EQ(t.wDay, 15);
    EXPECT_EQ(t.wHour, 7);
    EXPECT_EQ(t.wDayOfWeek, 1);
}

TEST_F(Utc8Clock, EmptyFunctionRestoresTheRealClock) {
    SetUtcClockForTesting(
        [] { return QDateTime(QDate(2001, 1, 1), QTime(0, 0), QTimeZone::utc()); });
    EXPECT_EQ(GetUtc8Time().wYear, 2001);
    SetUtcClockForTesting({});
    // The eight hours are added but the value stays labelled UTC. The reading is rebuilt below
    // with the same label, so the comparison is between like clock faces.
    const QDateTime before = QDateTime::currentDateTimeUtc().addSecs(8 * 3600);
    const SystemTime t = GetUtc8Time();
    const QDateTime after = QDateTime::currentDateTimeUtc().addSecs(8 * 3600);
    const QDateTime got(QDate(t.wYear, t.wMonth, t.wDay),
                        QTime(t.wHour, t.wMinute, t.wSecond, t.wMilliseconds), QTimeZone::utc());
    // The reading has to fall between the two samples, with one millisecond of slack at the lower
    // end.
    EXPECT_GE(got, before.addMSecs(-1));
    EXPECT_LE(got, after);
}

}  // namespace
