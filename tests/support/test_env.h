#pragma once

#include <QString>

namespace quillet::test {

// Sets the environment every test process needs before Qt starts: the offscreen platform
// (unless a display was asked for), a fixed scale factor, the Chinese interface and a private
// runtime directory.
void PrepareTestEnvironment();

// A fresh, empty directory of this test's own, removed when the object goes.
class TempDir {
  public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const QString& path() const { return m_path; }
    QString file(const QString& name) const { return m_path + "/" + name; }

  private:
    QString m_path;
};

// Runs the process's current directory in `dir` for the object's lifetime.
class ScopedCurrentDir {
  public:
    explicit ScopedCurrentDir(const QString& dir);
    ~ScopedCurrentDir();
    ScopedCurrentDir(const ScopedCurrentDir&) = delete;
    ScopedCurrentDir& operator=(const ScopedCurrentDir&) = delete;

  private:
    QString m_previous;
};

}  // namespace quillet::test
