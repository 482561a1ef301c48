/*
 * Helpers that give a test program a private home and locate files in the build tree. isolateHome
 * empties that home, points HOME and the XDG variables at it and swaps in an in-memory secret
 * store. It must therefore run before anything reads those variables or the settings store.
 */
#include "TestSupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include "app/AppSettings.h"
#include "app/SecretStore.h"

namespace tovaly::test {

QString homeDirectory()
{
    const QString home = qEnvironmentVariable("TOVALY_TEST_HOME");
    if (!home.isEmpty())
        return home;
    // Without TOVALY_TEST_HOME, each program gets its own directory under the build tree, named
    // after its application name.
    return QDir(QStringLiteral(TOVALY_BINARY_DIR "/test-homes")).filePath(
        QCoreApplication::applicationName());
}

void isolateHome()
{
    // The path is read before the application name is changed below, so it uses the name in effect
    // on entry.
    const QString home = homeDirectory();
    QDir(home).removeRecursively();
    QDir().mkpath(home);
    qputenv("HOME", home.toUtf8());
    // Only the home itself is created; the XDG subdirectories are left to whatever writes there
    // first.
    qputenv("XDG_CONFIG_HOME", QDir(home).filePath(QStringLiteral(".config")).toUtf8());
    qputenv("XDG_DATA_HOME", QDir(home).filePath(QStringLiteral(".local/share")).toUtf8());
    qputenv("XDG_CACHE_HOME", QDir(home).filePath(QStringLiteral(".cache")).toUtf8());
    // An organization name that is already set is kept.
    if (QCoreApplication::organizationName().isEmpty())
        QCoreApplication::setOrganizationName(QStringLiteral("TovalySoft"));
    QCoreApplication::setApplicationName(QStringLiteral("TovalySoft"));
    AppSettingsTestAccess::setSecretStore(std::make_unique<MemorySecretStore>());
}

QString fixturePath(const QString &name)
{
    return QDir(QStringLiteral(TOVALY_FIXTURE_DIR)).filePath(name);
}

QString fakeProgram(const QString &name)
{
    return QDir(QStringLiteral(TOVALY_FAKES_DIR)).filePath(name);
}

QString writeFile(const QString &path, const QByteArray &bytes)
{
    const QFileInfo info(path);
    QDir().mkpath(info.absolutePath());
    QFile file(path);
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        file.write(bytes);
    // The path is returned whether or not the file could be opened and written.
    return info.absoluteFilePath();
}

} // namespace tovaly::test
