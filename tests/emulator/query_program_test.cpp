// quillet-query against an emulated device: the tool's decoder on a real stream, as a program.

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QProcess>
#include <QRegularExpression>

#include "emulator/DeviceEmulator.h"
#include "support/run_program.h"
#include "support/wait.h"

namespace {

using quillet::test::ProgramRun;

// Runs quillet-query while this thread keeps serving the in-process device.
ProgramRun Query(const QStringList& args) {
    // The macro must expand to a string literal, since QStringLiteral builds the QString from it
    // at compile time. The result is there only once the program has ended: it carries the exit
    // code along with both outputs.
    return quillet::test::RunProgram(QStringLiteral(QUILLET_QUERY_PROGRAM), args);
}

// 127.0.1.180 onwards: one address per test case.

TEST(QueryProgram, PrintsTheDecodedConfiguration) {
    EmulatorOptions o;
    o.chunk = 3;
    o.garbage = true;
    o.chipId = true;
    DeviceEmulator device(o);
    // Index 7 is channel 8, whose port is checked at the end of the test. It is set before
    // listen(), so it is in place before the tool can ask for it.
    device.working().channels[7].localPort = 4321;
    ASSERT_TRUE(device.listen(QHostAddress("127.0.1.180")));

    const ProgramRun run = Query({"127.0.1.180"});
    EXPECT_EQ(run.exitCode, 0) << run.err.toStdString();
    EXPECT_TRUE(run.out.contains("CPU ID: 0X 51 4C 54 38 43 48 00 01 20 24 06 15\n"));
    // One contiguous piece of the printout, so a changed order or an extra line in between fails
    // too. Channel 1 is a server and channel 2 a client, which covers both wordings of the mode.
    EXPECT_TRUE(
        run.out.contains(" IP:192.168.1.200\n"
                         " Mask:255.255.255.0\n"
                         " Gate:192.168.1.1\n"
                         "----------------------------------------------\n"
                         "1号通道配置:\n"
                         "  本地端口号10001,   端口处于服务器工作模式\n"
                         "  远端IP地址设置  192.168.1.222 : 20001\n"
                         "  UART串口配置: 波特率 9600, 数据位 8, 停止位1, 无校验\n"
                         "----------------------------------------------\n"
                         "2号通道配置:\n"
                         "  本地端口号10002,   端口处于客户端工作模式\n"))
        << run.out.toStdString();
    // The comma closes the number, so 43210 would not match, and the heading right before it ties
    // the port to channel 8.
    EXPECT_TRUE(run.out.contains("8号通道配置:\n  本地端口号4321, "));
}

TEST(QueryProgram, PrintsEachReplyOfARead) {
    DeviceEmulator device;
    // Every reply that has a text, and an acknowledgement, which has none, in one write ahead
    // of the configuration.
    QObject::connect(&device, &DeviceEmulator::clientConnected, [&] {
        device.sendRaw(
            QByteArray::fromHex("FAFB770C 514C54384348000120240615 0000FCFD"
                                "FAFB210C 0A010203FFFF00000A010001 0000FCFD"
                                "FAFB2203 020FA1 0000FCFD"
                                "FAFB7901 00 0000FCFD"
                                "FAFB2402 03A8 0000FCFD"
                                "FAFB2505 040A000007 0000FCFD"
                                "FAFB4206 021122334455 0000FCFD"
                                "FAFB4401 45 0000FCFD"
                                "FAFBE200 0000FCFD"));
    });
    ASSERT_TRUE(device.listen(QHostAddress("127.0.1.183")));

    const ProgramRun run = Query({"127.0.1.183"});
    EXPECT_EQ(run.exitCode, 0) << run.err.toStdString();
    QString out = run.out;
    // The header of a reply carries the time of day, which differs from run to run.
    // MultilineOption lets ^ and $ match at each line; without it only a text consisting of a
    // single header would be replaced.
    out.replace(QRegularExpression(QStringLiteral("^\\[reply \\d\\d:\\d\\d:\\d\\d\\]$"),
                                   QRegularExpression::MultilineOption),
                QStringLiteral("[reply]"));
    // A notice stands ahead of the [reply] header of its own frame: "kind 0, channel 2" belongs to
    // the change to port 4001 below it, not to the IP settings above. The mac and status lines
    // have no header. The last header opens the configuration.
    EXPECT_TRUE(
        out.startsWith("[reply]\n"
                       "CPU ID: 0X 51 4C 54 38 43 48 00 01 20 24 06 15\n"
                       "[reply]\n"
                       "设备的IP设置如下：\n"
                       "\n"
                       "  IP(10.1.2.3) Mask(255.255.0.0) Gate(10.1.0.1)\n"
                       "notice: kind 0, channel 2\n"
                       "[reply]\n"
                       "本地端口修改为4001(网络端口2)\n"
                       "notice: kind 3, channel 3\n"
                       "[reply]\n"
                       "网络端口3参数修改为\n"
                       "波特率115200，数据位8，停止位1，偶校验\n"
                       "notice: kind 2, channel 4\n"
                       "[reply]\n"
                       "网络端口4的远端IP地址修改为：\n"
                       "\n"
                       "  IP(10.0.0.7)\n"
                       "mac: 02-11-22-33-44-55\n"
                       "status: MAC地址修改成功\n"
                       "status: 设备配置失败！\n"
                       "[reply]\n"
                       "\n"
                       " IP:192.168.1.200\n"))
        << run.out.toStdString();
}

TEST(QueryProgram, FailsClearlyWithoutAnAnswer) {
    EmulatorOptions silent;
    silent.silent = true;
    DeviceEmulator device(silent);
    ASSERT_TRUE(device.listen(QHostAddress("127.0.1.181")));

    // Exit code 1 stands for a device that cannot be reached or does not answer, 2 for arguments
    // that are refused. The first case takes the full 3 s, because the device is there but stays
    // silent.
    const struct {
        QStringList args;
        int exitCode;
        const char* says;
    } cases[] = {
        {{"127.0.1.181"}, 1, "no configuration within 3 s"},
        {{"127.0.1.182"}, 1, "refused"},  // nothing listens there
        {{"192.168.1.200"}, 2, "not a loopback address"},
        {{}, 2, "Usage: quillet-query"},
        {{"--bogus", "127.0.1.181"}, 2, "Usage: quillet-query"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.join(' ').toStdString());
        const ProgramRun run = Query(c.args);
        EXPECT_EQ(run.exitCode, c.exitCode);
        EXPECT_TRUE(run.err.contains(c.says, Qt::CaseInsensitive)) << run.err.toStdString();
    }
}

TEST(QueryProgram, GivesUpInTimeUnderAFloodOfReplies) {
    EmulatorOptions silent;
    silent.silent = true;
    DeviceEmulator device(silent);
    // Far more valid replies than can be decoded in 3 s, and never the configuration.
    const QByteArray flood = QByteArray::fromHex("FAFB2203012711 0000FCFD").repeated(8'000'000);
    // Timed from the connection to the message that it gives up, so that neither the start nor
    // the end of the process (slow under the sanitizers) counts.
    QElapsedTimer clock;
    QObject::connect(&device, &DeviceEmulator::clientConnected, [&] {
        clock.start();
        device.sendRaw(flood);
    });
    ASSERT_TRUE(device.listen(QHostAddress("127.0.24.1")));

    QProcess query;
    // -1 means no error output yet. Only the first arrival is timed, and the handler leaves the
    // bytes unread, so the text can still be checked at the end.
    qint64 gaveUpAfter = -1;
    QObject::connect(&query, &QProcess::readyReadStandardError, [&] {
        if (gaveUpAfter < 0) gaveUpAfter = clock.elapsed();
    });
    // Query() returns only after the program has ended, too late to tell when the message came, so
    // the process is run by hand here.
    query.start(QStringLiteral(QUILLET_QUERY_PROGRAM), {"127.0.24.1"});
    ASSERT_TRUE(query.waitForStarted(5000));
    // The wait has to turn this thread's event loop, because the device writing the flood and the
    // handler above both depend on it. The 10 s cover start and exit as well; the promised time is
    // checked separately below.
    EXPECT_TRUE(
        quillet::test::WaitFor([&] { return query.state() == QProcess::NotRunning; }, 10000));
    EXPECT_EQ(query.exitCode(), 1);
    const QString err = QString::fromUtf8(query.readAllStandardError());
    EXPECT_TRUE(err.contains("no configuration within 3 s")) << err.toStdString();
    // Replies on the output show that the tool was decoding the flood, so the deadline is tested
    // while data keeps coming.
    EXPECT_TRUE(query.readAllStandardOutput().contains("[reply "));
    // It promises 3 s; the last turn of its loop may add a little.
    EXPECT_LT(gaveUpAfter, 3500);
}

}  // namespace
