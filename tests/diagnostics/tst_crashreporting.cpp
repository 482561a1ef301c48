/*
 * Tests the crash-reporting facade inside the test process. It checks that a DSN parses into an
 * envelope URL and that reporting stays off, with no SIGSEGV handler change and no database
 * directory, when the environment variable is unset, blank or unusable. It also checks that
 * initialize reads the environment on its own. The rest covers the event text produced for a
 * signal, which must stay bounded, parse as JSON, drop the oldest breadcrumbs and redact the
 * stored key. Further cases cover the envelope layout and auth header, and show that shutdown
 * restores the earlier handler and is harmless when repeated.
 */
#include <QtTest>

#include <csignal>

#include "TestSupport.h"
#include "app/AppSettings.h"
#include "diagnostics/CrashReporting.h"
#include "startup/CoreStartup.h"

// The crash facade in this process: DSN parsing, off without a DSN, and the event text the handler
// would write, which stays bounded and valid whatever was logged.
class TestCrashReporting : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        tovaly::test::isolateHome();
        // Fixes the version, so the event's release and the auth header's client name carry 2.3.4.
        QCoreApplication::setApplicationVersion(QStringLiteral("2.3.4"));
    }

    void parseDsn_data()
    {
        QTest::addColumn<QString>("dsn");
        QTest::addColumn<QString>("envelope"); // empty: unusable
        // The envelope URL keeps scheme, host and port, then any path before the project id, then
        // api/<project>/envelope/.
        QTest::newRow("plain") << QStringLiteral("https://abc123@o1.ingest.example.invalid/42")
                               << QStringLiteral("https://o1.ingest.example.invalid/api/42/envelope/");
        // Surrounding spaces are trimmed, and /sub/path stays in front of api/7.
        QTest::newRow("port and path") << QStringLiteral(" http://k9@127.0.0.1:9000/sub/path/7 ")
                                       << QStringLiteral("http://127.0.0.1:9000/sub/path/api/7/envelope/");
        QTest::newRow("blank") << QStringLiteral("   ") << QString();
        QTest::newRow("garbage") << QStringLiteral("not a dsn") << QString();
        // Rejected forms: no key before the @, no project id, a scheme other than http or https,
        // and a query string.
        QTest::newRow("no key") << QStringLiteral("https://host.invalid/42") << QString();
        QTest::newRow("no project") << QStringLiteral("https://k@host.invalid/") << QString();
        QTest::newRow("other scheme") << QStringLiteral("ftp://k@host.invalid/1") << QString();
        QTest::newRow("query") << QStringLiteral("https://k@host.invalid/1?x=1") << QString();
    }

    void parseDsn()
    {
        QFETCH(QString, dsn);
        QFETCH(QString, envelope);
        const std::optional<CrashReporting::Dsn> parsed = CrashReporting::parseDsn(dsn);
        // An empty expected envelope means the parse must fail.
        QCOMPARE(parsed.has_value(), !envelope.isEmpty());
        if (parsed)
            QCOMPARE(parsed->envelopeUrl(), envelope);
    }

    // Runs first: nothing is created or installed without a usable DSN.
    void offWithoutDsn_data()
    {
        QTest::addColumn<QByteArray>("dsn");
        QTest::newRow("unset") << QByteArray();
        QTest::newRow("blank") << QByteArray("  ");
        QTest::newRow("garbage") << QByteArray("https://nothing");
    }

    void offWithoutDsn()
    {
        QFETCH(QByteArray, dsn);
        // A null row removes the variable, which is a different case from setting a blank value.
        if (dsn.isNull())
            qunsetenv("TOVALY_SENTRY_DSN");
        else
            qputenv("TOVALY_SENTRY_DSN", dsn);
        struct sigaction before;
        // Records the current SIGSEGV handler so the test can show that start-up left it
        // unchanged.
        sigaction(SIGSEGV, nullptr, &before);
        CoreStartup::initializeCrashReporting();
        QVERIFY(!CrashReporting::isEnabled());
        QVERIFY(!QFileInfo::exists(CrashReporting::databasePath()));
        // While reporting is off these calls must still return normally, and the event text below
        // stays empty.
        CrashReporting::setUser(QStringLiteral("u"), QStringLiteral("e"), QStringLiteral("n"));
        CrashReporting::addBreadcrumb(QStringLiteral("telemetry"), QStringLiteral("x"));
        QVERIFY(CrashReporting::eventForSignal(SIGSEGV, 0).isEmpty());
        struct sigaction after;
        sigaction(SIGSEGV, nullptr, &after);
        QVERIFY(after.sa_handler == before.sa_handler);
        CrashReporting::shutdown();
    }

    // Called without the start-up, as a caller that only sets the environment would.
    void initializeReadsTheEnvironmentWithoutAHandedInDsn()
    {
        // Clears any handed-in DSN so initialize has only the environment to use; the padded value
        // also shows it is trimmed.
        CrashReporting::setDsn(QString());
        qputenv("TOVALY_SENTRY_DSN", "  http://key1@127.0.0.1:9/5 ");
        CrashReporting::initialize();
        QVERIFY(CrashReporting::isEnabled());
        CrashReporting::shutdown();
        QVERIFY(!CrashReporting::isEnabled());
    }

    void eventStaysBoundedAndValid()
    {
        // Nothing listens there: the start-up send has nothing to send anyway.
        qputenv("TOVALY_SENTRY_DSN", "http://key1@127.0.0.1:9/5");
        struct sigaction before;
        sigaction(SIGSEGV, nullptr, &before);
        CoreStartup::initializeCrashReporting();
        QVERIFY(CrashReporting::isEnabled());
        // Enabled reporting creates its database directory.
        QVERIFY(QFileInfo(CrashReporting::databasePath()).isDir());

        // Stores a key in the settings; later checks require it never to appear in the event text.
        AppSettings::setWhisperApiKey(QStringLiteral("sk-whisper-abcdef123"));
        // The empty email is left out of the user object, while the quotes in the name must
        // survive escaping.
        CrashReporting::setUser(QStringLiteral("uid-1"), QString(), QStringLiteral("Ann \"Q\""));
        // 150 breadcrumbs, more than are kept, so the oldest must be dropped.
        for (int i = 0; i < 150; ++i)
            CrashReporting::addBreadcrumb(QStringLiteral("telemetry"), QStringLiteral("event_%1").arg(i));
        CrashReporting::addBreadcrumb(QStringLiteral("telemetry"), QStringLiteral("key sk-whisper-abcdef123 used"));
        // A breadcrumb of one million control characters tests truncation and escaping together.
        CrashReporting::addBreadcrumb(QStringLiteral("telemetry"), QString(1024 * 1024, QLatin1Char('\x01')));

        // The timestamp is in milliseconds: 1700000000123 appears in the event as 1700000000.123
        // seconds.
        const QByteArray text = CrashReporting::eventForSignal(SIGSEGV, 1700000000123);
        // The event stays under 512 KiB despite the oversized breadcrumb.
        QVERIFY(text.size() < 512 * 1024);
        QJsonParseError error;
        const QJsonObject event = QJsonDocument::fromJson(text, &error).object();
        QCOMPARE(error.error, QJsonParseError::NoError);
        // The event id is 32 characters long.
        QCOMPARE(event.value(QStringLiteral("event_id")).toString().size(), 32);
        QCOMPARE(event.value(QStringLiteral("platform")).toString(), QStringLiteral("native"));
        QCOMPARE(event.value(QStringLiteral("level")).toString(), QStringLiteral("fatal"));
        QCOMPARE(event.value(QStringLiteral("release")).toString(), QStringLiteral("tovaly@2.3.4"));
        QCOMPARE(event.value(QStringLiteral("environment")).toString(), QStringLiteral("production"));
        QCOMPARE(event.value(QStringLiteral("timestamp")).toDouble(), 1700000000.123);
        QCOMPARE(event.value(QStringLiteral("user")).toObject(),
                 QJsonObject({{QStringLiteral("id"), QStringLiteral("uid-1")},
                              {QStringLiteral("username"), QStringLiteral("Ann \"Q\"")}}));
        const QJsonObject exception = event.value(QStringLiteral("exception")).toObject()
                                          .value(QStringLiteral("values")).toArray().first().toObject();
        QCOMPARE(exception.value(QStringLiteral("type")).toString(), QStringLiteral("SIGSEGV"));

        const QJsonArray crumbs = event.value(QStringLiteral("breadcrumbs")).toObject().value(QStringLiteral("values")).toArray();
        QVERIFY(crumbs.size() <= CrashReporting::kMaxBreadcrumbs);
        QVERIFY(crumbs.size() > 10);
        const QJsonObject last = crumbs.last().toObject();
        // The oversized breadcrumb is cut to at most kMaxBreadcrumbChars plus one character.
        QVERIFY(last.value(QStringLiteral("message")).toString().size() <= CrashReporting::kMaxBreadcrumbChars + 1);
        QCOMPARE(last.value(QStringLiteral("level")).toString(), QStringLiteral("info"));
        QVERIFY(!last.value(QStringLiteral("timestamp")).toString().isEmpty());
        // The stored key inside the second-to-last breadcrumb is replaced with [redacted].
        QCOMPARE(crumbs.at(crumbs.size() - 2).toObject().value(QStringLiteral("message")).toString(),
                 QStringLiteral("key [redacted] used"));
        QVERIFY(!text.contains("sk-whisper"));
        // The first breadcrumb is gone, showing that the oldest are the ones dropped.
        QVERIFY(!text.contains("\"event_0\"")); // the oldest went

        CrashReporting::clearUser();
        // After clearUser, later events carry no user key at all.
        QVERIFY(!QJsonDocument::fromJson(CrashReporting::eventForSignal(SIGABRT, 0)).object().contains(QStringLiteral("user")));

        // The envelope: header line, item header with the event's length, the event.
        const std::optional<CrashReporting::Dsn> dsn = CrashReporting::parseDsn(QStringLiteral("http://key1@127.0.0.1:9/5"));
        // Builds the envelope from the trimmed event, a 32-character id made of "ab" repeated and
        // the parsed DSN.
        const QByteArray envelope = CrashReporting::envelope(text.trimmed(), QStringLiteral("ab").repeated(16), *dsn);
        const QList<QByteArray> lines = envelope.split('\n');
        const QJsonObject header = QJsonDocument::fromJson(lines.at(0)).object();
        QCOMPARE(header.value(QStringLiteral("event_id")).toString(), QStringLiteral("ab").repeated(16));
        QCOMPARE(header.value(QStringLiteral("dsn")).toString(), QStringLiteral("http://key1@127.0.0.1:9/5"));
        // The item header's length equals the byte length of the event line that follows it.
        QCOMPARE(QJsonDocument::fromJson(lines.at(1)).object(),
                 QJsonObject({{QStringLiteral("type"), QStringLiteral("event")},
                              {QStringLiteral("length"), text.trimmed().size()}}));
        QCOMPARE(lines.at(2), text.trimmed());
        QCOMPARE(dsn->authHeader(QStringLiteral("2.3.4")),
                 QStringLiteral("Sentry sentry_version=7, sentry_key=key1, sentry_client=tovaly/2.3.4"));

        // Shutdown gives back the old handlers, once.
        CrashReporting::shutdown();
        QVERIFY(!CrashReporting::isEnabled());
        struct sigaction now;
        sigaction(SIGSEGV, nullptr, &now);
        QVERIFY(now.sa_handler == before.sa_handler);
        // A second shutdown is harmless, and afterwards no event text is produced.
        CrashReporting::shutdown();
        QVERIFY(CrashReporting::eventForSignal(SIGSEGV, 0).isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestCrashReporting)
#include "tst_crashreporting.moc"
