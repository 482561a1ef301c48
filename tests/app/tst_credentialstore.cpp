#include <QTest>

#include "app/SecretStore.h"

// Runs against a real secret service started for this test (see with-keyring.sh).
class TestCredentialStore : public QObject
{
    Q_OBJECT

private slots:
    void roundTripThroughTheRealStore()
    {
        const QString service = QStringLiteral("TovalySoft/Tovaly-test");
        {
            KeychainSecretStore store(service);
            QVERIFY(store.read(QStringLiteral("api/gemini_key")).isEmpty());
            QVERIFY2(store.backendAvailable(), "no credential store answered");
            store.write(QStringLiteral("api/gemini_key"), QStringLiteral("key-123"));
            store.write(QStringLiteral("auth/refresh_token"), QStringLiteral("refresh-456"));
            store.waitForPendingWrites();
        }
        {
            KeychainSecretStore store(service);
            QCOMPARE(store.read(QStringLiteral("api/gemini_key")), QStringLiteral("key-123"));
            QCOMPARE(store.read(QStringLiteral("auth/refresh_token")), QStringLiteral("refresh-456"));
            store.remove(QStringLiteral("api/gemini_key"));
            store.waitForPendingWrites();
        }
        KeychainSecretStore store(service);
        QVERIFY(store.read(QStringLiteral("api/gemini_key")).isEmpty());
        QCOMPARE(store.read(QStringLiteral("auth/refresh_token")), QStringLiteral("refresh-456"));
    }
};

QTEST_GUILESS_MAIN(TestCredentialStore)
#include "tst_credentialstore.moc"
