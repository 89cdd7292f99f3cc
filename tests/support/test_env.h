#pragma once

#include <QString>

namespace quillet::test {

// Sets the environment every test process needs before Qt starts: the offscreen platform
// (unless a display was asked for), a fixed scale factor, the Chinese interface and a private
// runtime directory.
void PrepareTestEnvironment();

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
