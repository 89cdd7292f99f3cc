#include "files/Files.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <QRandomGenerator>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

namespace files {

namespace {

std::function<int(const char*, int64_t)>& WriteHook() {
    static std::function<int(const char*, int64_t)> hook;
    return hook;
}

QString ErrnoText(int error) {
    return QString::fromLocal8Bit(std::strerror(error));
}

const QString kNotRegular = QStringLiteral("not a regular file");
const QString kLink = QStringLiteral("not a regular file (a symbolic link)");

ReadResult Failure(ReadStatus status, QString reason) {
    ReadResult r;
    r.status = status;
    r.reason = std::move(reason);
    return r;
}

ReadResult TooLarge(int64_t limit) {
    return Failure(ReadStatus::TooLarge,
                   QStringLiteral("too large (over %1)").arg(SizeText(limit)));
}

ReadResult OpenFailure(int error) {
    if (error == ENOENT) return Failure(ReadStatus::Missing, QStringLiteral("no such file"));
    return Failure(ReadStatus::Failed, ErrnoText(error));
}

// Reads up to `limit` bytes. Unless a prefix is asked for, one byte more tells a longer input,
// which is refused; it is never kept.
ReadResult ReadBounded(int fd, int64_t expected, const ReadOptions& options) {
    ReadResult r;
    r.bytes.reserve(static_cast<qsizetype>(std::clamp<int64_t>(expected, 0, options.limit)));
    char buffer[64 * 1024];
    for (;;) {
        const int64_t room = options.limit - r.bytes.size();
        if (room <= 0 && options.prefix) break;
        const int64_t want = std::min<int64_t>(sizeof buffer, room > 0 ? room : 1);
        const ssize_t n = ::read(fd, buffer, static_cast<size_t>(want));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            // Standard input left non-blocking by whoever started the program.
            pollfd p{fd, POLLIN, 0};
            ::poll(&p, 1, -1);
            continue;
        }
        if (n < 0) return Failure(ReadStatus::Failed, ErrnoText(errno));
        if (n == 0) break;
        if (room <= 0) return TooLarge(options.limit);
        r.bytes.append(buffer, static_cast<qsizetype>(n));
    }
    r.status = ReadStatus::Ok;
    return r;
}

// The directory part and the name part of `name`.
std::pair<QByteArray, QByteArray> Split(const QByteArray& name) {
    const qsizetype slash = name.lastIndexOf('/');
    if (slash < 0) return {QByteArray("."), name};
    return {slash == 0 ? QByteArray("/") : name.left(slash), name.mid(slash + 1)};
}

// Whether what `name` names may be replaced; `st` holds it when `exists`.
bool CheckTarget(const QByteArray& name, struct stat& st, bool& exists, QString* why) {
    exists = false;
    if (Split(name).second.isEmpty()) {
        if (why) *why = QStringLiteral("not a file name");
        return false;
    }
    if (::lstat(name.constData(), &st) != 0) {
        if (errno == ENOENT) return true;
        if (why) *why = ErrnoText(errno);
        return false;
    }
    exists = true;
    if (S_ISLNK(st.st_mode)) {
        if (why) *why = QStringLiteral("a symbolic link, which is not written through");
        return false;
    }
    if (!S_ISREG(st.st_mode)) {
        if (why) *why = kNotRegular;
        return false;
    }
    // A file its owner made read-only is not replaced behind its back either.
    if (::faccessat(AT_FDCWD, name.constData(), W_OK, AT_EACCESS) != 0) {
        if (why) *why = ErrnoText(errno);
        return false;
    }
    return true;
}

int WriteAll(int fd, const QByteArray& data, int64_t piece) {
    const auto& hook = WriteHook();
    const int64_t step = piece > 0 ? piece : std::max<int64_t>(data.size(), 1);
    for (int64_t at = 0; at < data.size();) {
        const int64_t size = std::min<int64_t>(step, data.size() - at);
        const char* bytes = data.constData() + at;
        if (hook) {
            if (const int error = hook(bytes, size)) return error;
        }
        // A short write goes on where it stopped; a failing one gives its reason.
        for (int64_t done = 0; done < size;) {
            const ssize_t n = ::write(fd, bytes + done, static_cast<size_t>(size - done));
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) return errno;
            if (n == 0) return EIO;
            done += n;
        }
        at += size;
    }
    return 0;
}

// Writes, syncs and closes `fd`; 0 or the first error. The descriptor is closed either way.
int WriteAndClose(int fd, const QByteArray& data, int64_t piece) {
    int error = WriteAll(fd, data, piece);
    if (error == 0 && ::fsync(fd) != 0) error = errno;
    if (::close(fd) != 0 && error == 0 && errno != EINTR) error = errno;
    return error;
}

// Opens a new file beside the target, named after it and hidden.
int CreateTemporary(const QByteArray& dir, const QByteArray& base, QByteArray& name) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        const quint64 tag = QRandomGenerator::global()->generate64();
        name = dir + '/' + '.' + base + '.' + QByteArray::number(tag, 36);
        // O_EXCL never opens an existing entry, a symbolic link included.
        const int fd =
            ::open(name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0666);
        if (fd >= 0 || errno != EEXIST) return fd;
    }
    errno = EEXIST;
    return -1;
}

bool WriteInPlace(const QByteArray& name, const struct stat& old, const QByteArray& data,
                  int64_t piece, QString* why) {
    const int fd =
        ::open(name.constData(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        if (why) *why = ErrnoText(errno);
        return false;
    }
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_dev != old.st_dev ||
        st.st_ino != old.st_ino) {
        ::close(fd);
        if (why) *why = kNotRegular;
        return false;
    }
    if (::ftruncate(fd, 0) != 0) {
        const int error = errno;
        ::close(fd);
        if (why) *why = ErrnoText(error);
        return false;
    }
    if (const int error = WriteAndClose(fd, data, piece)) {
        if (why) *why = ErrnoText(error);
        return false;
    }
    return true;
}

}  // namespace

ReadResult ReadFile(const QString& path, const ReadOptions& options) {
    if (options.standardInput && path == QLatin1String("-"))
        return ReadBounded(STDIN_FILENO, 0, options);
    const QByteArray name = QFile::encodeName(path);
    // Anything but a regular file is not opened at all: opening a device can do things.
    struct stat st;
    if ((options.followLinks ? ::stat(name.constData(), &st) : ::lstat(name.constData(), &st)) != 0)
        return OpenFailure(errno);
    if (S_ISLNK(st.st_mode)) return Failure(ReadStatus::NotRegular, kLink);
    if (!S_ISREG(st.st_mode)) return Failure(ReadStatus::NotRegular, kNotRegular);
    // Something else may take the file's place in between; the open itself never waits and
    // what was opened is checked again.
    const int flags =
        O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY | (options.followLinks ? 0 : O_NOFOLLOW);
    const int fd = ::open(name.constData(), flags);
    if (fd < 0) {
        if (errno == ELOOP && !options.followLinks) return Failure(ReadStatus::NotRegular, kLink);
        return OpenFailure(errno);
    }
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return Failure(ReadStatus::NotRegular, kNotRegular);
    }
    ReadResult r = !options.prefix && st.st_size > options.limit
                       ? TooLarge(options.limit)
                       : ReadBounded(fd, st.st_size, options);
    ::close(fd);
    return r;
}

bool CanReplace(const QString& path, QString* why) {
    struct stat st;
    bool exists = false;
    return CheckTarget(QFile::encodeName(path), st, exists, why);
}

bool WriteFile(const QString& path, const QByteArray& data, QString* why,
               const WriteOptions& options) {
    const QByteArray name = QFile::encodeName(path);
    struct stat old;
    bool exists = false;
    if (!CheckTarget(name, old, exists, why)) return false;
    const auto [dir, base] = Split(name);

    QByteArray temporary;
    const int fd = CreateTemporary(dir, base, temporary);
    if (fd < 0) {
        const int error = errno;
        if (options.inPlaceFallback && exists && (error == EACCES || error == EPERM))
            return WriteInPlace(name, old, data, options.piece, why);
        if (why) *why = ErrnoText(error);
        return false;
    }
    int error = 0;
    // The new file keeps the old one's permissions; a first one gets the umask's.
    if (exists && ::fchmod(fd, old.st_mode & 0777) != 0) error = errno;
    if (error == 0) {
        error = WriteAndClose(fd, data, options.piece);
    } else {
        ::close(fd);
    }
    // rename() replaces the directory entry itself: a link put in the file's place meanwhile is
    // replaced, never written through.
    if (error == 0 && ::rename(temporary.constData(), name.constData()) != 0) error = errno;
    if (error != 0) {
        ::unlink(temporary.constData());
        if (why) *why = ErrnoText(error);
        return false;
    }
    // The rename lasts only once the directory is on disk too. A directory that cannot be
    // opened for reading (write and search permission only) or synced is left to the system.
    const int dirFd = ::open(dir.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd >= 0) {
        const bool synced = ::fsync(dirFd) == 0 || errno == EINVAL;
        const int syncError = errno;
        ::close(dirFd);
        if (!synced) {
            if (why) *why = ErrnoText(syncError);
            return false;
        }
    }
    return true;
}

QString SizeText(int64_t bytes) {
    constexpr int64_t kKiB = 1024, kMiB = 1024 * 1024;
    if (bytes >= kMiB && bytes % kMiB == 0) return QStringLiteral("%1 MiB").arg(bytes / kMiB);
    if (bytes >= kKiB && bytes % kKiB == 0) return QStringLiteral("%1 KiB").arg(bytes / kKiB);
    return QStringLiteral("%1 bytes").arg(bytes);
}

void SetWriteHookForTesting(std::function<int(const char* data, int64_t size)> hook) {
    WriteHook() = std::move(hook);
}

}  // namespace files
