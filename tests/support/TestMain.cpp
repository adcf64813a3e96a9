#include "TestMain.h"

#include "platform/Bilingual.h"
#include "platform/Clock.h"
#include "platform/PreferenceStore.h"

#include <cstdlib>

namespace vanti::test {

IsolatedEnvironment::IsolatedEnvironment()
{
    if (!m_dir.isValid())
        qFatal("cannot create a temporary folder for the test");
    const QByteArray root = m_dir.path().toUtf8();
    qputenv("HOME", root + "/home");
    qputenv("XDG_DATA_HOME", root + "/data");
    qputenv("XDG_CACHE_HOME", root + "/cache");
    qputenv("XDG_CONFIG_HOME", root + "/config");
    qputenv("XDG_RUNTIME_DIR", root + "/runtime");
    QDir().mkpath(m_dir.path() + QStringLiteral("/home"));
    QDir().mkpath(m_dir.path() + QStringLiteral("/runtime"));
    QFile::setPermissions(m_dir.path() + QStringLiteral("/runtime"),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // Tests compare English texts unless they switch the language themselves.
    T::setChinese(false);
}

void resetGlobals()
{
    Clock::reset();
    PreferenceStore::setInstance(nullptr);
    T::setChinese(false);
}

QString fixturePath(const QString &relative)
{
    return QStringLiteral(VANTI_TEST_FIXTURES_DIR "/") + relative;
}

} // namespace vanti::test
