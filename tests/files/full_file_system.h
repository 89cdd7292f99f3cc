#pragma once

// A small tmpfs of the test's own, filled to the last byte on request. It is mounted in a mount
// namespace that only this process (and the programs it starts) sees, so nothing outside ever
// sees it, and it goes with the object. Mounting needs root; without it, why() says so.

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <QByteArray>
#include <QFile>
#include <QString>
#include <QTemporaryDir>
#include <cerrno>
#include <cstring>

namespace files_test {

class FullFileSystem {
  public:
    FullFileSystem() {
        if (::geteuid() != 0) {
            m_why = "mounting a tmpfs needs root";
            return;
        }
        if (::unshare(CLONE_NEWNS) != 0 ||
            ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
            m_why = std::string("no mount namespace of the test's own: ") + std::strerror(errno);
            return;
        }
        const QByteArray at = QFile::encodeName(m_dir.path());
        if (::mount("quillet-test", at.constData(), "tmpfs", MS_NOSUID | MS_NODEV,
                    "size=256k,mode=0755") != 0) {
            m_why = std::string("cannot mount a tmpfs: ") + std::strerror(errno);
            return;
        }
        m_mounted = true;
    }
    ~FullFileSystem() {
        if (m_mounted) ::umount2(QFile::encodeName(m_dir.path()).constData(), MNT_DETACH);
    }
    FullFileSystem(const FullFileSystem&) = delete;
    FullFileSystem& operator=(const FullFileSystem&) = delete;

    bool mounted() const { return m_mounted; }
    const std::string& why() const { return m_why; }
    QString filePath(const QString& name) const { return m_dir.filePath(name); }

    // Writes `filler` until the file system takes no more; true when it is full.
    bool Fill() const {
        const int fd = ::open(QFile::encodeName(filePath(QStringLiteral("filler"))).constData(),
                              O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0) return false;
        const char block[4096] = {};
        while (::write(fd, block, sizeof block) == static_cast<ssize_t>(sizeof block)) {
        }
        // The last partial page, byte by byte.
        while (::write(fd, block, 1) == 1) {
        }
        const bool full = errno == ENOSPC;
        ::close(fd);
        return full;
    }

  private:
    QTemporaryDir m_dir;
    bool m_mounted = false;
    std::string m_why;
};

}  // namespace files_test
