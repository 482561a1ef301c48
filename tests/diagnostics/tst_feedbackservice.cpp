#include <QtTest>

#include "LocalService.h"
#include "LogCapture.h"
#include "TestSupport.h"
#include "diagnostics/AppLogger.h"
#include "feedback/FeedbackService.h"
#include "diagnostics/FileLogSink.h"
#include "diagnostics/LogBundleExporter.h"

using tovaly::test::LocalService;

namespace {

} // namespace

// One feedback report at a time against the stand-in's feedback route, read back from what the
// service stored (its state directory keeps the received zip).
class TestFeedbackService : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        tovaly::test::isolateHome();
        QVERIFY(QDir().mkpath(QString::fromLocal8Bit(qgetenv("TMPDIR"))));
        QCoreApplication::setApplicationVersion(QStringLiteral("1.2.3"));
        QVERIFY(m_state.isValid());
        QVERIFY2(m_service.start({QStringLiteral("--state-dir"), m_state.path()}),
                 qPrintable(m_service.errorString()));
        m_user = m_service.createSession(QStringLiteral("fb-user@example.com"));
        QVERIFY(!m_user.idToken.isEmpty());
    }

    void init()
    {
        m_service.exportEnvironment();
        QVERIFY(m_service.clearFaults());
        m_service.clearRequests();
    }

    void acceptedWithLogs()
    {
        AppLogger::instance()->info(QStringLiteral("Test"), QStringLiteral("a line for the bundle"));
        QString error;
        const QString archive = LogBundleExporter::createFeedbackArchive(&error);
        QVERIFY2(!archive.isEmpty(), qPrintable(error));

        const FeedbackService::SubmitResult result = FeedbackService::submit(
            QStringLiteral("  ") + m_user.idToken + QStringLiteral(" "), QStringLiteral("it broke"),
            QStringLiteral("1. open\n2. click"), archive);
        QVERIFY2(result.ok, qPrintable(result.error + QLatin1Char(' ') + result.detail));
        QVERIFY(result.requestId.startsWith(QLatin1String("fb-")));

        const QJsonObject stored = lastFeedback();
        QCOMPARE(stored.value(QStringLiteral("requestId")).toString(), result.requestId);
        QCOMPARE(stored.value(QStringLiteral("uid")).toString(), m_user.uid);
        QCOMPARE(stored.value(QStringLiteral("description")).toString(), QStringLiteral("it broke"));
        QCOMPARE(stored.value(QStringLiteral("steps")).toString(), QStringLiteral("1. open\n2. click"));
        QCOMPARE(stored.value(QStringLiteral("app_version")).toString(), QStringLiteral("1.2.3"));
        QCOMPARE(stored.value(QStringLiteral("os_product")).toString(), QSysInfo::productType());
        QCOMPARE(stored.value(QStringLiteral("logs_filename")).toString(), QFileInfo(archive).fileName());

        // The zip the service received opens and holds today's log.
        QProcess tar;
        tar.start(QStringLiteral("bsdtar"), {QStringLiteral("-tf"), stored.value(QStringLiteral("logs_path")).toString()});
        QVERIFY(tar.waitForFinished(30000));
        QCOMPARE(tar.exitCode(), 0);
        QVERIFY(QString::fromUtf8(tar.readAllStandardOutput())
                    .contains(QFileInfo(FileLogSink::instance().currentLogFilePath()).fileName()));
        LogBundleExporter::removeFeedbackArchive(archive);
    }

    void emptyFieldsAreSentAsEmptyStrings()
    {
        const FeedbackService::SubmitResult result = FeedbackService::submit(m_user.idToken, {}, {}, {});
        QVERIFY(result.ok);
        const QJsonObject stored = lastFeedback();
        QVERIFY(stored.value(QStringLiteral("description")).isString());
        QCOMPARE(stored.value(QStringLiteral("description")).toString(), QString());
        QCOMPARE(stored.value(QStringLiteral("steps")).toString(), QString());
        QVERIFY(!stored.contains(QStringLiteral("logs_filename")));
    }

    void archiveSizeLimit_data()
    {
        QTest::addColumn<qint64>("size");
        QTest::addColumn<bool>("attached");
        QTest::newRow("exactly 8 MiB") << qint64(8388608) << true;
        QTest::newRow("one byte more") << qint64(8388609) << false;
        QTest::newRow("empty") << qint64(0) << false;
    }

    void archiveSizeLimit()
    {
        QFETCH(qint64, size);
        QFETCH(bool, attached);
        const QString path = tovaly::test::writeFile(
            QDir(tovaly::test::homeDirectory()).filePath(QStringLiteral("big/tovaly_feedback_logs_x.zip")),
            QByteArray(size, 'z'));
        const tovaly::test::LogFileWindow log;
        const FeedbackService::SubmitResult result = FeedbackService::submit(m_user.idToken, QStringLiteral("d"), {}, path);
        QVERIFY2(result.ok, qPrintable(result.error + QLatin1Char(' ') + result.detail));
        const QJsonObject stored = lastFeedback();
        QCOMPARE(stored.contains(QStringLiteral("logs_filename")), attached);
        if (attached)
            QCOMPARE(stored.value(QStringLiteral("logs_size")).toInteger(), size);
        QCOMPARE(log.text().contains(QStringLiteral("Log archive too large (%1 bytes); submitting without attachment")
                                         .arg(size)),
                 size > 8388608);
    }

    void failures_data()
    {
        QTest::addColumn<QJsonObject>("fault");
        QTest::addColumn<QString>("error");
        QTest::addColumn<QString>("detail"); // empty: not compared
        const QByteArray longBody = "{\"ok\":false,\"note\":\"" + QByteArray(600, 'n') + "\"}";
        QTest::newRow("server error with its own code")
            << QJsonObject{{QStringLiteral("status"), 500},
                           {QStringLiteral("body"), QStringLiteral("{\"error\":\"mail_failed\",\"detail\":\"  relay down \\n\"}")}}
            << QStringLiteral("mail_failed") << QStringLiteral("relay down");
        QTest::newRow("server error without a body")
            << QJsonObject{{QStringLiteral("status"), 502}, {QStringLiteral("body"), QStringLiteral("bad gateway")}}
            << QStringLiteral("http_502") << QString();
        QTest::newRow("200 with ok false")
            << QJsonObject{{QStringLiteral("status"), 200}, {QStringLiteral("body"), QString::fromLatin1(longBody)}}
            << QStringLiteral("http_200") << QString::fromLatin1(longBody.left(500));
        QTest::newRow("200 that is not JSON")
            << QJsonObject{{QStringLiteral("status"), 200}, {QStringLiteral("body"), QStringLiteral("<html>ok</html>")}}
            << QStringLiteral("http_200") << QStringLiteral("<html>ok</html>");
        QTest::newRow("dropped connection") << QJsonObject{{QStringLiteral("drop"), true}}
                                            << QStringLiteral("network_error") << QString();
    }

    void failures()
    {
        QFETCH(QJsonObject, fault);
        QFETCH(QString, error);
        QFETCH(QString, detail);
        QVERIFY(m_service.setFault(QStringLiteral("api/feedback"), fault));
        const FeedbackService::SubmitResult result = FeedbackService::submit(m_user.idToken, QStringLiteral("x"), {}, {});
        QVERIFY(!result.ok);
        QCOMPARE(result.error, error);
        if (!detail.isEmpty())
            QCOMPARE(result.detail, detail);
        else
            QVERIFY(!result.detail.isEmpty());
    }

    void expiredTokenGivesTheServersCode()
    {
        const LocalService::Session session = m_service.createSession(QStringLiteral("fb-expired@example.com"));
        QCOMPARE(m_service.control("POST", QStringLiteral("/_control/expire"),
                                   {{QStringLiteral("idToken"), session.idToken}}).status,
                 200);
        const FeedbackService::SubmitResult result = FeedbackService::submit(session.idToken, {}, {}, {});
        QVERIFY(!result.ok);
        QCOMPARE(result.error, QStringLiteral("invalid_id_token"));
        QVERIFY(!result.detail.isEmpty());
    }

    void nothingIsSentWithout()
    {
        FeedbackService::SubmitResult result = FeedbackService::submit(QStringLiteral("  "), {}, {}, {});
        QCOMPARE(result.error, QStringLiteral("missing_id_token"));
        QCOMPARE(result.detail, QStringLiteral("Not signed in"));
        qputenv("TOVALY_API_BASE_URL", " ");
        result = FeedbackService::submit(m_user.idToken, {}, {}, {});
        QCOMPARE(result.error, QStringLiteral("api_base_not_configured"));
        QCOMPARE(result.detail, QStringLiteral("TOVALY_API_BASE_URL not set"));
        QCOMPARE(m_service.requests(QStringLiteral("api/feedback")).size(), 0);
    }

private:
    QJsonObject lastFeedback() const
    {
        const QJsonArray all = m_service.control("GET", QStringLiteral("/_control/feedback")).json()
                                   .value(QStringLiteral("feedback")).toArray();
        return all.isEmpty() ? QJsonObject() : all.last().toObject();
    }

    QTemporaryDir m_state;
    LocalService m_service;
    LocalService::Session m_user;
};

QTEST_GUILESS_MAIN(TestFeedbackService)
#include "tst_feedbackservice.moc"
