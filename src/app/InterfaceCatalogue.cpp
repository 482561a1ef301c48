/*
 * Picks the start language from the stored setting and finds its catalogue by exact file name in
 * an ordered list of directories.
 */
#include "InterfaceCatalogue.h"

#include <algorithm>

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QTranslator>

#include "app/AppSettings.h"

QString InterfaceCatalogue::startLanguage()
{
    const QString code = AppSettings::uiLanguage().trimmed();
    // First start; the choice is stored only when the user makes one.
    return code.isEmpty() ? QStringLiteral("en") : code;
}

QStringList InterfaceCatalogue::defaultDirectories()
{
    const QString programDir = QCoreApplication::applicationDirPath();
    return {QStringLiteral(":/i18n"), QDir(programDir).filePath(QStringLiteral("i18n")), programDir};
}

bool InterfaceCatalogue::load(QTranslator &translator, const QString &code, const QStringList &directories)
{
    const QString fileName = QStringLiteral("tovaly_") + code + QStringLiteral(".qm");
    // any_of stops at the first directory whose file exists and loads, so resources win over files
    // beside the program. For "en" the name looked for is tovaly_en.qm.
    return std::any_of(directories.cbegin(), directories.cend(), [&](const QString &dir) {
        const QString path = QDir(dir).filePath(fileName);
        return QFileInfo::exists(path) && translator.load(path);
    });
}
