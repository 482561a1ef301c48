#include <QDateTime>
#include <QDir>
#include <QProcess>
#include <QSettings>
#include <QTest>

#include "TestSupport.h"
#include "app/AppSettings.h"
#include "app/SecretStore.h"

// Runs against a real secret service started for this test (see with-keyring.sh).
class TestCredentialStore : public QObject
{
    Q_OBJECT

private slots:
    // The keyring daemon keeps its files in this program's private home, so the home is not emptied
    // here; the settings go there too, never to the real user's folder.
    void initTestCase()
    {
        qputenv("XDG_CONFIG_HOME", QDir(tovaly::test::homeDirectory()).filePath(QStringLiteral(".config")).toUtf8());
        QCoreApplication::setOrganizationName(QStringLiteral("TovalySoft"));
        QCoreApplication::setApplicationName(QStringLiteral("TovalySoft"));
        QFile::remove(AppSettings::settingsFilePath());
    }

    void roundTripThroughTheRealStore()
    {
        const QString service = QStringLiteral("TovalySoft/Tovaly-test");
        const QStringList keys{QStringLiteral("api/gemini_key"), QStringLiteral("auth/refresh_token")};
        {
            KeychainSecretStore store(service);
            QCOMPARE(store.load(keys, 5000), SecretStore::Status::Available);
            QVERIFY(store.read(keys[0]).isEmpty());
            int confirmed = 0;
            store.write(keys[0], QStringLiteral("key-123"), [&confirmed](bool stored) { confirmed += stored; });
            store.write(keys[1], QStringLiteral("refresh-456"), [&confirmed](bool stored) { confirmed += stored; });
            QVERIFY(store.waitForPendingWrites(5000));
            QCOMPARE(confirmed, 2);
        }
        {
            KeychainSecretStore store(service);
            QCOMPARE(store.load(keys, 5000), SecretStore::Status::Available);
            QCOMPARE(store.read(keys[0]), QStringLiteral("key-123"));
            QCOMPARE(store.read(keys[1]), QStringLiteral("refresh-456"));
            store.remove(keys[0]);
            QVERIFY(store.waitForPendingWrites(5000));
        }
        KeychainSecretStore store(service);
        store.load(keys, 5000);
        QVERIFY(store.read(keys[0]).isEmpty());
        QCOMPARE(store.read(keys[1]), QStringLiteral("refresh-456"));
    }

    // A store that does not answer in time is not used for the rest of the run: nothing is written
    // to it, and what it holds is still there for the next run.
    void unansweredStoreIsLeftAlone()
    {
        const QString service = QStringLiteral("TovalySoft/Tovaly-slow");
        const QStringList keys{QStringLiteral("api/deepseek_key")};
        {
            KeychainSecretStore store(service);
            store.load(keys, 5000);
            store.write(keys[0], QStringLiteral("saved-earlier"));
            QVERIFY(store.waitForPendingWrites(5000));
        }
        {
            KeychainSecretStore store(service);
            QCOMPARE(store.load(keys, 0), SecretStore::Status::TimedOut);
            QVERIFY(!store.persistsSecrets());
            bool stored = true;
            store.write(keys[0], QStringLiteral("typed-now"), [&stored](bool s) { stored = s; });
            QVERIFY(!stored);
            QCOMPARE(store.read(keys[0]), QStringLiteral("typed-now"));
            store.remove(keys[0]);
            QVERIFY(store.waitForPendingWrites(1000));
        }
        KeychainSecretStore store(service);
        QCOMPARE(store.load(keys, 5000), SecretStore::Status::Available);
        QCOMPARE(store.read(keys[0]), QStringLiteral("saved-earlier"));
    }

    // The settings move an older clear-text secret into the real store, and only then out of the file.
    void migrationIntoTheRealStore()
    {
        AppSettingsTestAccess::setSecretStore(createDefaultSecretStore(AppSettings::settingsFilePath()));
        AppSettingsTestAccess::reopen();
        {
            QSettings file(AppSettings::settingsFilePath(), QSettings::IniFormat);
            file.setValue(QStringLiteral("api/whisper_api_key"), QStringLiteral("old-whisper"));
        }
        QCOMPARE(AppSettings::loadSecrets(), SecretStore::Status::Available);
        QCOMPARE(AppSettings::whisperApiKey(), QStringLiteral("old-whisper"));
        AppSettings::sync();
        QFile file(AppSettings::settingsFilePath());
        QVERIFY(file.open(QIODevice::ReadOnly));
        QVERIFY(!file.readAll().contains("old-whisper"));

        KeychainSecretStore fresh(QStringLiteral("TovalySoft/Tovaly (%1)").arg(AppSettings::settingsFilePath()));
        fresh.load({QStringLiteral("api/whisper_api_key")}, 5000);
        QCOMPARE(fresh.read(QStringLiteral("api/whisper_api_key")), QStringLiteral("old-whisper"));
    }

    // A key saved just before quitting is there in the next run: the quit path waits for the store.
    void keySavedRightBeforeQuitSurvives()
    {
        const auto run = [](const QStringList &args) {
            QProcess process;
            process.start(QStringLiteral(TOVALY_CREDENTIALSTORE_HELPER), args);
            if (!process.waitForFinished(30000) || process.exitCode() != 0)
                return QStringLiteral("<failed: %1>").arg(QString::fromUtf8(process.readAllStandardError()));
            return QString::fromUtf8(process.readAllStandardOutput()).trimmed();
        };
        // Values of their own: an earlier run of this test leaves its keys in the keyring.
        const QString runId = QString::number(QDateTime::currentMSecsSinceEpoch());
        for (const QString &value : QStringList{QStringLiteral("first-") + runId, QStringLiteral("second-") + runId}) {
            QCOMPARE(run({QStringLiteral("write"), value}), QString());
            QCOMPARE(run({QStringLiteral("read")}), value);
        }
    }
};

QTEST_GUILESS_MAIN(TestCredentialStore)
#include "tst_credentialstore.moc"
