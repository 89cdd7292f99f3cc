#include "support/test_env.h"

#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QUuid>
#include <cstdlib>
#include <stdexcept>

namespace quillet::test {

void PrepareTestEnvironment() {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    setenv("QT_SCALE_FACTOR", "1", 1);
    // Chinese, the language of the source texts, whatever the machine's locale; a test that
    // wants English installs it itself.
    setenv("QUILLET_LANG", "zh", 1);
    const QString runtime = QDir::tempPath() + "/quillet-test-runtime-" + QString::number(getuid());
    QDir().mkpath(runtime);
    QFile::setPermissions(runtime,
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    setenv("XDG_RUNTIME_DIR", runtime.toLocal8Bit().constData(), 0);
}

TempDir::TempDir() {
    m_path = QDir::tempPath() + "/quillet-test-" + QUuid::createUuid().toString(QUuid::Id128);
    if (!QDir().mkpath(m_path)) throw std::runtime_error("cannot create a temporary directory");
}

TempDir::~TempDir() {
    QDir(m_path).removeRecursively();
}

ScopedCurrentDir::ScopedCurrentDir(const QString& dir) : m_previous(QDir::currentPath()) {
    QDir::setCurrent(dir);
}

ScopedCurrentDir::~ScopedCurrentDir() {
    QDir::setCurrent(m_previous);
}

}  // namespace quillet::test
