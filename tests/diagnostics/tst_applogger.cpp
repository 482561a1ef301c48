/*
 * Tests the process-wide logger through its singleton. It reads back what the logger writes by
 * flushing the file sink and reading the sink's current log file. Cases cover where the logs live,
 * the session-start lines, pruning of old log files, the JSON payload builder and the debug
 * switch. The switch gates debug lines and the messageLogged console echo, and it is mirrored into
 * the app settings. Because the singleton and the settings persist across cases in one process,
 * init turns the switch off in both before each case.
 */
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTest>

#include "TestSupport.h"
#include "app/AppSettings.h"
#include "diagnostics/AppLogger.h"
#include "diagnostics/FileLogSink.h"
#include "diagnostics/LogBundleExporter.h"

namespace {

// Flushes first so that buffered lines reach the file; if the file can't be opened the result is
// empty, so contains checks fail instead of crashing.
QByteArray logContent()
{
    FileLogSink::instance().flush();
    QFile file(FileLogSink::instance().currentLogFilePath());
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

class TestAppLogger : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        tovaly::test::isolateHome();
        // An empty application version, which sessionStart expects to appear as version=unknown.
        QCoreApplication::setApplicationVersion(QString());
    }

    // Every case starts with the debug switch off, in the logger and in the settings.
    void init()
    {
        AppLogger::instance()->setEnabled(false);
        AppSettings::setDebugLogEnabled(false);
    }

    void logsLiveUnderTheDataDirectory()
    {
        QCOMPARE(AppLogger::instance()->logsDirectory(),
                 tovaly::test::homeDirectory() + QStringLiteral("/.local/share/TovalySoft/TovalySoft/logs"));
    }

    void sessionStart()
    {
        AppLogger::instance()->initializeSession();
        const QByteArray log = logContent();
        // The whole log is the failure message, so a mismatch shows what was written.
        QVERIFY2(log.contains("[INFO] [App] session_start version=unknown os="), log.constData());
        // ui_lang=auto and debug_ui=off come from untouched settings and from init switching debug
        // off.
        QVERIFY(log.contains(" ui_lang=auto debug_ui=off\n"));
        QVERIFY(log.contains("[EVENT] [telemetry] app_started\n"));
    }

    // The start of a session prunes old files of the log folder, and nothing outside it.
    void sessionPrunesOnlyTheLogFolder()
    {
        const QString logs = AppLogger::instance()->logsDirectory();
        const QString home = tovaly::test::homeDirectory();
        // Thirty days back from now.
        const QDateTime old = QDateTime::currentDateTime().addDays(-30);
        // Writes the file, then back-dates its modification time, so both its name and its
        // timestamp look old.
        const auto oldFile = [&old](const QString &path) {
            const QString written = tovaly::test::writeFile(path, "keep?");
            QFile file(written);
            file.open(QIODevice::ReadWrite);
            file.setFileTime(old, QFileDevice::FileModificationTime);
            return written;
        };
        const QString oldLog = oldFile(QDir(logs).filePath(QStringLiteral("tovaly_2020-01-01.log")));
        // A rotated file, with a counter before the extension, must be pruned too.
        const QString oldRotated = oldFile(QDir(logs).filePath(QStringLiteral("tovaly_2020-01-01.3.log")));
        // Yesterday's file with a current timestamp must survive the prune.
        const QString recentLog = tovaly::test::writeFile(
            QDir(logs).filePath(QStringLiteral("tovaly_%1.log").arg(QDate::currentDate().addDays(-1).toString(Qt::ISODate))),
            "recent");
        // Old files next to the folder, in the data directory and in the home, are not the log's.
        const QString besideLogs = oldFile(QDir(logs).filePath(QStringLiteral("../tovaly_2020-01-01.log")));
        const QString inData = oldFile(QDir(home).filePath(QStringLiteral(".local/share/notes.txt")));
        const QString inHome = oldFile(QDir(home).filePath(QStringLiteral("tovaly_2020-01-01.log")));

        AppLogger::instance()->initializeSession();
        QVERIFY(!QFileInfo::exists(oldLog));
        QVERIFY(!QFileInfo::exists(oldRotated));
        QVERIFY(QFileInfo::exists(recentLog));
        QVERIFY(QFileInfo::exists(besideLogs));
        QVERIFY(QFileInfo::exists(inData));
        QVERIFY(QFileInfo::exists(inHome));
        // The session's own current log file still exists after pruning.
        QVERIFY(QFileInfo::exists(FileLogSink::instance().currentLogFilePath()));
    }

    // Event payloads keep the order their keys are given in and escape what they carry.
    void jsonPayload()
    {
        // Keys come out in the given order, not sorted, and integers are written unquoted.
        QCOMPARE(AppLogger::jsonPayload({{QStringLiteral("elapsed_ms"), qint64(1234)},
                                         {QStringLiteral("qt_error"), 5},
                                         {QStringLiteral("http"), 0}}),
                 QStringLiteral("{\"elapsed_ms\":1234,\"qt_error\":5,\"http\":0}"));
        QCOMPARE(AppLogger::jsonPayload({{QStringLiteral("version"), QStringLiteral("1.1.0")},
                                         {QStringLiteral("force"), false},
                                         {QStringLiteral("offset"), qint64(8388608)},
                                         {QStringLiteral("end"), qint64(16777216)}}),
                 QStringLiteral("{\"version\":\"1.1.0\",\"force\":false,\"offset\":8388608,\"end\":16777216}"));
        // A quote, backslash, newline, tab and brace must all be escaped, so the payload stays on
        // one line and parses back to the same string.
        const QString hostile = QStringLiteral("a\"b\\c\nd\te}");
        const QString text = AppLogger::jsonPayload({{QStringLiteral("request_id"), hostile}});
        QVERIFY(!text.contains(QLatin1Char('\n')));
        QJsonParseError parseError;
        const QJsonDocument document = QJsonDocument::fromJson(text.toUtf8(), &parseError);
        QCOMPARE(parseError.error, QJsonParseError::NoError);
        QCOMPARE(document.object().value(QStringLiteral("request_id")).toString(), hostile);
    }

    void debugSwitchOff()
    {
        AppLogger *logger = AppLogger::instance();
        QSignalSpy echoed(logger, &AppLogger::messageLogged);
        logger->debug(QStringLiteral("Test"), QStringLiteral("hidden-debug"));
        // A lower-case level passed to write is not filtered with debug: it is logged while the
        // switch is off and kept in lower case.
        logger->write(QStringLiteral("debug"), QStringLiteral("Test"), QStringLiteral("lower-case-level"), true);
        logger->info(QStringLiteral("Test"), QStringLiteral("visible-info"));
        logger->warn(QStringLiteral("Test"), QStringLiteral("visible-warn"));
        logger->error(QStringLiteral("Test"), QStringLiteral("visible-error"));
        logger->event(QStringLiteral("some_event"), QStringLiteral("{\"a\":1}"));
        const QByteArray log = logContent();
        QVERIFY(!log.contains("hidden-debug"));
        QVERIFY(log.contains("[debug] [Test] lower-case-level"));
        QVERIFY(log.contains("[WARN] [Test] visible-warn"));
        QVERIFY(log.contains("[ERROR] [Test] visible-error"));
        QVERIFY(log.contains("[EVENT] [telemetry] some_event {\"a\":1}"));
        // With the switch off, nothing is echoed through messageLogged.
        QCOMPARE(echoed.count(), 0);
    }

    void debugSwitchOnAndOff()
    {
        AppLogger *logger = AppLogger::instance();
        QSignalSpy changed(logger, &AppLogger::enabledChanged);
        QSignalSpy echoed(logger, &AppLogger::messageLogged);
        logger->setEnabled(true);
        // The second identical call doesn't emit again; enabledChanged fires only on a real
        // change.
        logger->setEnabled(true);
        QCOMPARE(changed.count(), 1);
        QVERIFY(AppSettings::debugLogEnabled());
        // Turning the switch on echoes a notice line in the App category.
        QVERIFY(echoed.last().at(0).toString().endsWith(QStringLiteral("[App] 调试控制台已开启")));

        logger->debug(QStringLiteral("Test"), QStringLiteral("shown-debug"));
        QVERIFY(logContent().contains("[DEBUG] [Test] shown-debug"));
        QVERIFY(echoed.last().at(0).toString().endsWith(QStringLiteral("] [Test] shown-debug")));
        // The console echo drops the level tag that the file keeps.
        QVERIFY(!echoed.last().at(0).toString().contains(QStringLiteral("DEBUG")));

        logger->event(QStringLiteral("app_started"));
        // Events echo as "[EVENT] name " with a trailing space where an empty payload would go.
        QCOMPARE(echoed.last().at(0).toString(), QStringLiteral("[EVENT] app_started "));

        const int before = echoed.count();
        logger->setEnabled(false);
        QCOMPARE(echoed.count(), before + 1); // the "closed" line still reaches the console
        QVERIFY(echoed.last().at(0).toString().endsWith(QStringLiteral("调试控制台已关闭")));
        QCOMPARE(changed.count(), 2);
        QVERIFY(!AppSettings::debugLogEnabled());
    }
};

QTEST_GUILESS_MAIN(TestAppLogger)
#include "tst_applogger.moc"
