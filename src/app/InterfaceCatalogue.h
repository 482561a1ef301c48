#pragma once

#include <QString>
#include <QStringList>

class QTranslator;

// Where the interface language of a start comes from and how its catalogue is found, for every
// program of the application (the window keeps switching languages through LanguageManager).
class InterfaceCatalogue final
{
public:
    InterfaceCatalogue() = delete;

    // The stored interface language, English when none was ever chosen.
    static QString startLanguage();
    // Where catalogues are looked for, in order: the resources, "i18n" beside the program, the
    // program's directory.
    static QStringList defaultDirectories();
    // Loads "tovaly_<code>.qm" from the first directory that has it; false when none does. Exact
    // file names only: QTranslator's own fallback would also accept "tovaly.qm".
    static bool load(QTranslator &translator, const QString &code, const QStringList &directories);
};
