/*
 * Keeps a temporary directory of symbolic links named like tools, and can point the ffmpeg setting
 * at the ffmpeg link inside it.
 */
#include "ToolDirectory.h"

#include <QDir>
#include <QFile>

#include "app/AppSettings.h"

namespace tovaly::test {

ToolDirectory::ToolDirectory() = default;

QString ToolDirectory::link(const QString &name, const QString &target)
{
    const QString linkPath = QDir(m_dir.path()).filePath(AppSettings::executableName(name));
    // The old link is removed first so that a second call with the same name replaces it.
    QFile::remove(linkPath);
    QFile::link(target, linkPath);
    return linkPath;
}

void ToolDirectory::useForFfmpeg()
{
    AppSettings::setFfmpegExecutable(
        QDir(m_dir.path()).filePath(AppSettings::executableName(QStringLiteral("ffmpeg"))));
}

} // namespace tovaly::test
