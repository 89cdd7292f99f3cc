#pragma once

// users.dat: one DeviceConfig as 71 little-endian 32-bit words, no header. The default path
// is relative to the process's current directory.

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <functional>

#include "link/DeviceConfig.h"

// Zeroes `out`, then reads the first 284 bytes of the file. True only when a whole record was
// read; anything but a regular file (a FIFO, socket, device or directory) is no record, and the
// read never waits for one.
bool LoadHistory(DeviceConfig& out, const QString& path = QStringLiteral("users.dat"));
// Zeroes `out`, then decodes `bytes`. True only when they are exactly one record.
bool DecodeHistory(DeviceConfig& out, const QByteArray& bytes);

// Writes the record through a temporary file in the same directory that replaces the old file
// only once it is complete and flushed, so a failed save leaves the previous file intact. Where
// the directory takes no new file, a writable old file is written in place. Anything but a
// regular file in the file's place fails the save and is left alone.
bool SaveHistory(const DeviceConfig& config, const QString& path = QStringLiteral("users.dat"));

// Test hook: called with each write's data before it goes to the temporary file; returning
// false makes that write fail. An empty function removes the hook.
void SetHistoryWriteHookForTesting(std::function<bool(const char* data, int64_t size)> hook);
