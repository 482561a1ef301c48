/*
 * Checks the English catalogue in two ways. First, lupdate is run over the source tree into a
 * scratch copy of the .ts file, and the XML it produces is scanned for unfinished or empty
 * translations. Second, the compiled .qm is loaded from the resources and one known text is
 * translated. The first test reads the XML only after lupdate has exited with status 0, so it
 * always sees the catalogue as lupdate left it.
 */
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QTranslator>
#include <QXmlStreamReader>

#include "TestSupport.h"

// Every tr() text of the application must have a finished English translation: lupdate is run over
// the sources into a copy of the catalogue, and anything it had to add or leave unfinished fails.
class TestEnglishCatalogue : public QObject
{
    Q_OBJECT

private slots:
    void everySourceTextIsTranslated()
    {
        // The directory and the rewritten copy are deleted when the test ends, so lupdate never
        // touches the catalogue in the source tree.
        QTemporaryDir dir;
        const QString copy = dir.filePath(QStringLiteral("tovaly_en.ts"));
        QVERIFY(QFile::copy(QStringLiteral(TOVALY_SOURCE_DIR "/resources/i18n/tovaly_en.ts"), copy));
        // QFile::copy keeps the source file's permissions. If the catalogue is read-only, lupdate
        // could not write into the copy, so owner read and write are set explicitly.
        QFile::setPermissions(copy, QFile::ReadOwner | QFile::WriteOwner);

        QProcess lupdate;
        // "-locations none" keeps file and line references out of the copy. "-no-obsolete" drops
        // entries whose text no longer appears in the sources, so only live texts are checked.
        lupdate.start(QStringLiteral(TOVALY_LUPDATE),
                      {QStringLiteral("-locations"), QStringLiteral("none"),
                       QStringLiteral("-no-obsolete"), QStringLiteral(TOVALY_SOURCE_DIR "/src"),
                       QStringLiteral("-ts"), copy});
        QVERIFY(lupdate.waitForFinished(120000));
        QCOMPARE(lupdate.exitCode(), 0);

        QFile file(copy);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QXmlStreamReader xml(&file);
        QString context;
        QString source;
        QStringList missing;
        int messages = 0;
        // In a .ts file each context's name comes before its messages, and each source comes
        // before its translation. So when a translation element is reached, context and source
        // still hold the values that belong to it.
        while (!xml.atEnd()) {
            xml.readNext();
            if (!xml.isStartElement())
                continue;
            if (xml.name() == QLatin1String("name")) {
                context = xml.readElementText();
            } else if (xml.name() == QLatin1String("source")) {
                source = xml.readElementText();
            } else if (xml.name() == QLatin1String("translation")) {
                ++messages;
                const QString type = xml.attributes().value(QLatin1String("type")).toString();
                const QString text = xml.readElementText();
                // lupdate marks texts it had to add as type "unfinished". A translation that is
                // whitespace only counts as missing too.
                if (type == QLatin1String("unfinished") || text.trimmed().isEmpty())
                    missing << context + QStringLiteral(": ") + source;
            }
        }
        QVERIFY(!xml.hasError());
        // Without at least one message, an empty or misread catalogue would pass with nothing
        // reported missing.
        QVERIFY(messages > 0);
        QVERIFY2(missing.isEmpty(), qPrintable(QStringLiteral("Untranslated:\n") + missing.join('\n')));
    }

    void catalogueIsEmbedded()
    {
        QTranslator translator;
        // The leading colon loads from the Qt resource system, so this fails unless the compiled
        // catalogue is built into the binary.
        QVERIFY(translator.load(QStringLiteral(":/i18n/tovaly_en.qm")));
        QCOMPARE(translator.translate("AppSettings", "（未就绪）"), QStringLiteral("(not ready)"));
    }
};

QTEST_GUILESS_MAIN(TestEnglishCatalogue)
#include "tst_englishcatalogue.moc"
