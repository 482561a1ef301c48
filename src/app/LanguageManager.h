#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

class QTranslator;

// Holds the interface language of the process: installs the English catalogue (the source texts
// are Chinese and need none), remembers the user's choice and makes every open widget retranslate.
class LanguageManager final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(LanguageManager)

public:
    static LanguageManager *instance();

    // Loads the stored language, English when none was ever chosen.
    void initialize();

    static QStringList availableLanguages();
    static QString languageDisplayName(const QString &code);
    QString currentLanguage() const { return m_currentLanguage; }

    // Stores and loads code; false (and nothing done) when it is already the current language.
    bool switchLanguage(const QString &code);
    void loadTranslator(const QString &code);
    void removeCurrentTranslator();

    // Sends a language-change event to every widget, top-level windows first.
    static void retranslateApplication();

    // Where catalogues are looked for, in order: the resources, "i18n" beside the program, the
    // program's directory.
    QStringList catalogueDirectories() const;

signals:
    void languageChanged(const QString &newLang);

private:
    friend class LanguageManagerTestAccess;
    LanguageManager();
    void loadQtTranslator(const QString &code);

    QTranslator *m_translator = nullptr;
    // Qt's own texts (standard buttons, file dialogs) in the interface language.
    QTranslator *m_qtTranslator = nullptr;
    QString m_currentLanguage;
    QStringList m_catalogueDirectoriesOverride;
};

// Test seam: look for catalogues in other directories.
class LanguageManagerTestAccess
{
public:
    static void setCatalogueDirectories(const QStringList &directories);
};
