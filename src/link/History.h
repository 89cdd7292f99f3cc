#pragma once

// users.dat: one DeviceConfig as 71 little-endian 32-bit words, no header. The default path
// is relative to the process's current directory.

#include <QByteArray>
#include <QString>

#include "link/DeviceConfig.h"

// Zeroes `out`, then decodes the record in the first 284 bytes. False for fewer bytes.
bool HistoryFromBytes(const QByteArray& bytes, DeviceConfig& out);

// Zeroes `out`, then reads the first 284 bytes of the file, and no more. True only when a whole
// record was read; anything but a regular file (a FIFO, socket, device or directory) is no
// record, and the read never waits for one.
bool LoadHistory(DeviceConfig& out, const QString& path = QStringLiteral("users.dat"));

// Writes the record through a temporary file in the same directory that replaces the old file
// only once it is complete and on disk, so a failed save leaves the previous file intact. Where
// the directory takes no new file, a writable old file is written in place. A symbolic link or
// anything but a regular file in the file's place fails the save and is left alone. Each of the
// 71 words is one write (files::SetWriteHookForTesting sees them).
bool SaveHistory(const DeviceConfig& config, const QString& path = QStringLiteral("users.dat"));
