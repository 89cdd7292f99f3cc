#pragma once

// Every file the window, quillet-ctl and the emulator read or write goes through these two
// functions.
//
// Reading takes only a regular file (or standard input, where a program takes `-`), opens it
// without waiting (a FIFO in its place never holds up open()) and never holds more than a bound
// in memory. Writing goes to a new file beside the old one that replaces it only once every
// byte is written and on disk; any failure leaves the old file as it was and says why. Neither
// replaces or writes anything that is not a regular file, and writing never goes through a
// symbolic link.

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <functional>

namespace files {

// The largest configuration file or inventory quillet-ctl reads: far beyond any real fleet.
inline constexpr int64_t kConfigFileLimit = 64 * 1024 * 1024;

struct ReadOptions {
    int64_t limit = 0;           // the most bytes read
    bool prefix = false;         // a longer file gives its first `limit` bytes, else is refused
    bool followLinks = true;     // false: a symbolic link in the file's place is refused
    bool standardInput = false;  // `-` reads standard input (whatever it is)
};

enum class ReadStatus { Ok, Missing, NotRegular, TooLarge, Failed };

struct ReadResult {
    ReadStatus status = ReadStatus::Failed;
    QByteArray bytes;  // what was read; empty unless Ok
    QString reason;    // empty when Ok: "no such file", "not a regular file", ...

    bool ok() const { return status == ReadStatus::Ok; }
};

ReadResult ReadFile(const QString& path, const ReadOptions& options);

struct WriteOptions {
    // Writes of at most this many bytes each; 0 writes everything at once.
    int64_t piece = 0;
    // Where the directory takes no new file, an existing regular file that may be written is
    // overwritten in place. Such a write is not atomic: a failure part-way leaves a short file.
    bool inPlaceFallback = false;
};

// Replaces `path` with `data`. False, with the reason in `why`, when the file was not replaced
// (the old one stays) or, rarely, when the directory holding the new one could not be synced.
bool WriteFile(const QString& path, const QByteArray& data, QString* why,
               const WriteOptions& options = {});

// What WriteFile refuses before writing a byte: a symbolic link or anything but a regular file
// in `path`'s place. False, with the reason, for such a target.
bool CanReplace(const QString& path, QString* why);

// "64 MiB", "64 KiB", "284 bytes": a bound as messages give it.
QString SizeText(int64_t bytes);

// Test hook: called with each write's data before it goes to the file; a non-zero return is an
// errno value that fails that write. An empty function removes the hook.
void SetWriteHookForTesting(std::function<int(const char* data, int64_t size)> hook);

}  // namespace files
