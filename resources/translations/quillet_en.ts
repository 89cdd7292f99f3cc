<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en" sourcelanguage="zh_CN">
<context>
    <name>AboutBox</name>
    <message>
        <source>关于 Quillet</source>
        <translation>About Quillet</translation>
    </message>
    <message>
        <source>Quillet，1.0 版</source>
        <translation>Quillet, version 1.0</translation>
    </message>
    <message>
        <source>确定</source>
        <translation>OK</translation>
    </message>
</context>
<context>
    <name>CDataExchange</name>
    <message>
        <source>请输入一个正整数。</source>
        <translation>Please enter a positive integer.</translation>
    </message>
    <message>
        <source>请输入一个介于 %1 和 %2 之间的整数。</source>
        <translation>Please enter an integer between %1 and %2.</translation>
    </message>
</context>
<context>
    <name>CPages</name>
    <message>
        <source>MAC地址输入有误</source>
        <translation>The MAC address is not valid.</translation>
    </message>
    <message>
        <source>MAC地址第一个字段应整除4</source>
        <translation>The first byte of the MAC address must be a multiple of 4.</translation>
    </message>
    <message>
        <source>没有历史记录信息</source>
        <translation>No history record.</translation>
    </message>
    <message>
        <source>请选择合适的波特率</source>
        <translation>Please choose a baud rate.</translation>
    </message>
    <message>
        <source>请选择合适的数据位</source>
        <translation>Please choose the data bits.</translation>
    </message>
    <message>
        <source>请选择合适的校验位</source>
        <translation>Please choose the parity.</translation>
    </message>
    <message>
        <source>请选择合适的停止位</source>
        <translation>Please choose the stop bits.</translation>
    </message>
    <message>
        <source>断开到设备的连接</source>
        <translation>Disconnected from the device.</translation>
    </message>
    <message>
        <source>下发命令失败，设备可能已关闭！</source>
        <translation>Sending the command failed; the device may be off.</translation>
    </message>
    <message>
        <source>建立了到%d.%d.%d.%d的连接.</source>
        <translation>Connected to %d.%d.%d.%d.</translation>
    </message>
    <message>
        <source>设备%d.%d.%d.%d已关闭.</source>
        <translation>Device %d.%d.%d.%d closed the connection.</translation>
    </message>
    <message>
        <source>连接设备%d.%d.%d.%d失败！</source>
        <translation>Connecting to %d.%d.%d.%d failed</translation>
    </message>
    <message>
        <source>连接</source>
        <translation>Connect</translation>
    </message>
    <message>
        <source>断开</source>
        <translation>Disconnect</translation>
    </message>
    <message>
        <source>历史记录保存失败</source>
        <translation>Saving the history record failed.</translation>
    </message>
    <message>
        <source>▲ %02d:%02d:%02d 加载上次历史配置信息 ----------------&gt;<byte value="xd"/>
</source>
        <translation>▲ %02d:%02d:%02d Last saved configuration ----------------&gt;<byte value="xd"/>
</translation>
    </message>
    <message>
        <source>▲ %02d:%02d:%02d 收到设备应答信息 ----------------&gt;<byte value="xd"/>
</source>
        <translation>▲ %02d:%02d:%02d Reply from the device ----------------&gt;<byte value="xd"/>
</translation>
    </message>
</context>
<context>
    <name>CQuilletDlg</name>
    <message>
        <source>端口%1的本地端口已被修改</source>
        <translation>Channel %1: local port changed</translation>
    </message>
    <message>
        <source>端口%1的远端端口已被修改</source>
        <translation>Channel %1: remote port changed</translation>
    </message>
    <message>
        <source>端口%1的远端IP已被修改</source>
        <translation>Channel %1: remote IP changed</translation>
    </message>
    <message>
        <source>端口%1的串口配置已被修改</source>
        <translation>Channel %1: serial settings changed</translation>
    </message>
    <message>
        <source>还原(&amp;R)</source>
        <translation>&amp;Restore</translation>
    </message>
    <message>
        <source>移动(&amp;M)</source>
        <translation>&amp;Move</translation>
    </message>
    <message>
        <source>最小化(&amp;N)</source>
        <translation>Mi&amp;nimize</translation>
    </message>
    <message>
        <source>关闭(&amp;C)</source>
        <translation>&amp;Close</translation>
    </message>
</context>
<context>
    <name>Codecs</name>
    <message>
        <source>无校验</source>
        <translation>no parity</translation>
    </message>
    <message>
        <source>奇校验</source>
        <translation>odd parity</translation>
    </message>
    <message>
        <source>偶校验</source>
        <translation>even parity</translation>
    </message>
</context>
<context>
    <name>CommandFrame</name>
    <message>
        <source>下发命令码出错code=%d.<byte value="xd"/>
</source>
        <translation>Bad command code, code=%d.<byte value="xd"/>
</translation>
    </message>
</context>
<context>
    <name>MainWindow</name>
    <message>
        <source>确定</source>
        <translation>OK</translation>
    </message>
    <message>
        <source>取消</source>
        <translation>Cancel</translation>
    </message>
</context>
<context>
    <name>Page</name>
    <message>
        <source>设备端口1信息</source>
        <translation>Channel 1</translation>
    </message>
    <message>
        <source>设备端口2信息</source>
        <translation>Channel 2</translation>
    </message>
    <message>
        <source>设备端口3信息</source>
        <translation>Channel 3</translation>
    </message>
    <message>
        <source>设备端口4信息</source>
        <translation>Channel 4</translation>
    </message>
    <message>
        <source>设备端口5信息</source>
        <translation>Channel 5</translation>
    </message>
    <message>
        <source>设备端口6信息</source>
        <translation>Channel 6</translation>
    </message>
    <message>
        <source>设备端口7信息</source>
        <translation>Channel 7</translation>
    </message>
    <message>
        <source>设备端口8信息</source>
        <translation>Channel 8</translation>
    </message>
    <message>
        <source>本地端口</source>
        <translation>Local</translation>
    </message>
    <message>
        <source>修改</source>
        <translation>Set</translation>
    </message>
    <message>
        <source>远端端口</source>
        <translation>Remote</translation>
    </message>
    <message>
        <source>远端IP</source>
        <translation>IP</translation>
    </message>
    <message>
        <source>串口信息修改</source>
        <translation>Serial settings</translation>
    </message>
    <message>
        <source>波特率</source>
        <translation>Baud</translation>
    </message>
    <message>
        <source>数据位</source>
        <translation>Data</translation>
    </message>
    <message>
        <source>校验位</source>
        <translation>Parity</translation>
    </message>
    <message>
        <source>无校验</source>
        <translation>None</translation>
    </message>
    <message>
        <source>奇校验</source>
        <translation>Odd</translation>
    </message>
    <message>
        <source>偶校验</source>
        <translation>Even</translation>
    </message>
    <message>
        <source>停止位</source>
        <translation>Stop</translation>
    </message>
    <message>
        <source>确定</source>
        <translation>OK</translation>
    </message>
    <message>
        <source>取消</source>
        <translation>Cancel</translation>
    </message>
    <message>
        <source>目标地址</source>
        <translation>Target</translation>
    </message>
    <message>
        <source>连接</source>
        <translation>Connect</translation>
    </message>
    <message>
        <source>设备IP信息</source>
        <translation>Device IP settings</translation>
    </message>
    <message>
        <source>修改IP参数</source>
        <translation>Set IP</translation>
    </message>
    <message>
        <source>查询当前配置</source>
        <translation>Query config</translation>
    </message>
    <message>
        <source>查询历史配置</source>
        <translation>Show history</translation>
    </message>
    <message>
        <source>确认当前配置</source>
        <translation>Confirm config</translation>
    </message>
    <message>
        <source>←注意：当所有配置修改完成后必须点击“确认当前配置”以确保所有修改被存入硬件设备当中！</source>
        <translation>← Note: when all changes are made, press &quot;Confirm config&quot; so that the device stores them.</translation>
    </message>
    <message>
        <source>载入历史配置</source>
        <translation>Load history</translation>
    </message>
    <message>
        <source>Gate</source>
        <translation>Gateway</translation>
    </message>
    <message>
        <source>MAC地址：</source>
        <translation>MAC:</translation>
    </message>
    <message>
        <source>修改MAC</source>
        <translation>Set MAC</translation>
    </message>
    <message>
        <source>查询MAC</source>
        <translation>Query MAC</translation>
    </message>
    <message>
        <source>注：MAC输入格式应当以16进制输入，使用&apos;-&apos;分隔，如50-6B-02-0D-A1-F3，一共6个分段！第一个字节应为4的整数倍.</source>
        <translation>Note: six hexadecimal bytes separated by &apos;-&apos;, e.g. 50-6B-02-0D-A1-F3; the first byte must be a multiple of 4.</translation>
    </message>
    <message>
        <source>按时间生成MAC</source>
        <translation>MAC from clock</translation>
    </message>
</context>
<context>
    <name>ReplyParser</name>
    <message>
        <source>本地端口修改为%u(网络端口%d)</source>
        <translation>Local port changed to %u (Channel %d)</translation>
    </message>
    <message>
        <source>远端端口修改为%u(网络端口%d)</source>
        <translation>Remote port changed to %u (Channel %d)</translation>
    </message>
    <message>
        <source>网络端口%d参数配置出错</source>
        <translation>Channel %d: serial settings refused</translation>
    </message>
    <message>
        <source>网络端口%d参数修改为<byte value="xd"/>
波特率%d，数据位%d，停止位%d，</source>
        <translation>Channel %d: serial settings changed to<byte value="xd"/>
baud rate %d, data bits %d, stop bits %d, </translation>
    </message>
    <message>
        <source>MAC地址修改成功</source>
        <translation>MAC address changed.</translation>
    </message>
    <message>
        <source>MAC地址修改失败</source>
        <translation>Changing the MAC address failed.</translation>
    </message>
    <message>
        <source>设备配置失败！</source>
        <translation>Device configuration failed.</translation>
    </message>
    <message>
        <source>----------------------------------------------<byte value="xd"/>
%d号通道配置:<byte value="xd"/>
  本地端口号%d, </source>
        <translation>----------------------------------------------<byte value="xd"/>
Channel %d:<byte value="xd"/>
  Local port %d, </translation>
    </message>
    <message>
        <source>  端口处于客户端工作模式<byte value="xd"/>
</source>
        <translation>mode: TCP client<byte value="xd"/>
</translation>
    </message>
    <message>
        <source>  端口处于服务器工作模式<byte value="xd"/>
</source>
        <translation>mode: TCP server<byte value="xd"/>
</translation>
    </message>
    <message>
        <source>  UART串口配置: 波特率 %d, 数据位 %d, 停止位%d, </source>
        <translation>  Serial settings: baud rate %d, data bits %d, stop bits %d, </translation>
    </message>
    <message>
        <source>设备的IP设置如下：<byte value="xd"/>
<byte value="xd"/>
  IP(%1) Mask(%2) Gate(%3)</source>
        <translation>The device&apos;s IP settings:<byte value="xd"/>
<byte value="xd"/>
  IP address %1, mask %2, gateway %3</translation>
    </message>
    <message>
        <source>网络端口%1的远端IP地址修改为：<byte value="xd"/>
<byte value="xd"/>
  IP(%2)</source>
        <translation>Channel %1: remote IP changed to<byte value="xd"/>
<byte value="xd"/>
  IP address %2</translation>
    </message>
    <message>
        <source><byte value="xd"/>
 IP:%1<byte value="xd"/>
 Mask:%2<byte value="xd"/>
 Gate:%3<byte value="xd"/>
</source>
        <translation><byte value="xd"/>
The device&apos;s IP settings:<byte value="xd"/>
<byte value="xd"/>
  IP address %1, mask %2, gateway %3<byte value="xd"/>
</translation>
    </message>
    <message>
        <source> : %d<byte value="xd"/>
</source>
        <translation>, remote port %d<byte value="xd"/>
</translation>
    </message>
    <message>
        <source>  远端IP地址设置  </source>
        <translation>  Remote IP </translation>
    </message>
</context>
<context>
    <name>Strings</name>
    <message>
        <source>关于 Quillet(&amp;A)...</source>
        <translation>&amp;About Quillet...</translation>
    </message>
</context>
</TS>
