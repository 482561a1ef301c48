/*
 * Tests the persisted settings against an isolated home folder: where the INI file lives, how
 * values are clamped, normalised or defaulted, how API keys and auth tokens are kept out of the
 * file, how clear-text secrets from older files migrate to the credential store, what start-up
 * logs about the store, and how tool and kit paths are resolved. Before each test, init installs
 * an in-memory secret store, empties the settings and clears the kit root. writeIni and
 * fileContent give raw access to the file. UnreliableSecretStore lets a test refuse or hold back
 * store writes and check the file before and after the store answers. Tests that need a particular
 * store install it before calling writeIni.
 */
#include <QDir>
#include <QFile>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <utility>

#include "TestSupport.h"
#include "app/AppSettings.h"
#include "desktop/AppStartup.h"
#include "app/SecretStore.h"
#include "diagnostics/FileLogSink.h"

namespace {

// Writes raw bytes over the settings file between two reopens; after the second reopen, reads see
// only what was just written.
void writeIni(const QByteArray &content)
{
    AppSettingsTestAccess::reopen();
    tovaly::test::writeFile(AppSettings::settingsFilePath(), content);
    AppSettingsTestAccess::reopen();
}

// Syncs first so that pending changes reach the disk before the bytes are read. A file that cannot
// be opened yields empty bytes, so any "contains" check on it is false.
QByteArray fileContent()
{
    AppSettings::sync();
    QFile file(AppSettings::settingsFilePath());
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A credential store that holds values for the run but reports each write as not stored (a broken
// or missing store), or holds the answer back until the test gives it.
class UnreliableSecretStore final : public SecretStore
{
public:
    // Refuse answers each write with false at once; Defer keeps the callback until answer() is
    // called.
    enum class Answer { Refuse, Defer };
    explicit UnreliableSecretStore(Answer answer)
        : m_answer(answer)
    {
    }

    // Returns whatever the test put in m_status, so start-up can be shown a missing, locked or
    // working store.
    Status load(const QStringList &, int) override { return m_status; }
    QString read(const QString &key) const override { return m_values.value(key); }
    void write(const QString &key, const QString &value, WriteDone done = {}) override
    {
        // The value is held for the run whatever the answer, which is why reads still see it after
        // a refused or unanswered write.
        m_values.insert(key, value);
        if (m_answer == Answer::Refuse) {
            if (done)
                done(false);
        } else {
            // An empty callback is queued too; answer() skips it.
            m_deferred.append(std::move(done));
        }
    }
    void remove(const QString &key) override { m_values.remove(key); }
    // The timeout is ignored: this reports success only when no write is still held back.
    bool waitForPendingWrites(int) override { return m_deferred.isEmpty(); }
    // Only the deferring store claims to keep secrets beyond the run.
    bool persistsSecrets() const override { return m_answer == Answer::Defer; }

    // Answers every held-back write.
    void answer(bool stored)
    {
        // The queue is emptied before any callback runs, so a callback that writes again adds to a
        // new queue rather than to the list being walked.
        const QList<WriteDone> pending = std::exchange(m_deferred, {});
        for (const WriteDone &done : pending) {
            if (done)
                done(stored);
        }
    }

    // Public so that a test can set the load result before handing ownership of the store to the
    // settings.
    Status m_status = Status::Available;

private:
    Answer m_answer;
    QHash<QString, QString> m_values;
    QList<WriteDone> m_deferred;
};

// Writes a shell script that exits 0 and adds the owner execute bit, so that tool discovery treats
// the file as a program. Returns the full path that writeFile reports.
QString makeExecutable(const QString &path)
{
    const QString full = tovaly::test::writeFile(path, "#!/bin/sh\nexit 0\n");
    QFile::setPermissions(full, QFile::permissions(full) | QFile::ExeOwner | QFile::ExeUser);
    return full;
}

} // namespace

class TestAppSettings : public QObject
{
    Q_OBJECT

private slots:
    // Redirects the home folder once for the whole run; the settings file path check below depends
    // on it.
    void initTestCase() { tovaly::test::isolateHome(); }

    // An empty kit root keeps any real kit installed next to the test binary out of tool
    // discovery.
    void init()
    {
        AppSettingsTestAccess::setSecretStore(std::make_unique<MemorySecretStore>());
        AppSettingsTestAccess::settings().clear();
        AppSettingsTestAccess::setKitRoot(QString());
    }

    void fileFollowsUserScopeIniConvention()
    {
        QVERIFY2(AppSettings::settingsFilePath().endsWith(QStringLiteral("/TovalySoft/Tovaly.ini")),
                 qPrintable(AppSettings::settingsFilePath()));
        QVERIFY(AppSettings::settingsFilePath().startsWith(tovaly::test::homeDirectory()));
    }

    void provider()
    {
        // An unknown stored number (7 here) reads back as the Gemini default instead of an invalid
        // enum value.
        QCOMPARE(AppSettings::analysisProvider(), AiAnalysisProvider::Gemini);
        AppSettingsTestAccess::settings().setValue(QStringLiteral("ai/analysis_provider"), 7);
        QCOMPARE(AppSettings::analysisProvider(), AiAnalysisProvider::Gemini);
        AppSettings::setAnalysisProvider(AiAnalysisProvider::DeepSeek);
        QCOMPARE(AppSettings::analysisProvider(), AiAnalysisProvider::DeepSeek);
        QCOMPARE(AppSettings::providerDisplayName(AiAnalysisProvider::DeepSeek),
                 QStringLiteral("DeepSeek"));
        QCOMPARE(AppSettings::providerDisplayName(AiAnalysisProvider::Gemini),
                 QStringLiteral("Google Gemini"));
    }

    // The setter clamps to the range 5 to 200: 2 becomes 5, 500 becomes 200, and 40 is kept as it
    // is.
    void cloudThreshold_data()
    {
        QTest::addColumn<int>("set");
        QTest::addColumn<int>("stored");
        QTest::newRow("below") << 2 << 5;
        QTest::newRow("inside") << 40 << 40;
        QTest::newRow("above") << 500 << 200;
    }

    void cloudThreshold()
    {
        QFETCH(int, set);
        // The default is 25 in every row, because init clears the settings before each one.
        QCOMPARE(AppSettings::whisperCloudThresholdMB(), 25);
        AppSettings::setWhisperCloudThresholdMB(set);
        QTEST(AppSettings::whisperCloudThresholdMB(), "stored");
    }

    void handEditedValues()
    {
        // Clamping happens only in the setter: a hand-edited 1000 reads back unchanged. The model
        // id is trimmed and lower-cased both on reading and on writing.
        writeIni("[transcription]\ncloud_threshold_mb=1000\n"
                 "[ai]\npreferred_model_id=\"  Gemini-2.5-PRO  \"\n");
        QCOMPARE(AppSettings::whisperCloudThresholdMB(), 1000);
        QCOMPARE(AppSettings::preferredAiModelId(), QStringLiteral("gemini-2.5-pro"));
        AppSettings::setPreferredAiModelId(QStringLiteral(" Flash "));
        QCOMPARE(AppSettingsTestAccess::settings().value(QStringLiteral("ai/preferred_model_id")),
                 QVariant(QStringLiteral("flash")));
    }

    void garbageReadsAsDefaults()
    {
        // The file mixes a line with no key, unparsable numbers, booleans, byte arrays and dates,
        // an unfinished @ByteArray, and a key made of invalid bytes; none of these may make a read
        // fail.
        writeIni("this is not an ini file\n[transcription]\ncloud_threshold_mb=lots\n"
                 "[debug]\nlog_enabled=maybe\n[ui]\nmainwindow_geometry=not-bytes\n"
                 "splitter_right=@ByteArray(\n[auth]\ntoken_expiry=yesterday\nlogged_in=3\n"
                 "\x01\x02\xff\xfe=\xff\n");
        // A threshold key that is present but not numeric reads as 0, not as the default 25.
        QCOMPARE(AppSettings::whisperCloudThresholdMB(), 0);
        QCOMPARE(AppSettings::debugLogEnabled(), false);
        QVERIFY(AppSettings::mainWindowGeometry().isEmpty());
        QVERIFY(!AppSettings::authTokenExpiry().isValid());
        QCOMPARE(AppSettings::isLoggedIn(), false);
        QCOMPARE(AppSettings::analysisProvider(), AiAnalysisProvider::Gemini);
    }

    void exportDirectory()
    {
        // The default folder lies on the desktop, and reading it must not create it.
        const QString desktop = QStandardPaths::writableLocation(QStandardPaths::DesktopLocation);
        QCOMPARE(AppSettings::exportDirectory(),
                 QDir(desktop).filePath(QStringLiteral("Tovaly_Export")));
        QVERIFY(!QFileInfo::exists(AppSettings::exportDirectory()));

        // The value is trimmed and cleaned: "  /tmp//clips/./a/../b  " is stored as
        // "/tmp/clips/b". A blank value is ignored and the previous path is kept.
        AppSettings::setExportDirectory(QStringLiteral("  /tmp//clips/./a/../b  "));
        QCOMPARE(AppSettings::exportDirectory(), QStringLiteral("/tmp/clips/b"));
        AppSettings::setExportDirectory(QStringLiteral("   "));
        QCOMPARE(AppSettings::exportDirectory(), QStringLiteral("/tmp/clips/b"));
    }

    void lastImportDirectory()
    {
        // A surrounding space is trimmed. A folder that does not exist reads back as the last
        // existing one, and once that folder is deleted the read gives an empty string.
        QTemporaryDir dir;
        AppSettings::setLastImportDirectory(QStringLiteral(" ") + dir.path() + QStringLiteral(" "));
        QCOMPARE(AppSettings::lastImportDirectory(), dir.path());
        AppSettings::setLastImportDirectory(dir.path() + QStringLiteral("/missing"));
        QCOMPARE(AppSettings::lastImportDirectory(), dir.path());
        dir.remove();
        QCOMPARE(AppSettings::lastImportDirectory(), QString());
    }

    void secretsNeverReachTheFile()
    {
        // Each secret value contains "secret", so one substring check proves that none of the five
        // reached the file. The uid is not a secret and stays readable in it.
        AppSettings::setGeminiApiKey(QStringLiteral("g-secret"));
        AppSettings::setDeepSeekApiKey(QStringLiteral("d-secret"));
        AppSettings::setWhisperApiKey(QStringLiteral("w-secret"));
        AppSettings::setAuthIdToken(QStringLiteral("id-secret"));
        AppSettings::setAuthRefreshToken(QStringLiteral("refresh-secret"));
        AppSettings::setAuthUid(QStringLiteral("uid-1"));
        AppSettings::setLoggedIn(true);
        AppSettings::sync();

        QFile file(AppSettings::settingsFilePath());
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray content = file.readAll();
        QVERIFY(content.contains("uid-1"));
        QVERIFY(!content.contains("secret"));
        QCOMPARE(AppSettings::geminiApiKey(), QStringLiteral("g-secret"));
        QCOMPARE(AppSettings::authRefreshToken(), QStringLiteral("refresh-secret"));

        // Signing out clears the tokens, the uid and the login flag but leaves the API keys alone.
        AppSettings::clearAuthSession();
        QVERIFY(AppSettings::authIdToken().isEmpty());
        QVERIFY(AppSettings::authRefreshToken().isEmpty());
        QVERIFY(AppSettings::authUid().isEmpty());
        QVERIFY(!AppSettings::isLoggedIn());
        QCOMPARE(AppSettings::geminiApiKey(), QStringLiteral("g-secret"));
    }

    // With the in-memory store, which accepts every write, reading moves the old keys and tokens
    // into the store; after sync no "old-" value remains, while the plain email stays.
    void oldClearTextSecretsMoveToTheStore()
    {
        writeIni("[api]\ngemini_key=old-gemini\ndeepseek_key=old-deepseek\n"
                 "[auth]\nrefresh_token=old-refresh\nemail=a@b.c\n");
        QCOMPARE(AppSettings::geminiApiKey(), QStringLiteral("old-gemini"));
        QCOMPARE(AppSettings::deepSeekApiKey(), QStringLiteral("old-deepseek"));
        QCOMPARE(AppSettings::authRefreshToken(), QStringLiteral("old-refresh"));
        AppSettings::sync();
        QFile file(AppSettings::settingsFilePath());
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray content = file.readAll();
        QVERIFY(!content.contains("old-"));
        QVERIFY(content.contains("a@b.c"));
    }

    void noCredentialStoreKeepsSecretsInMemory()
    {
        // A session bus that does not exist: no credential store can answer.
        const QByteArray bus = qgetenv("DBUS_SESSION_BUS_ADDRESS");
        // An unreachable session bus makes the keychain load fail within the 5000 ms limit. The
        // store then reports its problem, keeps writes in memory only and reports each of them as
        // not stored.
        qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/tovaly-test-bus");
        KeychainSecretStore store(QStringLiteral("TovalySoft/Tovaly-test"));
        QCOMPARE(store.load({QStringLiteral("api/gemini_key")}, 5000), SecretStore::Status::Unavailable);
        QVERIFY(store.read(QStringLiteral("api/gemini_key")).isEmpty());
        QVERIFY(!store.persistsSecrets());
        QVERIFY(!store.problem().isEmpty());
        bool stored = true;
        store.write(QStringLiteral("api/gemini_key"), QStringLiteral("in-memory"), [&stored](bool s) { stored = s; });
        QVERIFY(!stored);
        QCOMPARE(store.read(QStringLiteral("api/gemini_key")), QStringLiteral("in-memory"));
        // A second store instance starts empty, which shows that the earlier value lived only in
        // the first object.
        KeychainSecretStore fresh(QStringLiteral("TovalySoft/Tovaly-test"));
        fresh.load({QStringLiteral("api/gemini_key")}, 5000);
        QVERIFY(fresh.read(QStringLiteral("api/gemini_key")).isEmpty()); // gone with the run
        // The saved bus address is put back so that later tests reach the real session bus.
        qputenv("DBUS_SESSION_BUS_ADDRESS", bus);
    }

    // Clear-text secrets of an older version leave the file only once the store has them.
    void refusedMigrationKeepsClearTextSecrets()
    {
        // The store is unavailable and refuses every write, so migration can never complete.
        auto owned = std::make_unique<UnreliableSecretStore>(UnreliableSecretStore::Answer::Refuse);
        owned->m_status = SecretStore::Status::Unavailable;
        AppSettingsTestAccess::setSecretStore(std::move(owned));
        writeIni("[api]\ngemini_key=old-gemini\ndeepseek_key=old-deepseek\nwhisper_api_key=old-whisper\n"
                 "[auth]\nid_token=old-id\nrefresh_token=old-refresh\n");
        // loadSecrets passes on the store's status, and the settings then report that secrets last
        // only for this run.
        QCOMPARE(AppSettings::loadSecrets(), SecretStore::Status::Unavailable);
        QVERIFY(AppSettings::secretsKeptForThisRunOnly());
        QCOMPARE(AppSettings::geminiApiKey(), QStringLiteral("old-gemini"));
        QCOMPARE(AppSettings::authRefreshToken(), QStringLiteral("old-refresh"));
        // Nothing was confirmed as stored, so all five clear-text values stay in the file for the
        // next run.
        QByteArray content = fileContent();
        for (const char *value : {"old-gemini", "old-deepseek", "old-whisper", "old-id", "old-refresh"})
            QVERIFY2(content.contains(value), value);

        // A key typed now is used for the run; the saved one stays for the next run.
        AppSettings::setGeminiApiKey(QStringLiteral("typed-now"));
        // The typed key wins for this run, but it is not written to the file, where the saved copy
        // stays.
        QCOMPARE(AppSettings::geminiApiKey(), QStringLiteral("typed-now"));
        content = fileContent();
        QVERIFY(content.contains("old-gemini"));
        QVERIFY(!content.contains("typed-now"));

        // Signing out is never deferred: the tokens leave the file at once.
        AppSettings::clearAuthSession();
        content = fileContent();
        QVERIFY(!content.contains("old-id"));
        QVERIFY(!content.contains("old-refresh"));
        QVERIFY(AppSettings::authRefreshToken().isEmpty());
        // Only the auth tokens go; the DeepSeek key is not part of the session.
        QVERIFY(content.contains("old-deepseek"));

        // The next run (with the same broken store) still finds the saved keys.
        AppSettingsTestAccess::setSecretStore(
            std::make_unique<UnreliableSecretStore>(UnreliableSecretStore::Answer::Refuse));
        // The replacement refusing store keeps the default Available status. The reopen stands for
        // the next run, which must still find the keys left in the file.
        AppSettingsTestAccess::reopen();
        QCOMPARE(AppSettings::geminiApiKey(), QStringLiteral("old-gemini"));
        QCOMPARE(AppSettings::whisperApiKey(), QStringLiteral("old-whisper"));
    }

    void migrationWaitsForTheStoreToConfirm_data()
    {
        QTest::addColumn<bool>("stored");
        QTest::newRow("confirmed") << true;
        QTest::newRow("write failed") << false;
    }

    // While the write is pending, the key is read from the file and the clear text stays there.
    // Confirmation removes both secrets from the file, a failed write keeps them, and the email
    // stays in either case.
    void migrationWaitsForTheStoreToConfirm()
    {
        QFETCH(bool, stored);
        auto owned = std::make_unique<UnreliableSecretStore>(UnreliableSecretStore::Answer::Defer);
        UnreliableSecretStore *secrets = owned.get();
        AppSettingsTestAccess::setSecretStore(std::move(owned));
        writeIni("[api]\ngemini_key=old-gemini\n[auth]\nrefresh_token=old-refresh\nemail=a@b.c\n");
        QCOMPARE(AppSettings::geminiApiKey(), QStringLiteral("old-gemini"));
        QVERIFY(fileContent().contains("old-gemini")); // the store has not answered yet
        QVERIFY(fileContent().contains("old-refresh"));

        secrets->answer(stored);
        const QByteArray content = fileContent();
        QCOMPARE(content.contains("old-gemini"), !stored);
        QCOMPARE(content.contains("old-refresh"), !stored);
        QVERIFY(content.contains("a@b.c"));
        // The refresh token is still readable after a failed write, because the store keeps
        // written values in memory.
        QCOMPARE(AppSettings::authRefreshToken(), QStringLiteral("old-refresh"));
    }

    // A new value replaces an older clear-text copy only once it is stored.
    void replacedSecretDropsTheOldCopyWhenStored()
    {
        auto owned = std::make_unique<UnreliableSecretStore>(UnreliableSecretStore::Answer::Defer);
        UnreliableSecretStore *secrets = owned.get();
        AppSettingsTestAccess::setSecretStore(std::move(owned));
        // The old clear-text key stays until the new value is confirmed. Once it is, the file
        // holds no "deepseek" text at all, so the key name goes as well as the value.
        writeIni("[api]\ndeepseek_key=old-deepseek\n");
        AppSettings::setDeepSeekApiKey(QStringLiteral("new-deepseek"));
        QCOMPARE(AppSettings::deepSeekApiKey(), QStringLiteral("new-deepseek"));
        QVERIFY(fileContent().contains("old-deepseek"));
        secrets->answer(true);
        const QByteArray content = fileContent();
        QVERIFY(!content.contains("deepseek"));
        QCOMPARE(AppSettings::deepSeekApiKey(), QStringLiteral("new-deepseek"));
    }

    // Start-up tells the log, once, when secrets cannot outlive the run.
    void startupLogsAStoreThatDoesNotWork_data()
    {
        // The status is passed as an int and cast back in the test. Only the stores that do not
        // work produce a warning line.
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("line");
        QTest::newRow("works") << int(SecretStore::Status::Available) << QString();
        QTest::newRow("no store") << int(SecretStore::Status::Unavailable)
                                  << QStringLiteral("[WARN] [Settings] No credential store is available: ");
        QTest::newRow("locked, no answer") << int(SecretStore::Status::TimedOut)
                                           << QStringLiteral("[WARN] [Settings] The credential store did not answer in time");
    }

    void startupLogsAStoreThatDoesNotWork()
    {
        QFETCH(int, status);
        QFETCH(QString, line);
        auto owned = std::make_unique<UnreliableSecretStore>(UnreliableSecretStore::Answer::Refuse);
        owned->m_status = SecretStore::Status(status);
        AppSettingsTestAccess::setSecretStore(std::move(owned));
        // The log size before loading marks where reading starts, so only lines from this start-up
        // are counted.
        FileLogSink &sink = FileLogSink::instance();
        sink.flush();
        QFile log(sink.currentLogFilePath());
        const qint64 before = log.exists() ? log.size() : 0;
        AppStartup::loadSecrets();
        // A later read of a key must not log the warning again.
        AppSettings::geminiApiKey(); // later reads say nothing more
        sink.flush();
        QString written;
        if (log.open(QIODevice::ReadOnly) && log.seek(before))
            written = QString::fromUtf8(log.readAll());
        // There is exactly one [Settings] line when a warning is expected, and none for a working
        // store.
        QCOMPARE(written.count(QStringLiteral("[Settings]")), line.isEmpty() ? 0 : 1);
        if (!line.isEmpty())
            QVERIFY2(written.contains(line), qPrintable(written));
    }

    // Nothing is saved yet, so the email reads empty. The four fields are given in the order uid,
    // email, display name, photo URL.
    void userInfoRoundTrip()
    {
        QCOMPARE(AppSettings::loadUserInfo().email, QString());
        AppSettings::saveUserInfo({QStringLiteral("u"), QStringLiteral("e@x"), QStringLiteral("N"),
                                   QStringLiteral("http://p")});
        const UserInfo user = AppSettings::loadUserInfo();
        QCOMPARE(user.uid, QStringLiteral("u"));
        QCOMPARE(user.displayName, QStringLiteral("N"));
        QCOMPARE(user.photoUrl, QStringLiteral("http://p"));
    }

    // Each ffmpeg step below shows which source wins. The kit is a temporary folder, and
    // executableName supplies the platform's file name for a tool.
    void toolDiscovery()
    {
        QTemporaryDir kit;
        AppSettingsTestAccess::setKitRoot(kit.path());
        const QString ffmpegName = AppSettings::executableName(QStringLiteral("ffmpeg"));

        // Neither a kit nor a usable user value: the bare command.
        QCOMPARE(AppSettings::resolvedFfmpegExecutable(), QStringLiteral("ffmpeg"));
        // A user value that does not exist is still returned as given when the kit has no ffmpeg.
        AppSettings::setFfmpegExecutable(QStringLiteral("no-such-ffmpeg-here"));
        QCOMPARE(AppSettings::resolvedFfmpegExecutable(), QStringLiteral("no-such-ffmpeg-here"));

        // A kit ffmpeg wins over a user path that does not exist.
        const QString kitFfmpeg = makeExecutable(kit.filePath(QStringLiteral("tools/") + ffmpegName));
        // A kit ffmpeg under tools/ is preferred over a user path that does not exist.
        AppSettings::setFfmpegExecutable(kit.filePath(QStringLiteral("missing/ffmpeg")));
        QCOMPARE(AppSettings::resolvedFfmpegExecutable(), kitFfmpeg);

        // An existing user program wins over the kit.
        const QString own = makeExecutable(kit.filePath(QStringLiteral("own/ffmpeg")));
        // Leading spaces are trimmed, and a user program that exists wins over the kit.
        AppSettings::setFfmpegExecutable(QStringLiteral("  ") + own);
        QCOMPARE(AppSettings::resolvedFfmpegExecutable(), own);

        // A kit with only ffmpeg counts neither as a bundled transcription kit nor as a local
        // setup, and no whisper program is found.
        QVERIFY(!AppSettings::hasBundledTranscriptionKit());
        QVERIFY(!AppSettings::isLocalTranscriptionConfigured());
        QVERIFY(AppSettings::resolvedWhisperExecutable().isEmpty());

        const QString whisper = makeExecutable(
            kit.filePath(QStringLiteral("tools/") + AppSettings::executableName(QStringLiteral("whisper-cli"))));
        // With both small and base models in the kit, the base model is chosen.
        tovaly::test::writeFile(kit.filePath(QStringLiteral("models/ggml-small.bin")), "s");
        const QString base = tovaly::test::writeFile(kit.filePath(QStringLiteral("models/ggml-base.bin")), "b");
        QCOMPARE(AppSettings::resolvedWhisperExecutable(), whisper);
        QCOMPARE(AppSettings::resolvedWhisperModelPath(), base);
        QVERIFY(AppSettings::hasBundledTranscriptionKit());
        QVERIFY(AppSettings::isLocalTranscriptionConfigured());

        // User model and whisper override the kit when they exist.
        const QString model = tovaly::test::writeFile(kit.filePath(QStringLiteral("mine/m.bin")), "m");
        AppSettings::setWhisperModelPath(model);
        QCOMPARE(AppSettings::resolvedWhisperModelPath(), model);
        // A user model that does not exist falls back to the kit's base model.
        AppSettings::setWhisperModelPath(kit.filePath(QStringLiteral("mine/gone.bin")));
        QCOMPARE(AppSettings::resolvedWhisperModelPath(), base);
        // A bare program name is looked up on the PATH.
        AppSettings::setWhisperExecutable(QStringLiteral("sh"));
        QCOMPARE(AppSettings::resolvedWhisperExecutable(), QStandardPaths::findExecutable(QStringLiteral("sh")));

        // The summary names the resolved ffmpeg and model paths.
        const QString summary = AppSettings::transcriptionEffectivePathsSummary();
        QVERIFY(summary.contains(own));
        QVERIFY(summary.contains(base));
    }

    // kitRootFor takes the program's bin folder and returns the folder to use as the kit root.
    void installedProgramFindsItsKit()
    {
        QTemporaryDir prefix;
        const QString bin = prefix.filePath(QStringLiteral("bin"));
        QDir().mkpath(bin);
        // Nothing installed beside it: the program's own folder, as before.
        QCOMPARE(AppSettings::kitRootFor(bin), bin);
#ifndef Q_OS_WIN
        // A package's layout: <prefix>/lib/tovalysoft with the speech engine's model description.
        const QString kit = prefix.filePath(QStringLiteral("lib/tovalysoft"));
        // The layout is <prefix>/lib/tovalysoft holding both tools and a model description file.
        // kitRootFor picks it, and the resolved model path is that description file.
        makeExecutable(kit + QStringLiteral("/tools/ffmpeg"));
        makeExecutable(kit + QStringLiteral("/tools/whisper-cli"));
        const QString model =
            tovaly::test::writeFile(kit + QStringLiteral("/models/tovaly-whisper-base.model"), "folder = x\n");
        QCOMPARE(AppSettings::kitRootFor(bin), kit);
        AppSettingsTestAccess::setKitRoot(AppSettings::kitRootFor(bin));
        QVERIFY(AppSettings::hasBundledTranscriptionKit());
        QCOMPARE(AppSettings::resolvedWhisperModelPath(), model);
        QVERIFY(AppSettings::transcriptionBundleStatusText().contains(QStringLiteral("已检测到")));
        // A kit right beside the program still wins.
        QDir().mkpath(bin + QStringLiteral("/tools"));
        // A tools folder beside the program, even an empty one, is preferred over the lib kit.
        QCOMPARE(AppSettings::kitRootFor(bin), bin);
#endif
    }

    // Blank values, the plain name ffmpeg (trimmed) and FFMPEG.EXE (case ignored) do not count as
    // overrides. A full ffmpeg path, any whisper value or a non-blank model does.
    void customOverrides_data()
    {
        QTest::addColumn<QString>("ffmpeg");
        QTest::addColumn<QString>("whisper");
        QTest::addColumn<QString>("model");
        QTest::addColumn<bool>("custom");
        QTest::newRow("nothing") << QString() << QString() << QString() << false;
        QTest::newRow("plain ffmpeg") << QStringLiteral(" ffmpeg ") << QString() << QString() << false;
        QTest::newRow("FFMPEG.EXE") << QStringLiteral("FFMPEG.EXE") << QString() << QString() << false;
        QTest::newRow("ffmpeg path") << QStringLiteral("/opt/ff/ffmpeg") << QString() << QString() << true;
        QTest::newRow("whisper") << QString() << QStringLiteral("whisper-cli") << QString() << true;
        QTest::newRow("blank model") << QString() << QString() << QStringLiteral("  ") << false;
        QTest::newRow("model") << QString() << QString() << QStringLiteral("m.bin") << true;
    }

    void customOverrides()
    {
        QFETCH(QString, ffmpeg);
        QFETCH(QString, whisper);
        QFETCH(QString, model);
        AppSettings::setFfmpegExecutable(ffmpeg);
        AppSettings::setWhisperExecutable(whisper);
        AppSettings::setWhisperModelPath(model);
        QTEST(AppSettings::userHasCustomTranscriptionOverrides(), "custom");
    }
};

// Runs the tests with a core application only, without a GUI.
QTEST_GUILESS_MAIN(TestAppSettings)
#include "tst_appsettings.moc"
