/*
 * Tests the language manager and its settings dialog: the stored interface language, the order in
 * which translation catalogues are searched, and how widgets, Qt's standard buttons and the log's
 * session header follow a switch. The program's source strings are Chinese, so Chinese means the
 * untranslated text and English means an English catalogue must be found and loaded. init() clears
 * the stored settings, restores the default catalogue directories and switches to Chinese before
 * every test. Most tests then call initialize() to apply whatever language they stored, and check
 * the result through one translated string.
 */
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFile>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include "TestSupport.h"
#include "app/AppSettings.h"
#include "app/LanguageManager.h"
#include "app/LanguageSettingsDialog.h"
#include "desktop/AppStartup.h"
#include "diagnostics/FileLogSink.h"

namespace {

// Looks up the Chinese source text of the main window's Quit entry in the MainWindow context, so
// the result shows which catalogue is active: "Quit" with the English one, the source text
// unchanged with none.
QString translatedQuit()
{
    return QCoreApplication::translate("MainWindow", "退出");
}

void copyCatalogue(const QString &target)
{
    // The target may lie in an i18n subfolder that does not exist yet, and QFile::copy does not
    // create folders.
    QDir().mkpath(QFileInfo(target).absolutePath());
    // The English catalogue is copied under whatever name the row asks for, so even a file named
    // for another code holds English text and a successful load reads as "Quit".
    QVERIFY(QFile::copy(QStringLiteral(":/i18n/tovaly_en.qm"), target));
}

// Counts the language-change events a widget receives.
class LanguageProbe final : public QWidget
{
public:
    int changes = 0;

protected:
    void changeEvent(QEvent *event) override
    {
        if (event->type() == QEvent::LanguageChange)
            ++changes;
        // Passes every event on so the widget's own handling stays unchanged.
        QWidget::changeEvent(event);
    }
};

} // namespace

class TestLanguageManager : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { tovaly::test::isolateHome(); }

    void init()
    {
        AppSettingsTestAccess::settings().clear();
        // An empty list restores the default search directories, as catalogueDirectoriesInOrder
        // checks right after init().
        LanguageManagerTestAccess::setCatalogueDirectories({});
        LanguageManager::instance()->loadTranslator(QStringLiteral("zh"));
    }

    void firstStartIsEnglishAndStoresNothing()
    {
        // With nothing stored, initialize() falls back to English and leaves the setting empty.
        LanguageManager::instance()->initialize();
        QCOMPARE(LanguageManager::instance()->currentLanguage(), QStringLiteral("en"));
        QCOMPARE(translatedQuit(), QStringLiteral("Quit"));
        QVERIFY(AppSettings::uiLanguage().isEmpty());
    }

    void catalogueDirectoriesInOrder()
    {
        const QString programDir = QCoreApplication::applicationDirPath();
        // Resources come first, then an i18n folder beside the executable, then the executable's
        // folder itself; catalogueSearch depends on this order.
        QCOMPARE(LanguageManager::instance()->catalogueDirectories(),
                 (QStringList{QStringLiteral(":/i18n"), programDir + QStringLiteral("/i18n"), programDir}));
    }

    void switchingToChineseStoresAndRemovesTheTranslator()
    {
        LanguageManager *manager = LanguageManager::instance();
        manager->initialize();
        QSignalSpy changed(manager, &LanguageManager::languageChanged);
        LanguageProbe probe;
        // Returns true because the language really changes from English.
        QVERIFY(manager->switchLanguage(QStringLiteral("zh")));
        QCOMPARE(AppSettings::uiLanguage(), QStringLiteral("zh"));
        QCOMPARE(manager->currentLanguage(), QStringLiteral("zh"));
        QCOMPARE(translatedQuit(), QStringLiteral("退出"));
        QCOMPARE(changed.count(), 1);
        // The signal carries the new code as its first argument.
        QCOMPARE(changed.first().first().toString(), QStringLiteral("zh"));
        QTRY_VERIFY(probe.changes > 0); // removing the translator tells the widgets too
    }

    void qtStandardButtonsFollowTheLanguage()
    {
        LanguageManager *manager = LanguageManager::instance();
        manager->initialize();
        // A fresh message box each time, so the button texts come from the translators installed
        // at that moment.
        const auto buttonTexts = [] {
            QMessageBox box(QMessageBox::Question, QStringLiteral("t"), QStringLiteral("x"),
                            QMessageBox::Ok | QMessageBox::Cancel | QMessageBox::Yes);
            // Without the mnemonic: "&Yes", and "是(&Y)" in Chinese.
            const auto plain = [&box](QMessageBox::StandardButton which) {
                // The pattern removes either a bracketed mnemonic such as "(&Y)" or a bare
                // ampersand, so "&Yes" becomes "Yes".
                return box.button(which)->text().remove(QRegularExpression(QStringLiteral("\\(&.\\)|&")));
            };
            return QStringList{plain(QMessageBox::Ok), plain(QMessageBox::Cancel), plain(QMessageBox::Yes)};
        };
        QCOMPARE(buttonTexts(), (QStringList{"OK", "Cancel", "Yes"}));
        QVERIFY(manager->switchLanguage(QStringLiteral("zh")));
        // Qt's own button texts follow the switch both ways, not only the program's strings.
        QCOMPARE(buttonTexts(), (QStringList{"确定", "取消", "是"}));
        QVERIFY(manager->switchLanguage(QStringLiteral("en")));
        QCOMPARE(buttonTexts(), (QStringList{"OK", "Cancel", "Yes"}));
    }

    void choosingTheCurrentLanguageStillRetranslates()
    {
        LanguageManager::instance()->initialize();
        LanguageProbe probe;
        LanguageSettingsDialog dialog;
        auto *combo = dialog.findChild<QComboBox *>();
        QCOMPARE(combo->currentData().toString(), QStringLiteral("en"));
        // Switching to the language already in use returns false and sends no change event, as the
        // count of one below shows.
        QVERIFY(!LanguageManager::instance()->switchLanguage(QStringLiteral("en")));
        // Choosing the current language in the dialog must still refresh the widgets.
        dialog.applyLanguageSelection();
        QCOMPARE(probe.changes, 1); // synchronously, without a new translator
        // Applying English, the fallback, still stores nothing.
        QVERIFY(AppSettings::uiLanguage().isEmpty());
        QCOMPARE(translatedQuit(), QStringLiteral("Quit"));
    }

    void catalogueSearch_data()
    {
        QTest::addColumn<QString>("code");
        QTest::addColumn<QStringList>("catalogues"); // files to create, relative to a temporary dir
        QTest::addColumn<bool>("useResources");
        QTest::addColumn<QString>("expectedQuit");
        QTest::newRow("from the resources") << "en" << QStringList() << true << "Quit";
        QTest::newRow("i18n beside the program") << "en" << QStringList{"i18n/tovaly_en.qm"} << false << "Quit";
        QTest::newRow("program directory") << "en" << QStringList{"tovaly_en.qm"} << false << "Quit";
        // With no catalogue anywhere, the text stays in the source language.
        QTest::newRow("missing everywhere stays Chinese") << "en" << QStringList() << false << "退出";
        // A stored code outside the two offered is still honoured and looks for a file named with
        // that code.
        QTest::newRow("another stored code loads its own catalogue")
            << "fr" << QStringList{"i18n/tovaly_fr.qm"} << true << "Quit";
        QTest::newRow("another code without a catalogue") << "fr" << QStringList() << true << "退出";
        // Files whose names lack the language code are ignored.
        QTest::newRow("a catalogue without the code is not taken")
            << "en" << QStringList{"tovaly.qm", "i18n/tovaly.qm"} << false << "退出";
    }

    void catalogueSearch()
    {
        QFETCH(QString, code);
        QFETCH(QStringList, catalogues);
        QFETCH(bool, useResources);
        QFETCH(QString, expectedQuit);
        QTemporaryDir program;
        for (const QString &file : std::as_const(catalogues))
            copyCatalogue(program.filePath(file));
        // When a row turns resources off, the resource entry points at a folder that does not
        // exist, so only the temporary files can supply a catalogue.
        LanguageManagerTestAccess::setCatalogueDirectories(
            {useResources ? QStringLiteral(":/i18n") : QStringLiteral(":/no-such-folder"),
             program.filePath(QStringLiteral("i18n")), program.path()});
        AppSettings::setUiLanguage(code);

        // Any warning fails the test, so a missing catalogue must fall back quietly.
        QTest::failOnWarning(QRegularExpression(QStringLiteral(".*")));
        LanguageManager::instance()->initialize();
        // The stored code becomes current even when no catalogue was found for it.
        QCOMPARE(LanguageManager::instance()->currentLanguage(), code);
        QCOMPARE(translatedQuit(), expectedQuit);
    }

    void sessionHeaderReportsTheLanguage()
    {
        AppStartup::reportLanguageInLog(); // as the program's start-up wires it
        LanguageManager::instance()->switchLanguage(QStringLiteral("zh"));
        // The header is written after the switch, so it must read the language when it is written;
        // flush completes the file before it is read.
        FileLogSink::instance().writeSessionHeader();
        FileLogSink::instance().flush();
        QFile log(FileLogSink::instance().currentLogFilePath());
        QVERIFY(log.open(QIODevice::ReadOnly));
        // trimmed() drops the final newline, so the last element is the header line just written.
        const QList<QByteArray> lines = log.readAll().trimmed().split('\n');
        QVERIFY(lines.last().contains("session_start"));
        // The surrounding spaces make the match exact, so a longer code would not pass.
        QVERIFY(lines.last().contains(" ui_lang=zh "));
    }

    void dialogOffersTheTwoLanguages()
    {
        // "fr" is stored, but the dialog offers only Chinese and English.
        AppSettings::setUiLanguage(QStringLiteral("fr"));
        LanguageManager::instance()->initialize();
        LanguageSettingsDialog dialog;
        QVERIFY(dialog.isModal());
        auto *combo = dialog.findChild<QComboBox *>();
        QCOMPARE(combo->count(), 2);
        QCOMPARE(combo->itemText(0), QStringLiteral("中文"));
        QCOMPARE(combo->itemData(0).toString(), QStringLiteral("zh"));
        QCOMPARE(combo->itemText(1), QStringLiteral("English"));
        QCOMPARE(combo->itemData(1).toString(), QStringLiteral("en"));
        QCOMPARE(combo->currentIndex(), 0); // "fr" is not offered: the first entry
        QCOMPARE(dialog.findChild<QLabel *>(QStringLiteral("languageHint"))->styleSheet(),
                 QStringLiteral("color: #888; font-size: 11px;"));

        // The dialog follows a language change while it is open, keeping the selection.
        combo->setCurrentIndex(1);
        LanguageManager::instance()->switchLanguage(QStringLiteral("en"));
        // Called as well, so the checks below do not depend on whether switching away from "fr"
        // sent a change event itself.
        LanguageManager::retranslateApplication();
        QCOMPARE(dialog.windowTitle(), QStringLiteral("Interface Language"));
        auto *buttons = dialog.findChild<QDialogButtonBox *>();
        QCOMPARE(buttons->button(QDialogButtonBox::Cancel)->text(), QStringLiteral("Cancel"));
        // The selection survives the retranslation.
        QCOMPARE(combo->currentData().toString(), QStringLiteral("en"));

        // OK applies the choice.
        combo->setCurrentIndex(0);
        // OK applies index 0, Chinese, stores it and retranslates the dialog itself.
        buttons->button(QDialogButtonBox::Ok)->click();
        QCOMPARE(dialog.result(), int(QDialog::Accepted));
        QCOMPARE(AppSettings::uiLanguage(), QStringLiteral("zh"));
        QCOMPARE(dialog.windowTitle(), QStringLiteral("界面语言"));
    }
};

// Builds a QApplication because the test uses widgets.
QTEST_MAIN(TestLanguageManager)
#include "tst_languagemanager.moc"
