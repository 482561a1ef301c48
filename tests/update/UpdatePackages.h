#pragma once

#include <QByteArray>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QString>
#include <QStringList>

// Builds update packages the way a release is packed: a zip made with bsdtar from a folder.
namespace update_test {

// Zips the entries (paths relative to 'from') into 'zip'; 'keepDotDot' keeps "../" entries as
// given, the way a hostile package would carry them. Returns bsdtar's error text, empty on success.
inline QString makeZip(const QString &from, const QStringList &entries, const QString &zip,
                       bool keepDotDot = false)
{
    QProcess tar;
    tar.setWorkingDirectory(from);
    QStringList args;
    if (keepDotDot)
        args << QStringLiteral("-P");
    args << QStringLiteral("--format") << QStringLiteral("zip") << QStringLiteral("-cf") << zip << entries;
    tar.start(QStringLiteral("bsdtar"), args);
    if (!tar.waitForFinished(30000) || tar.exitCode() != 0)
        return QString::fromLocal8Bit(tar.readAllStandardError()) + tar.errorString();
    return QString();
}

inline QString sha256Hex(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    QCryptographicHash hash(QCryptographicHash::Sha256);
    hash.addData(&file);
    return QString::fromLatin1(hash.result().toHex());
}

} // namespace update_test
