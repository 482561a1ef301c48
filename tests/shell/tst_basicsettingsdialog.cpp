/*
 * Qt Test cases for BasicSettingsDialog and for how MainWindow opens it from the settings menu.
 * initTestCase starts one local HTTP service for the whole run. init runs before each row: it
 * clears settings, installs an in-memory secret store, points the kit root at an empty directory,
 * points TOVALY_API_BASE_URL at the service, and wipes the service's faults and recorded requests.
 * Two small accessor classes reach the dialog's and window's private widgets. Data-driven rows
 * inject server faults or stored values, drive the widgets and check combo contents, status text,
 * log lines, the settings file, translations and layout. The last test closes a real modal run
 * while a reply is still pending.
 */
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QGroupBox>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QNetworkReply>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include "LocalService.h"
#include "TestSupport.h"
#include "app/AppSettings.h"
#include "app/LanguageManager.h"
#include "app/SecretStore.h"
#include "cloud/AuthConfig.h"
#include "diagnostics/AppLogger.h"
#include "mainwindow/BasicSettingsDialog.h"
#include "mainwindow/MainWindow.h"

// Reads the dialog's private widgets and the reply pointer; it holds a reference, so the dialog
// must outlive it.
class BasicSettingsDialogTestAccess
{
public:
    explicit BasicSettingsDialogTestAccess(BasicSettingsDialog &dialog)
        : d(dialog)
    {
    }

    QComboBox *combo() const { return d.m_modelCombo; }
    QLabel *proxyStatus() const { return d.m_proxyStatusLabel; }
    QLabel *modelStatus() const { return d.m_modelStatusLabel; }
    QLineEdit *whisperKey() const { return d.m_whisperKeyEdit; }
    QLabel *kitStatus() const { return d.m_kitStatusLabel; }
    QLabel *effectivePaths() const { return d.m_effectivePathsLabel; }
    QCheckBox *customPaths() const { return d.m_customPathsCheck; }
    QWidget *customBlock() const { return d.m_customPathsBlock; }
    QLineEdit *ffmpeg() const { return d.m_ffmpegEdit; }
    QLineEdit *whisper() const { return d.m_whisperEdit; }
    QLineEdit *model() const { return d.m_modelEdit; }
    QLineEdit *language() const { return d.m_languageEdit; }
    // True while the dialog still holds a reply pointer, that is, while a model list request it
    // started has not been dropped.
    bool requestPending() const { return !d.m_modelsReply.isNull(); }
    QList<QPushButton *> browseButtons() const
    {
        // browse indexes this list as ffmpeg, whisper, model, so it relies on the buttons being
        // found in that order.
        return d.m_customPathsBlock->findChildren<QPushButton *>();
    }
    void click(QDialogButtonBox::StandardButton which) const { d.m_buttons->button(which)->click(); }

    // The picker is static and shared by every dialog; cleanup resets it to empty after each test
    // so no stub leaks into the next one.
    static void setFilePicker(BasicSettingsDialog::FilePicker picker)
    {
        BasicSettingsDialog::setFilePicker(std::move(picker));
    }

private:
    BasicSettingsDialog &d;
};

// A local accessor with only what these tests need; it reads the same private members as the
// shared helper's class of the same name.
class MainWindowTestAccess
{
public:
    explicit MainWindowTestAccess(MainWindow &window)
        : w(window)
    {
    }

    QMenu *settingsMenu() const { return w.m_settingsMenu; }
    QAction *preferencesAction() const { return w.m_basicSettingsAction; }
    QLabel *aiProviderLabel() const { return w.m_aiProviderLabel; }
    // The window calls this instead of running the dialog itself; the int returned is taken as the
    // dialog's result code.
    void runSettingsDialogWith(std::function<int(BasicSettingsDialog &)> run)
    {
        w.m_runSettingsDialog = std::move(run);
    }

private:
    MainWindow &w;
};

namespace {

// Expected texts: the status while the request is pending, and the first combo item whose data is
// empty and stands for automatic choice.
const QString kFetching = QStringLiteral("Fetching model list from server…");
const QString kAutoItem = QStringLiteral("Auto (server order with fallback)");
// The local default list, used whenever the server gives no usable models: auto at index 0, then
// two fixed ids at 1 and 2.
const QStringList kDefaultLabels{kAutoItem, QStringLiteral("deepseek_primary (default)"),
                                 QStringLiteral("gemini_primary (default)")};
const QStringList kDefaultIds{QString(), QStringLiteral("deepseek_primary"),
                              QStringLiteral("gemini_primary")};

// A credential store that does not answer: secrets live for this run only.
class RunOnlySecretStore final : public SecretStore
{
public:
    // Reporting Unavailable is what makes the dialog show its notice that keys are kept only for
    // this run.
    Status load(const QStringList &, int) override { return Status::Unavailable; }
    QString read(const QString &key) const override { return m_values.value(key); }
    void write(const QString &key, const QString &value, WriteDone done = {}) override
    {
        // Keeps the value in memory so AppSettings can read it back during the run, then passes
        // false to the completion callback.
        m_values.insert(key, value);
        if (done)
            done(false);
    }
    void remove(const QString &key) override { m_values.remove(key); }
    bool waitForPendingWrites(int) override { return false; }
    // False here, unlike MemorySecretStore, is what the credentialStoreNotice rows tell apart.
    bool persistsSecrets() const override { return false; }

private:
    QHash<QString, QString> m_values;
};

QStringList comboLabels(QComboBox *combo)
{
    QStringList labels;
    for (int i = 0; i < combo->count(); ++i)
        labels << combo->itemText(i);
    return labels;
}

QStringList comboIds(QComboBox *combo)
{
    QStringList ids;
    // The auto item's data converts to an empty string, which matches the QString() entries in the
    // expected id lists.
    for (int i = 0; i < combo->count(); ++i)
        ids << combo->itemData(i).toString();
    return ids;
}

QByteArray settingsFileBytes()
{
    // Sync first so pending QSettings writes are on disk before the bytes are read; a missing file
    // gives an empty array.
    AppSettings::sync();
    QFile file(AppSettings::settingsFilePath());
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QByteArray logFilesBytes()
{
    QByteArray all;
    // Walks every file under the logs directory, subdirectories included, and concatenates them
    // for byte searches.
    QDirIterator it(AppLogger::instance()->logsDirectory(), QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        QFile file(it.next());
        if (file.open(QIODevice::ReadOnly))
            all += file.readAll();
    }
    return all;
}

QString makeExecutable(const QString &path)
{
    // A shell script that exits 0, with owner execute bits added so the dialog's kit detection
    // sees a runnable tool.
    const QString written = tovaly::test::writeFile(path, "#!/bin/sh\nexit 0\n");
    QFile::setPermissions(written, QFile::permissions(written) | QFile::ExeOwner | QFile::ExeUser);
    return written;
}

// Waits until the dialog's model list request has been answered one way or another.
bool waitForModelList(BasicSettingsDialogTestAccess &access)
{
    // Waits up to 15 s and returns true on any outcome, success or failure, as soon as the status
    // leaves the fetching text.
    return QTest::qWaitFor([&] { return access.modelStatus()->text() != kFetching; }, 15000);
}

} // namespace

class TestBasicSettingsDialog : public QObject
{
    Q_OBJECT

private slots:
    // Runs once: the expected strings are English, so the starting language must be en, and a
    // service that fails to start aborts with its error text.
    void initTestCase()
    {
        tovaly::test::isolateHome();
        LanguageManager::instance()->initialize();
        QCOMPARE(LanguageManager::instance()->currentLanguage(), QStringLiteral("en"));
        QVERIFY2(m_service.start(), qPrintable(m_service.errorString()));
    }

    void init()
    {
        // A fresh memory store per row, so keys saved by one row are never read by another.
        AppSettingsTestAccess::setSecretStore(std::make_unique<MemorySecretStore>());
        AppSettingsTestAccess::settings().clear();
        AppSettingsTestAccess::settings().sync();
        // An empty kit: nothing bundled unless a test builds it.
        AppSettingsTestAccess::setKitRoot(m_emptyKit.path());
        qputenv("TOVALY_API_BASE_URL", m_service.apiBaseUrl().toUtf8());
        QVERIFY(m_service.clearFaults());
        m_service.clearRequests();
    }

    // Clears the static picker so later tests get the dialog's own file picker back.
    void cleanup() { BasicSettingsDialogTestAccess::setFilePicker({}); }

    void modelList_data()
    {
        QTest::addColumn<QJsonObject>("fault");
        QTest::addColumn<QString>("preferred");
        QTest::addColumn<QStringList>("labels");
        QTest::addColumn<QStringList>("ids");
        QTest::addColumn<int>("selected");
        QTest::addColumn<QString>("status"); // a trailing '*' matches any error text

        // A fault whose reply is status 200 with the given body, used to feed the dialog arbitrary
        // server content.
        const auto answer = [](const QByteArray &body) {
            return QJsonObject{{QStringLiteral("status"), 200},
                               {QStringLiteral("body"), QString::fromUtf8(body)}};
        };
        // What the local service lists by default: each label is the id followed by its display
        // name in brackets.
        const QStringList standIn{kAutoItem,
                                  QStringLiteral("gemini_primary [Local recommender (Gemini route)]"),
                                  QStringLiteral("deepseek_primary [Local recommender (DeepSeek route)]")};
        const QStringList standInIds{QString(), QStringLiteral("gemini_primary"),
                                     QStringLiteral("deepseek_primary")};
        // Trailing '*' marks a prefix match, checked by hand in modelList.
        const QString failed = QStringLiteral("Fetch failed: *");

        // No stored preference, so the auto item at index 0 stays selected.
        QTest::newRow("the stand-in's two models") << QJsonObject() << QString() << standIn << standInIds
                                                  << 0 << QStringLiteral("Loaded 2 models from server.");
        // A stored id that the server lists is re-selected: it is the third combo entry, index 2.
        QTest::newRow("stored preference re-selected")
            << QJsonObject() << QStringLiteral("deepseek_primary") << standIn << standInIds << 2
            << QStringLiteral("Loaded 2 models from server.");
        QTest::newRow("preference no longer listed selects auto")
            << QJsonObject() << QStringLiteral("retired_model") << standIn << standInIds << 0
            << QStringLiteral("Loaded 2 models from server.");
        // The id " Gemini_PRO " is trimmed and lowercased to gemini_pro, and the provider " google
        // " is trimmed into parentheses. The blank-id entry is left out of the combo, yet the
        // status still reports 2 models, one per array element.
        QTest::newRow("capitalised id, blank id skipped but counted")
            << answer(R"({"models":[{"id":" Gemini_PRO ","provider":" google "},)"
                      R"({"id":"  ","displayName":"ghost"}]})")
            << QStringLiteral("gemini_pro") << QStringList{kAutoItem, QStringLiteral("gemini_pro (google)")}
            << QStringList{QString(), QStringLiteral("gemini_pro")} << 1
            << QStringLiteral("Loaded 2 models from server.");
        // With a non-JSON body the default list stays, and the stored preference is its entry at
        // index 2.
        QTest::newRow("not JSON") << answer("<html>busy</html>") << QStringLiteral("gemini_primary")
                                  << kDefaultLabels << kDefaultIds << 2
                                  << QStringLiteral("Fetch failed: model list response is not JSON.");
        // A JSON array at the top level is reported the same way as a body that is not JSON.
        QTest::newRow("JSON but no object") << answer("[1,2]") << QString() << kDefaultLabels
                                            << kDefaultIds << 0
                                            << QStringLiteral("Fetch failed: model list response is not JSON.");
        // An empty array, a missing key and a non-array value all keep the defaults with this
        // message.
        const QString none = QStringLiteral("No available models configured on server, keeping default list.");
        QTest::newRow("empty models") << answer(R"({"models":[]})") << QString() << kDefaultLabels
                                      << kDefaultIds << 0 << none;
        QTest::newRow("no models") << answer(R"({"ok":true})") << QStringLiteral("deepseek_primary")
                                   << kDefaultLabels << kDefaultIds << 1 << none;
        QTest::newRow("models not an array") << answer(R"({"models":"gemini_primary"})") << QString()
                                             << kDefaultLabels << kDefaultIds << 0 << none;
        // HTTP 500: the error text varies, so only its prefix and suffix are checked.
        QTest::newRow("server error") << QJsonObject{{QStringLiteral("status"), 500}}
                                      << QStringLiteral("gemini_primary") << kDefaultLabels << kDefaultIds
                                      << 2 << failed;
        QTest::newRow("dropped connection") << QJsonObject{{QStringLiteral("drop"), true}} << QString()
                                            << kDefaultLabels << kDefaultIds << 0 << failed;
    }

    void modelList()
    {
        QFETCH(QJsonObject, fault);
        QFETCH(QString, preferred);
        QFETCH(QStringList, labels);
        QFETCH(QStringList, ids);
        QFETCH(int, selected);
        QFETCH(QString, status);
        // An empty fault leaves the service answering normally.
        if (!fault.isEmpty())
            QVERIFY(m_service.setFault(QStringLiteral("api/ai/models"), fault));
        AppSettings::setPreferredAiModelId(preferred);

        BasicSettingsDialog dialog;
        BasicSettingsDialogTestAccess access(dialog);
        // The request starts in the constructor: before any event is processed the status already
        // reads as fetching.
        QCOMPARE(access.modelStatus()->text(), kFetching);
        QVERIFY(access.proxyStatus()->text().endsWith(QStringLiteral("\nCurrent status: Configured")));
        QVERIFY(waitForModelList(access));

        QCOMPARE(comboLabels(access.combo()), labels);
        QCOMPARE(comboIds(access.combo()), ids);
        QCOMPARE(access.combo()->currentIndex(), selected);
        const QString shown = access.modelStatus()->text();
        // For "Fetch failed: *" the 14-character prefix plus the 29-character suffix make 43, and
        // the length must exceed 15 + 30 = 45. That leaves at least 3 characters of actual error
        // text in between.
        if (status.endsWith(QLatin1Char('*'))) {
            QVERIFY2(shown.startsWith(status.chopped(1))
                         && shown.endsWith(QStringLiteral(" (keeping local default list)"))
                         && shown.size() > status.size() + 30,
                     qPrintable(shown));
        } else {
            QCOMPARE(shown, status);
        }
        // Server-derived text is never read as markup.
        QCOMPARE(access.modelStatus()->textFormat(), Qt::PlainText);
        // The combo is usable again once the reply is handled, whether it succeeded or failed.
        QVERIFY(access.combo()->isEnabled());

        // A plain GET without credentials (Qt may resend once after a dropped connection).
        const QJsonArray requests = m_service.requests(QStringLiteral("api/ai/models"));
        // Each recorded request is checked, so a resend after the dropped connection must also be
        // a bodiless GET without an authorization header.
        QVERIFY(!requests.isEmpty());
        for (const QJsonValue &value : requests) {
            const QJsonObject request = value.toObject();
            QCOMPARE(request.value(QStringLiteral("method")).toString(), QStringLiteral("GET"));
            QCOMPARE(request.value(QStringLiteral("path")).toString(), QStringLiteral("/api/api/ai/models"));
            QCOMPARE(request.value(QStringLiteral("bodySize")).toInt(), 0);
            QVERIFY(!request.value(QStringLiteral("headers")).toObject().contains(QStringLiteral("authorization")));
        }
    }

    void noApiBaseSendsNothing()
    {
        // Without the variable the only address could be one built into the program; if there is
        // one, this case cannot be tested.
        qunsetenv("TOVALY_API_BASE_URL");
        if (!AuthConfig::apiBaseUrl().isEmpty())
            QSKIP("this build carries a built-in service address");
        AppSettings::setPreferredAiModelId(QStringLiteral("gemini_primary"));
        BasicSettingsDialog dialog;
        BasicSettingsDialogTestAccess access(dialog);
        QCOMPARE(access.modelStatus()->text(),
                 QStringLiteral("TOVALY_API_BASE_URL not set, using local default model options."));
        QCOMPARE(access.proxyStatus()->text(),
                 QStringLiteral("Gemini: set the process environment variable TOVALY_API_BASE_URL "
                                "(Cloud Functions root address).\nCurrent status: TOVALY_API_BASE_URL not set"));
        // No reply object exists, so the dialog never started a request.
        QVERIFY(!access.requestPending());
        QCOMPARE(comboLabels(access.combo()), kDefaultLabels);
        // The stored preference still selects its default entry, index 2, with no server list at
        // all.
        QCOMPARE(access.combo()->currentIndex(), 2);
        // Lets any queued network work run before confirming that no request reached the service.
        QCoreApplication::processEvents();
        QVERIFY(m_service.requests(QStringLiteral("api/ai/models")).isEmpty());
    }

    void save_data()
    {
        QTest::addColumn<bool>("custom");
        QTest::addColumn<QString>("modelId");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("language");
        QTest::addColumn<QStringList>("paths"); // typed ffmpeg, whisper, model
        QTest::addColumn<QStringList>("storedPaths");
        QTest::addColumn<QString>("logModel");

        // Typed paths carry leading and trailing spaces, and storedPaths holds what should be
        // saved after trimming.
        const QStringList typed{QStringLiteral("  /opt/tools/ffmpeg "), QStringLiteral(" /opt/tools/whisper-cli"),
                                QStringLiteral("/opt/models/ggml-base.bin  ")};
        const QStringList trimmed{QStringLiteral("/opt/tools/ffmpeg"), QStringLiteral("/opt/tools/whisper-cli"),
                                  QStringLiteral("/opt/models/ggml-base.bin")};
        QTest::newRow("custom paths trimmed, key kept as typed")
            << true << QStringLiteral("deepseek_primary") << QStringLiteral("sk-typed-Key-0001  ")
            << QStringLiteral("  zh ") << typed << trimmed << QStringLiteral("deepseek_primary");
        // With the box unchecked, the typed paths are ignored and all three stored paths become
        // empty.
        QTest::newRow("unchecked box erases custom paths")
            << false << QStringLiteral("gemini_primary") << QStringLiteral("  sk-typed-Key-0002")
            << QStringLiteral("auto") << typed << QStringList{QString(), QString(), QString()}
            << QStringLiteral("gemini_primary");
        // An empty model id means auto, and the log names it "auto".
        QTest::newRow("auto model stores no id")
            << true << QString() << QStringLiteral("sk-typed-Key-0003") << QString() << typed << trimmed
            << QStringLiteral("auto");
        // An empty key field erases the old stored key, so whisperApiKey reads back as empty.
        QTest::newRow("empty key clears the stored one")
            << false << QString() << QString() << QString() << typed << QStringList{QString(), QString(), QString()}
            << QStringLiteral("auto");
    }

    void save()
    {
        QFETCH(bool, custom);
        QFETCH(QString, modelId);
        QFETCH(QString, key);
        QFETCH(QString, language);
        QFETCH(QStringList, paths);
        QFETCH(QStringList, storedPaths);
        QFETCH(QString, logModel);

        // What earlier versions may have stored: DeepSeek with its own keys, custom paths.
        AppSettings::setAnalysisProvider(AiAnalysisProvider::DeepSeek);
        AppSettings::setGeminiApiKey(QStringLiteral("old-gemini-key"));
        AppSettings::setDeepSeekApiKey(QStringLiteral("old-deepseek-key"));
        AppSettings::setWhisperApiKey(QStringLiteral("old-whisper-key"));
        AppSettings::setWhisperExecutable(QStringLiteral("/old/whisper"));
        AppSettings::setPreferredAiModelId(QStringLiteral("gemini_primary"));

        // Silences console output while logging is on; the previous handler is restored after the
        // dialog closes.
        const QtMessageHandler previous = qInstallMessageHandler(
            [](QtMsgType, const QMessageLogContext &, const QString &) {});
        AppLogger::instance()->setEnabled(true);
        QSignalSpy lines(AppLogger::instance(), &AppLogger::messageLogged);
        {
            BasicSettingsDialog dialog;
            BasicSettingsDialogTestAccess access(dialog);
            // The dialog pre-fills from the old values; the stored whisper path alone is enough to
            // check the custom-paths box.
            QCOMPARE(access.whisperKey()->echoMode(), QLineEdit::Password);
            QCOMPARE(access.whisperKey()->text(), QStringLiteral("old-whisper-key"));
            QVERIFY(access.customPaths()->isChecked());
            QVERIFY(waitForModelList(access));
            access.combo()->setCurrentIndex(access.combo()->findData(modelId));
            access.whisperKey()->setText(key);
            access.language()->setText(language);
            access.ffmpeg()->setText(paths[0]);
            access.whisper()->setText(paths[1]);
            access.model()->setText(paths[2]);
            access.customPaths()->setChecked(custom);
            QVERIFY(access.whisperKey()->toolTip().isEmpty());

            access.click(QDialogButtonBox::Save);
            // The effective-paths label is rebuilt on save from the new values, and the typed
            // paths do not exist on disk.
            QCOMPARE(dialog.result(), int(QDialog::Accepted));
            // The labels show the outcome at once: typed paths that do not exist are not ready.
            QVERIFY(access.effectivePaths()->text().endsWith(
                QStringLiteral("Whisper: (not ready)\nModel: (not ready)")));
        }
        AppLogger::instance()->setEnabled(false);
        qInstallMessageHandler(previous);

        // Whatever the row, saving moves the provider setting to Gemini and empties both older
        // analysis keys.
        QCOMPARE(AppSettings::analysisProvider(), AiAnalysisProvider::Gemini);
        QCOMPARE(AppSettings::geminiApiKey(), QString());
        QCOMPARE(AppSettings::deepSeekApiKey(), QString());
        // The key is stored exactly as typed, spaces included, while the language is trimmed: "
        // zh " becomes "zh".
        QCOMPARE(AppSettings::whisperApiKey(), key);
        QCOMPARE(AppSettings::preferredAiModelId(), modelId);
        QCOMPARE(AppSettings::ffmpegExecutable(), storedPaths[0]);
        QCOMPARE(AppSettings::whisperExecutable(), storedPaths[1]);
        QCOMPARE(AppSettings::whisperModelPath(), storedPaths[2]);
        QCOMPARE(AppSettings::whisperLanguage(), language.trimmed());

        const QString expectedLine = QStringLiteral("[Settings] Preferences saved: model preference=%1, "
                                                    "transcription available=No, bundled components=No")
                                         .arg(logModel);
        bool found = false;
        // Matches by suffix, so any prefix the logger adds to a line is allowed.
        for (const QList<QVariant> &line : std::as_const(lines))
            found = found || line.value(0).toString().endsWith(expectedLine);
        QVERIFY2(found, qPrintable(expectedLine));
        QVERIFY(logFilesBytes().contains(expectedLine.toUtf8()));

        // The key is in the credential store only: not in the file, a log line or a log file.
        if (!key.trimmed().isEmpty()) {
            const QByteArray secret = key.trimmed().toUtf8();
            QVERIFY(!settingsFileBytes().contains(secret));
            QVERIFY(!logFilesBytes().contains(secret));
            for (const QList<QVariant> &line : std::as_const(lines))
                QVERIFY(!line.value(0).toString().contains(key.trimmed()));
        }
        // No old key, and not the old whisper path either, is left in the settings file after the
        // save.
        QVERIFY(!settingsFileBytes().contains("old-"));
    }

    void cancelWritesNothing()
    {
        AppSettings::setAnalysisProvider(AiAnalysisProvider::DeepSeek);
        AppSettings::setDeepSeekApiKey(QStringLiteral("deepseek-kept"));
        AppSettings::setWhisperApiKey(QStringLiteral("whisper-kept"));
        AppSettings::setWhisperModelPath(QStringLiteral("/kept/model.bin"));
        AppSettings::setWhisperLanguage(QStringLiteral("zh"));
        // Captures the file's bytes so the cancel can be shown to change nothing, byte for byte.
        const QByteArray before = settingsFileBytes();

        BasicSettingsDialog dialog;
        BasicSettingsDialogTestAccess access(dialog);
        QVERIFY(waitForModelList(access));
        access.combo()->setCurrentIndex(1);
        access.whisperKey()->setText(QStringLiteral("typed-but-cancelled"));
        access.model()->setText(QStringLiteral("/other/model.bin"));
        access.language()->setText(QStringLiteral("en"));
        access.customPaths()->setChecked(false);
        access.click(QDialogButtonBox::Cancel);

        // Cancel both rejects the dialog and leaves every stored value as it was, even though
        // every field was edited.
        QCOMPARE(dialog.result(), int(QDialog::Rejected));
        QCOMPARE(settingsFileBytes(), before);
        QCOMPARE(AppSettings::analysisProvider(), AiAnalysisProvider::DeepSeek);
        QCOMPARE(AppSettings::deepSeekApiKey(), QStringLiteral("deepseek-kept"));
        QCOMPARE(AppSettings::whisperApiKey(), QStringLiteral("whisper-kept"));
    }

    void credentialStoreNotice_data()
    {
        QTest::addColumn<bool>("storeWorks");
        QTest::newRow("working store") << true;
        QTest::newRow("no store answers") << false;
    }

    void credentialStoreNotice()
    {
        QFETCH(bool, storeWorks);
        // Swapping the store before the dialog is built decides whether the dialog adds its notice
        // label.
        if (storeWorks)
            AppSettingsTestAccess::setSecretStore(std::make_unique<MemorySecretStore>());
        else
            AppSettingsTestAccess::setSecretStore(std::make_unique<RunOnlySecretStore>());

        BasicSettingsDialog dialog;
        BasicSettingsDialogTestAccess access(dialog);
        auto *notice = dialog.findChild<QLabel *>(QStringLiteral("secretStoreNotice"));
        // The notice is found by object name and exists only when the store cannot keep secrets.
        QCOMPARE(notice != nullptr, !storeWorks);
        if (notice) {
            QCOMPARE(notice->text(), QStringLiteral("The system credential store is unavailable: keys are "
                                                    "kept for this run only and never written to disk."));
        }

        // Either way the key reaches the settings but never the file.
        access.whisperKey()->setText(QStringLiteral("sk-run-only-7788"));
        access.click(QDialogButtonBox::Save);
        QCOMPARE(AppSettings::whisperApiKey(), QStringLiteral("sk-run-only-7788"));
        QVERIFY(!settingsFileBytes().contains("sk-run-only-7788"));
    }

    void kitLabels_data()
    {
        QTest::addColumn<bool>("withKit");
        QTest::newRow("kit beside the program") << true;
        QTest::newRow("no kit") << false;
    }

    void kitLabels()
    {
        // Each row gets its own kit root, overriding the empty kit that init installs.
        QFETCH(bool, withKit);
        QTemporaryDir kit;
        AppSettingsTestAccess::setKitRoot(kit.path());
        // Without a kit, FFmpeg falls back to the plain command name and the other two read "(not
        // ready)". With a kit they show the full paths of the files created here.
        QString ffmpeg = QStringLiteral("ffmpeg");
        QString whisper = QStringLiteral("(not ready)");
        QString model = QStringLiteral("(not ready)");
        if (withKit) {
            ffmpeg = makeExecutable(kit.filePath(QStringLiteral("tools/ffmpeg")));
            whisper = makeExecutable(kit.filePath(QStringLiteral("tools/whisper-cli")));
            model = tovaly::test::writeFile(kit.filePath(QStringLiteral("models/ggml-base.bin")), "ggml");
        }

        BasicSettingsDialog dialog;
        BasicSettingsDialogTestAccess access(dialog);
        QCOMPARE(access.kitStatus()->text().startsWith(QStringLiteral("Transcription components detected")),
                 withKit);
        QCOMPARE(access.kitStatus()->text().startsWith(QStringLiteral("No bundled components detected")),
                 !withKit);
        QCOMPARE(access.effectivePaths()->text(),
                 QStringLiteral("FFmpeg: %1\nWhisper: %2\nModel: %3").arg(ffmpeg, whisper, model));
        // Users can select and copy the resolved paths from the label.
        QVERIFY(access.effectivePaths()->textInteractionFlags() & Qt::TextSelectableByMouse);
        // The kit alone is no custom override.
        QVERIFY(!access.customPaths()->isChecked());
        QVERIFY(access.customBlock()->isHidden());
    }

    void customBlockFollowsStoredValues_data()
    {
        QTest::addColumn<QString>("ffmpeg");
        QTest::addColumn<QString>("whisper");
        QTest::addColumn<QString>("model");
        QTest::addColumn<bool>("open");
        QTest::newRow("nothing stored") << QString() << QString() << QString() << false;
        // The bare command name in any case counts as no override, so the box stays closed.
        QTest::newRow("FFMPEG alone is the plain command") << QStringLiteral("FFMPEG") << QString() << QString()
                                                           << false;
        QTest::newRow("ffmpeg path") << QStringLiteral("/opt/ff/ffmpeg") << QString() << QString() << true;
        // A whisper value padded with spaces still counts as stored and opens the block.
        QTest::newRow("whisper") << QString() << QStringLiteral(" whisper-cli ") << QString() << true;
        QTest::newRow("model") << QString() << QString() << QStringLiteral("/m/ggml-tiny.bin") << true;
    }

    void customBlockFollowsStoredValues()
    {
        QFETCH(QString, ffmpeg);
        QFETCH(QString, whisper);
        QFETCH(QString, model);
        QFETCH(bool, open);
        AppSettings::setFfmpegExecutable(ffmpeg);
        AppSettings::setWhisperExecutable(whisper);
        AppSettings::setWhisperModelPath(model);

        BasicSettingsDialog dialog;
        BasicSettingsDialogTestAccess access(dialog);
        QCOMPARE(access.customPaths()->isChecked(), open);
        QCOMPARE(access.customBlock()->isHidden(), !open);
        // The fields show what is stored, not what it resolves to.
        QCOMPARE(access.ffmpeg()->text(), ffmpeg);
        QCOMPARE(access.whisper()->text(), whisper);
        QCOMPARE(access.model()->text(), model);

        // The box opens or closes the block and refreshes the labels at once.
        QTemporaryDir models;
        const QString ggml = tovaly::test::writeFile(models.filePath(QStringLiteral("ggml-tiny.bin")), "ggml");
        // A real model file is stored so the refreshed label has a path to show in either
        // direction of the toggle.
        AppSettings::setWhisperModelPath(ggml);
        access.customPaths()->setChecked(!open);
        QCOMPARE(access.customBlock()->isHidden(), open);
        // Toggling the box rebuilds the label at once, and the model line ends with the stored
        // file's path.
        QVERIFY(access.effectivePaths()->text().endsWith(QStringLiteral("Model: ") + ggml));
    }

    void browse_data()
    {
        QTest::addColumn<int>("row");
        QTest::addColumn<QString>("answer");
        QTest::addColumn<QString>("expected");
        QTest::newRow("ffmpeg chosen") << 0 << QStringLiteral("/picked/ffmpeg") << QStringLiteral("/picked/ffmpeg");
        QTest::newRow("whisper chosen") << 1 << QStringLiteral("/picked/whisper-cli")
                                        << QStringLiteral("/picked/whisper-cli");
        QTest::newRow("model chosen") << 2 << QStringLiteral("/picked/ggml-base.bin")
                                      << QStringLiteral("/picked/ggml-base.bin");
        // An empty answer from the picker means the user cancelled, so the field keeps what was
        // typed before.
        QTest::newRow("cancelled keeps the text") << 1 << QString() << QStringLiteral("typed before");
    }

    void browse()
    {
        QFETCH(int, row);
        QFETCH(QString, answer);
        QFETCH(QString, expected);
        QString title;
        QString filter;
        QWidget *pickerParent = nullptr;
        int asked = 0;
        // Captures every argument the dialog passes to the picker, so a single click can be
        // checked completely.
        BasicSettingsDialogTestAccess::setFilePicker(
            [&](QWidget *parent, const QString &t, const QString &f) {
                ++asked;
                pickerParent = parent;
                title = t;
                filter = f;
                return answer;
            });

        BasicSettingsDialog dialog;
        BasicSettingsDialogTestAccess access(dialog);
        access.customPaths()->setChecked(true);
        const QList<QLineEdit *> fields{access.ffmpeg(), access.whisper(), access.model()};
        for (QLineEdit *field : fields)
            field->setText(QStringLiteral("typed before"));
        const QList<QPushButton *> buttons = access.browseButtons();
        QCOMPARE(buttons.size(), 3);
        QCOMPARE(buttons[row]->text(), QStringLiteral("Browse…"));
        buttons[row]->click();

        QCOMPARE(asked, 1);
        QCOMPARE(title, QStringLiteral("Select File"));
        QCOMPARE(filter, QStringLiteral("All files (*)"));
        // The picker must be parented inside the dialog, either to the dialog itself or to one of
        // its descendants.
        QVERIFY(pickerParent && (pickerParent == &dialog || dialog.isAncestorOf(pickerParent)));
        // Only the field next to the clicked button changes; the other two keep their typed text.
        for (int i = 0; i < fields.size(); ++i)
            QCOMPARE(fields[i]->text(), i == row ? expected : QStringLiteral("typed before"));
    }

    void dialogTexts_data()
    {
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("autoItem");
        QTest::addColumn<QString>("checkBox");
        QTest::addColumn<QString>("group");
        QTest::addColumn<QString>("save");
        QTest::newRow("English") << "en" << "Preferences" << "Auto (server order with fallback)"
                                 << "Custom FFmpeg / Whisper / Model paths (developer or special environment)"
                                 << "Transcription (bundled)" << "Save";
        QTest::newRow("Chinese") << "zh" << "基础设置" << "自动（按服务端顺序与兜底）"
                                 << "自定义 FFmpeg / Whisper / 模型路径（开发者或特殊环境）"
                                 << "语音转写（安装包内置）" << "保存";
    }

    void dialogTexts()
    {
        QFETCH(QString, language);
        QFETCH(QString, title);
        QFETCH(QString, autoItem);
        QFETCH(QString, checkBox);
        QFETCH(QString, group);
        QFETCH(QString, save);
        // The language must be switched before the dialog is built so its texts come out
        // translated; it is switched back to English at the end for later tests.
        LanguageManager::instance()->switchLanguage(language);
        QCOMPARE(LanguageManager::instance()->currentLanguage(), language);
        // Without a service address no request is sent, so nothing network-related changes the
        // texts.
        qunsetenv("TOVALY_API_BASE_URL");
        {
            BasicSettingsDialog dialog;
            BasicSettingsDialogTestAccess access(dialog);
            QCOMPARE(dialog.windowTitle(), title);
            QVERIFY(dialog.isModal());
            // Fixed first size of 560 by 680, with a minimum width of 520.
            QCOMPARE(dialog.size(), QSize(560, 680));
            QCOMPARE(dialog.minimumWidth(), 520);
            QCOMPARE(access.combo()->itemText(0), autoItem);
            QCOMPARE(access.customPaths()->text(), checkBox);
            QCOMPARE(dialog.findChild<QGroupBox *>()->title(), group);
            QCOMPARE(dialog.findChild<QDialogButtonBox *>()->button(QDialogButtonBox::Save)->text(), save);
            QVERIFY(!access.whisperKey()->placeholderText().isEmpty());
        }
        LanguageManager::instance()->switchLanguage(QStringLiteral("en"));
    }

    void contentFitsTheWidth()
    {
        // With the application's style sheet the longest row (the check box) decides the width:
        // nothing may hide behind a sideways scroll bar.
        QFile styles(QStringLiteral(":/styles/main.qss"));
        QVERIFY(styles.open(QIODevice::ReadOnly));
        // Loads the application's style sheet from resources; it is cleared afterwards so other
        // tests run unstyled.
        qApp->setStyleSheet(QString::fromUtf8(styles.readAll()));
        {
            BasicSettingsDialog dialog;
            dialog.show();
            QVERIFY(QTest::qWaitForWindowExposed(&dialog));
            auto *scroll = dialog.findChild<QScrollArea *>();
            QVERIFY(scroll);
            QVERIFY(dialog.width() >= 560);
            // Compares the content's minimum width hint with the visible width and prints both
            // numbers if the content is wider.
            QVERIFY2(scroll->widget()->minimumSizeHint().width() <= scroll->viewport()->width(),
                     qPrintable(QStringLiteral("content %1, viewport %2")
                                    .arg(scroll->widget()->minimumSizeHint().width())
                                    .arg(scroll->viewport()->width())));
            QVERIFY(!scroll->horizontalScrollBar()->isVisible());
        }
        qApp->setStyleSheet(QString());
    }

    void windowEntryIsVisible()
    {
        MainWindow window;
        MainWindowTestAccess access(window);
        QAction *entry = access.preferencesAction();
        // The preferences entry must be the first action in the settings menu.
        QCOMPARE(access.settingsMenu()->actions().value(0), entry);
        QVERIFY(entry->isVisible());
        QVERIFY(entry->isEnabled());
        QVERIFY(entry->shortcut().isEmpty());
        // &B marks the mnemonic letter, and no shortcut key is assigned.
        QCOMPARE(entry->text(), QStringLiteral("Preferences(&B)..."));
    }

    void windowOpensTheDialog_data()
    {
        QTest::addColumn<bool>("save");
        QTest::addColumn<QString>("label");
        QTest::addColumn<QString>("line");
        // After saving, the window's label names the model chosen in the dialog; after cancelling,
        // it keeps the auto text.
        QTest::newRow("save") << true
                              << "Current analysis: Preferred cloud model deepseek_primary (auto-fallback on failure)"
                              << "[MainWindow] Preferences saved";
        QTest::newRow("cancel") << false << "Current analysis: Cloud auto model (server order / fallback)"
                                << "[MainWindow] Preferences cancelled";
    }

    void windowOpensTheDialog()
    {
        QFETCH(bool, save);
        QFETCH(QString, label);
        QFETCH(QString, line);
        MainWindow window;
        MainWindowTestAccess access(window);
        int runs = 0;
        // Replaces the modal run: it waits for the model list, picks an id, presses Save or Cancel
        // and returns the dialog's result.
        access.runSettingsDialogWith([&](BasicSettingsDialog &dialog) {
            ++runs;
            BasicSettingsDialogTestAccess settings(dialog);
            // If the list never arrives within 15 s, the dialog is reported as rejected instead of
            // hanging.
            if (!waitForModelList(settings))
                return int(QDialog::Rejected);
            settings.combo()->setCurrentIndex(settings.combo()->findData(QStringLiteral("deepseek_primary")));
            settings.click(save ? QDialogButtonBox::Save : QDialogButtonBox::Cancel);
            return dialog.result();
        });
        // Keeps the earlier log bytes so only the lines written by this trigger are searched.
        const QByteArray logBefore = logFilesBytes();
        access.preferencesAction()->trigger();

        QCOMPARE(runs, 1);
        QCOMPARE(access.aiProviderLabel()->text(), label);
        const QByteArray written = logFilesBytes().mid(logBefore.size());
        QVERIFY2(written.contains("[MainWindow] Opening Preferences dialog"), written.constData());
        // The trailing newline requires the log line to end right after the expected text.
        QVERIFY2(written.contains(QByteArray(line.toUtf8() + '\n')), written.constData());
        // The opening line must come before the outcome line.
        QCOMPARE(written.indexOf("Opening Preferences dialog") < written.indexOf(line.toUtf8()), true);
    }

    void lateReplyAfterCancelIsDropped()
    {
        // The model list answers only after the user has closed the dialog.
        QVERIFY(m_service.setFault(QStringLiteral("api/ai/models"), {{QStringLiteral("delayMs"), 600}}));
        MainWindow window;
        MainWindowTestAccess access(window);
        const QString label = access.aiProviderLabel()->text();

        // The real modal run, closed from inside its own event loop.
        bool closed = false;
        QTimer closer;
        closer.setInterval(20);
        // Polls every 20 ms inside the modal loop and rejects only after the request has reached
        // the service, so the reply is still on its way when the dialog closes.
        connect(&closer, &QTimer::timeout, &window, [&] {
            auto *dialog = qobject_cast<BasicSettingsDialog *>(QApplication::activeModalWidget());
            if (dialog && !m_service.requests(QStringLiteral("api/ai/models")).isEmpty()) {
                closed = true;
                dialog->reject();
            }
        });
        closer.start();
        // Returns only when the modal run ends, which happens through the closer timer above.
        access.preferencesAction()->trigger();
        closer.stop();
        QVERIFY(closed);
        // No dialog is left behind as a child of the window after its run.
        QVERIFY(window.findChildren<BasicSettingsDialog *>().isEmpty());

        // Past the delay the service has answered into a closed connection; nothing happens here.
        QTest::qWait(900);
        QCOMPARE(access.aiProviderLabel()->text(), label);
        // Still empty from init: the late reply did not select or store any model.
        QCOMPARE(AppSettings::preferredAiModelId(), QString());
        QVERIFY(logFilesBytes().contains("[MainWindow] Preferences cancelled"));
    }

private:
    tovaly::test::LocalService m_service;
    // Stays empty for the whole run; init points the kit root here so no bundled components are
    // detected unless a test builds them.
    QTemporaryDir m_emptyKit;
};

// Creates the application and runs every private slot; the moc include is required because
// Q_OBJECT is declared in this .cpp file.
QTEST_MAIN(TestBasicSettingsDialog)
#include "tst_basicsettingsdialog.moc"
