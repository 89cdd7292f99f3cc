/*
 * Compares the report that ConfigReportText makes of a DeviceConfig with complete expected texts,
 * down to spaces and line ends, and checks which record ReportConfig sends to the output.
 * KnownRecord and kKnownReport belong together: a value changed in one must be changed in the
 * other. The expected texts are UTF-8 bytes, so the QString is turned into a std::string before
 * the comparison.
 */
#include <gtest/gtest.h>

#include "parser_fixture.h"

namespace {

// Every field of every channel different, the parities through all names.
DeviceConfig KnownRecord() {
    DeviceConfig c;
    c.deviceIp = 0xC0A801C8;
    c.netmask = 0xFFFFFF00;
    c.gateway = 0xC0A80101;
    const int32_t bauds[8] = {1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200};
    // 0x100 has a low byte of 0 and prints as no parity for channel 6; 3 has no name and prints
    // <Error> for channel 8.
    const int32_t parities[8] = {1, 2, 0, 1, 2, 0x100, 1, 3};  // only the low byte is named
    for (int ch = 1; ch <= 8; ++ch) {
        c.localPort[ch - 1] = 10000 + ch;
        // Odd channels get 1 and print as client, even ones get 0 and print as server.
        c.workMode[ch - 1] = ch % 2;
        c.remoteIp[ch - 1] = 0xC0A801DC + ch;  // 192.168.1.(220 + ch)
        c.remotePort[ch - 1] = 20000 + ch;
        c.baudRate[ch - 1] = bauds[ch - 1];
        c.dataBits[ch - 1] = ch % 2 ? 8 : 7;
        c.stopBits[ch - 1] = ch % 2 ? 1 : 2;
        c.parity[ch - 1] = parities[ch - 1];
    }
    return c;
}

// The dashed line stands before a channel's block, not after it, so the text ends with the serial
// line of channel 8. The MAC address has no line in the report.
const char* const kKnownReport =
    "\r\n IP:192.168.1.200\r\n Mask:255.255.255.0\r\n Gate:192.168.1.1\r\n"
    "----------------------------------------------\r\n"
    "1号通道配置:\r\n"
    "  本地端口号10001,   端口处于客户端工作模式\r\n"
    "  远端IP地址设置  192.168.1.221 : 20001\r\n"
    "  UART串口配置: 波特率 1200, 数据位 8, 停止位1, 奇校验\r\n"
    "----------------------------------------------\r\n"
    "2号通道配置:\r\n"
    "  本地端口号10002,   端口处于服务器工作模式\r\n"
    "  远端IP地址设置  192.168.1.222 : 20002\r\n"
    "  UART串口配置: 波特率 2400, 数据位 7, 停止位2, 偶校验\r\n"
    "----------------------------------------------\r\n"
    "3号通道配置:\r\n"
    "  本地端口号10003,   端口处于客户端工作模式\r\n"
    "  远端IP地址设置  192.168.1.223 : 20003\r\n"
    "  UART串口配置: 波特率 4800, 数据位 8, 停止位1, 无校验\r\n"
    "----------------------------------------------\r\n"
    "4号通道配置:\r\n"
    "  本地端口号10004,   端口处于服务器工作模式\r\n"
    "  远端IP地址设置  192.168.1.224 : 20004\r\n"
    "  UART串口配置: 波特率 9600, 数据位 7, 停止位2, 奇校验\r\n"
    "----------------------------------------------\r\n"
    "5号通道配置:\r\n"
    "  本地端口号10005,   端口处于客户端工作模式\r\n"
    "  远端IP地址设置  192.168.1.225 : 20005\r\n"
    "  UART串口配置: 波特率 19200, 数据位 8, 停止位1, 偶校验\r\n"
    "----------------------------------------------\r\n"
    "6号通道配置:\r\n"
    "  本地端口号10006,   端口处于服务器工作模式\r\n"
    "  远端IP地址设置  192.168.1.226 : 20006\r\n"
    "  UART串口配置: 波特率 38400, 数据位 7, 停止位2, 无校验\r\n"
    "----------------------------------------------\r\n"
    "7号通道配置:\r\n"
    "  本地端口号10007,   端口处于客户端工作模式\r\n"
    "  远端IP地址设置  192.168.1.227 : 20007\r\n"
    "  UART串口配置: 波特率 57600, 数据位 8, 停止位1, 奇校验\r\n"
    "----------------------------------------------\r\n"
    "8号通道配置:\r\n"
    "  本地端口号10008,   端口处于服务器工作模式\r\n"
    "  远端IP地址设置  192.168.1.228 : 20008\r\n"
    "  UART串口配置: 波特率 115200, 数据位 7, 停止位2, <Error>\r\n";

// Zero is printed like any other value: mode 0 reads as server and parity 0 as no parity, while a
// baud rate, data bits or stop bits of 0 appear as numbers, without <Error>.
const char* const kZeroReport =
    "\r\n IP:0.0.0.0\r\n Mask:0.0.0.0\r\n Gate:0.0.0.0\r\n"
    "----------------------------------------------\r\n"
    "1号通道配置:\r\n"
    "  本地端口号0,   端口处于服务器工作模式\r\n"
    "  远端IP地址设置  0.0.0.0 : 0\r\n"
    "  UART串口配置: 波特率 0, 数据位 0, 停止位0, 无校验\r\n"
    "----------------------------------------------\r\n"
    "2号通道配置:\r\n"
    "  本地端口号0,   端口处于服务器工作模式\r\n"
    "  远端IP地址设置  0.0.0.0 : 0\r\n"
    "  UART串口配置: 波特率 0, 数据位 0, 停止位0, 无校验\r\n"
    "----------------------------------------------\r\n"
    "3号通道配置:\r\n"
    "  本地端口号0,   端口处于服务器工作模式\r\n"
    "  远端IP地址设置  0.0.0.0 : 0\r\n"
    "  UART串口配置: 波特率 0, 数据位 0, 停止位0, 无校验\r\n"
    "----------------------------------------------\r\n"
    "4号通道配置:\r\n"
    "  本地端口号0,   端口处于服务器工作模式\r\n"
    "  远端IP地址设置  0.0.0.0 : 0\r\n"
    "  UART串口配置: 波特率 0, 数据位 0, 停止位0, 无校验\r\n"
    "----------------------------------------------\r\n"
    "5号通道配置:\r\n"
    "  本地端口号0,   端口处于服务器工作模式\r\n"
    "  远端IP地址设置  0.0.0.0 : 0\r\n"
    "  UART串口配置: 波特率 0, 数据位 0, 停止位0, 无校验\r\n"
    "----------------------------------------------\r\n"
    "6号通道配置:\r\n"
    "  本地端口号0,   端口处于服务器工作模式\r\n"
    "  远端IP地址设置  0.0.0.0 : 0\r\n"
    "  UART串口配置: 波特率 0, 数据位 0, 停止位0, 无校验\r\n"
    "----------------------------------------------\r\n"
    "7号通道配置:\r\n"
    "  本地端口号0,   端口处于服务器工作模式\r\n"
    "  远端IP地址设置  0.0.0.0 : 0\r\n"
    "  UART串口配置: 波特率 0, 数据位 0, 停止位0, 无校验\r\n"
    "----------------------------------------------\r\n"
    "8号通道配置:\r\n"
    "  本地端口号0,   端口处于服务器工作模式\r\n"
    "  远端IP地址设置  0.0.0.0 : 0\r\n"
    "  UART串口配置: 波特率 0, 数据位 0, 停止位0, 无校验\r\n";

TEST(ConfigReport, KnownRecord) {
    EXPECT_EQ(ConfigReportText(KnownRecord()).toStdString(), kKnownReport);
}

TEST(ConfigReport, AllZeroRecordPrintsEveryChannel) {
    EXPECT_EQ(ConfigReportText(DeviceConfig{}).toStdString(), kZeroReport);
}

TEST(ConfigReport, ChoosesTheRecordByTheHistoryFlag) {
    ParserHarness h;
    // h.ctx was built together with the harness, yet it has to follow the later changes to live,
    // history and historyView that the three calls rely on.
    h.live = KnownRecord();
    ReportConfig(h.ctx);
    // The history record is still all zero, so a zero report marked as history can only come from
    // it.
    h.historyView = 1;
    ReportConfig(h.ctx);
    h.historyView = 0;
    // With the records swapped, a zero report proves that the live one was read; picking whichever
    // record is filled would print the known one.
    h.history = KnownRecord();
    h.live = DeviceConfig{};
    ReportConfig(h.ctx);
    // The outer parentheses keep the commas of the braced list from splitting the macro's
    // arguments.
    EXPECT_EQ(h.out.events,
              (std::vector<LinkEvent>{LogEvent(kKnownReport), LogEvent(kZeroReport, true),
                                      LogEvent(kZeroReport)}));
}

}  // namespace
