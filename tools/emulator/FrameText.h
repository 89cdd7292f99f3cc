#pragma once

// One-line descriptions of frames for the traffic log, such as "02 local-port ch=1 port=10001"
// for a command and "34 ch=1 port=10001" for a reply. The code is printed in decimal.

#include <QByteArrayView>
#include <QString>

namespace emulator {

// `frame` is a whole command frame as CommandParser returns it.
QString DescribeCommand(QByteArrayView frame);
// `frame` is a whole reply frame as the encoders of Replies.h build it.
QString DescribeReply(QByteArrayView frame);

}  // namespace emulator
