#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include "TestPaths.h"
#include "cloud/LocalStandIn.h"

namespace {

const QString kServiceProgram = QStringLiteral(TOVALY_BINARY_DIR "/standins/localservice/tovaly-localservice");

qint64 servicePid(const QString &stateDir)
{
    QFile file(QDir(stateDir).filePath(QStringLiteral("service.address")));
    if (!file.open(QIODevice::ReadOnly))
        return 0;
    return file.readAll().split('\n').value(1).toLongLong();
}

// Alive and not a zombie waiting for a parent to collect it.
bool alive(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    return pid > 0 && stat.open(QIODevice::ReadOnly) && !stat.readAll().contains(") Z ");
}

} // namespace

// The default of a program with no endpoints: the one stand-in every program of the user shares,
// started by whichever needs it first and ending once none of them is alive.
class TestLocalStandIn : public QObject
{
    Q_OBJECT

private slots:
    void init()
    {
        for (const char *name : {"TOVALY_API_BASE_URL", "TOVALY_GOOGLE_AUTH_URL", "TOVALY_FIRESTORE_URL",
                                 "TOVALY_FIREBASE_PROJECT_ID", "TOVALY_GOOGLE_OAUTH_CLIENT_ID",
                                 "TOVALY_OPENAI_TRANSCRIPTIONS_URL", "TOVALY_DEEPSEEK_CHAT_URL",
                                 "TOVALY_STANDIN_PROGRAM", "TOVALY_STANDIN_WHISPER_CLI", "TOVALY_STANDIN_WHISPER_MODEL"})
            qunsetenv(name);
    }

    // Any one endpoint named means the user chose their services: no stand-in then. A blank one
    // does not count.
    void endpointsConfigured_data()
    {
        QTest::addColumn<QByteArray>("variable");
        QTest::addColumn<QByteArray>("value");
        QTest::addColumn<bool>("configured");
        QTest::newRow("none") << QByteArray() << QByteArray() << false;
        QTest::newRow("blank api") << QByteArray("TOVALY_API_BASE_URL") << QByteArray("  ") << false;
        QTest::newRow("api") << QByteArray("TOVALY_API_BASE_URL") << QByteArray("https://api.example.com") << true;
        QTest::newRow("client id") << QByteArray("TOVALY_GOOGLE_OAUTH_CLIENT_ID") << QByteArray("x") << true;
        QTest::newRow("speech host only") << QByteArray("TOVALY_OPENAI_TRANSCRIPTIONS_URL")
                                          << QByteArray("https://speech.example.com/v1") << true;
        QTest::newRow("documents only") << QByteArray("TOVALY_FIRESTORE_URL") << QByteArray("https://d.example.com")
                                        << true;
    }

    void endpointsConfigured()
    {
        QFETCH(QByteArray, variable);
        QFETCH(QByteArray, value);
        QFETCH(bool, configured);
        if (!variable.isEmpty())
            qputenv(variable.constData(), value);
        QCOMPARE(LocalStandIn::endpointsConfigured(), configured);
        if (!variable.isEmpty())
            qunsetenv(variable.constData());
    }

    // The installed layout: the kit beside the program; the variables of the scripts win.
    void layout()
    {
        qputenv("XDG_STATE_HOME", "/state");
        LocalStandIn::Layout layout = LocalStandIn::layoutFor(QStringLiteral("/usr/bin"));
        QCOMPARE(layout.program, QStringLiteral("/usr/lib/tovalysoft/tools/tovaly-localservice"));
        QCOMPARE(layout.whisperCli, QStringLiteral("/usr/lib/tovalysoft/tools/whisper-cli"));
        QCOMPARE(layout.whisperModel, QStringLiteral("/usr/lib/tovalysoft/models/tovaly-whisper-base.model"));
        QCOMPARE(layout.stateDir, QStringLiteral("/state/TovalySoft/localservice"));
        qputenv("TOVALY_STANDIN_PROGRAM", "/build/standins/localservice/tovaly-localservice");
        qputenv("XDG_STATE_HOME", "relative/state");
        layout = LocalStandIn::layoutFor(QStringLiteral("/usr/bin"));
        QCOMPARE(layout.program, QStringLiteral("/build/standins/localservice/tovaly-localservice"));
        QCOMPARE(layout.stateDir, QDir::homePath() + QStringLiteral("/.local/state/TovalySoft/localservice"));
        qunsetenv("XDG_STATE_HOME");
    }

    // Every endpoint a run reads points at the one address.
    void endpointVariables()
    {
        const auto variables = LocalStandIn::endpointVariables(QStringLiteral("http://127.0.0.1:4711"));
        QHash<QByteArray, QByteArray> byName;
        for (const auto &[name, value] : variables)
            byName.insert(name, value);
        QCOMPARE(byName.value("TOVALY_API_BASE_URL"), QByteArray("http://127.0.0.1:4711/api"));
        QCOMPARE(byName.value("TOVALY_GOOGLE_AUTH_URL"), QByteArray("http://127.0.0.1:4711/o/oauth2/v2/auth"));
        QCOMPARE(byName.value("TOVALY_SENTRY_DSN"), QByteArray("http://standin@127.0.0.1:4711/1"));
        for (const auto &[name, value] : variables) {
            qputenv(name.constData(), value);
            QVERIFY2(LocalStandIn::endpointsConfigured() || name == "TOVALY_SENTRY_DSN", name.constData());
            qunsetenv(name.constData());
        }
    }

    // A stand-in that cannot run is reported soon, not started over until the time runs out.
    void serviceThatEndsAtStart()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        LocalStandIn::Layout layout;
        layout.program = QStringLiteral("/bin/false");
        layout.stateDir = dir.path();
        QElapsedTimer clock;
        clock.start();
        QString error;
        QVERIFY(LocalStandIn::join(layout, 60000, &error).isEmpty());
        QVERIFY2(clock.elapsed() < 15000, qPrintable(QString::number(clock.elapsed())));
        QVERIFY2(error.contains(QStringLiteral("/bin/false")) && error.contains(QStringLiteral("service.log")),
                 qPrintable(error));
    }

    // Two programs, one service: the second joins the first's; a second service on the same folder
    // refuses to start; a stale address is not trusted; the service ends when its users have gone.
    void oneServiceForAllUsers()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        LocalStandIn::Layout layout;
        layout.program = kServiceProgram;
        layout.stateDir = dir.filePath(QStringLiteral("state"));
        QDir().mkpath(layout.stateDir);

        // An address left by a service that is gone (a reused pid of a live program, even).
        QFile stale(QDir(layout.stateDir).filePath(QStringLiteral("service.address")));
        QVERIFY(stale.open(QIODevice::WriteOnly));
        stale.write("http://127.0.0.1:1\n" + QByteArray::number(QCoreApplication::applicationPid()) + "\n");
        stale.close();
        QVERIFY(LocalStandIn::runningService(layout.stateDir, 500).isEmpty());

        // Another user of the service: a program that lives until we end it.
        QProcess other;
        other.start(QStringLiteral("sleep"), {QStringLiteral("120")});
        QVERIFY(other.waitForStarted());
        LocalStandIn::registerClient(layout.stateDir, other.processId());

        QString error;
        const QString base = LocalStandIn::join(layout, 15000, &error);
        QVERIFY2(!base.isEmpty(), qPrintable(error));
        const qint64 pid = servicePid(layout.stateDir);
        QVERIFY(alive(pid));
        QVERIFY(QFile::exists(QDir(layout.stateDir).filePath(QStringLiteral("clients/%1").arg(
            QCoreApplication::applicationPid()))));
        QCOMPARE(LocalStandIn::join(layout, 15000, &error), base);
        QCOMPARE(servicePid(layout.stateDir), pid);

        // A second service on the folder steps back instead of keeping a state of its own.
        QProcess second;
        second.start(kServiceProgram, {QStringLiteral("--shared"), QStringLiteral("--state-dir"), layout.stateDir,
                                       QStringLiteral("--quiet")});
        QVERIFY(second.waitForFinished(15000));
        QCOMPARE(second.exitCode(), 3);
        QCOMPARE(LocalStandIn::runningService(layout.stateDir), base);

        // We leave (our entry goes), the other user still works: the service stays.
        QFile::remove(QDir(layout.stateDir).filePath(QStringLiteral("clients/%1").arg(
            QCoreApplication::applicationPid())));
        QTest::qWait(4500);
        QVERIFY(alive(pid));
        QCOMPARE(LocalStandIn::runningService(layout.stateDir), base);

        // The other user is killed outright: nobody is left, the service ends and takes its address.
        other.kill();
        QVERIFY(other.waitForFinished());
        QTRY_VERIFY_WITH_TIMEOUT(!alive(pid), 10000);
        QVERIFY(!QFile::exists(QDir(layout.stateDir).filePath(QStringLiteral("service.address"))));
    }
};

QTEST_GUILESS_MAIN(TestLocalStandIn)
#include "tst_localstandin.moc"
