#include "support/test_env.h"

#include <unistd.h>

#include <QDir>
#include <QFile>
#include <cstdlib>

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

ScopedCurrentDir::ScopedCurrentDir(const QString& dir) : m_previous(QDir::currentPath()) {
    QDir::setCurrent(dir);
}

ScopedCurrentDir::~ScopedCurrentDir() {
    QDir::setCurrent(m_previous);
}

}  // namespace quillet::test
