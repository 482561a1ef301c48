/*
 * Launches the built program offscreen with HOME and the XDG directories inside a temporary
 * directory, so its logs and settings land there. It waits for the main-window log line and then
 * terminates the program. It requires a clean exit. It then checks the order of the log's session
 * header, start event and window line, and that the last line is the exit event. It finally checks
 * that the settings file holds the saved layout keys but no language.
 */
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include "TestSupport.h"

namespace {

// Reads every tovaly_*.log in name order and joins their non-empty lines into one list. A missing
// directory gives an empty list, and a file that fails to open is skipped.
QStringList logLines(const QString &home)
{
    const QDir logs(home + QStringLiteral("/.local/share/TovalySoft/TovalySoft/logs"));
    QStringList lines;
    const QStringList files = logs.entryList({QStringLiteral("tovaly_*.log")}, QDir::Files, QDir::Name);
    for (const QString &name : files) {
        QFile file(logs.filePath(name));
        if (file.open(QIODevice::ReadOnly | QIODevice::Text))
            lines += QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }
    return lines;
}

// Returns the index of the first line containing the text, or -1 when no line does.
int indexOfLineContaining(const QStringList &lines, const QString &text)
{
    for (int i = 0; i < lines.size(); ++i) {
        if (lines[i].contains(text))
            return i;
    }
    return -1;
}

} // namespace

// Starts the real program offscreen with a home of its own, asks it to quit the way a session
// does, and reads the log it left behind.
class TestStartup : public QObject
{
    Q_OBJECT

private slots:
    void startsInOrderAndLogsTheExit()
    {
        QTemporaryDir home;
        QVERIFY(home.isValid());
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("HOME"), home.path());
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral(".config")));
        env.insert(QStringLiteral("XDG_DATA_HOME"), home.filePath(QStringLiteral(".local/share")));
        env.insert(QStringLiteral("XDG_CACHE_HOME"), home.filePath(QStringLiteral(".cache")));
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        // Dropping this variable leaves the program on its default media backend, whatever the
        // calling shell set.
        env.remove(QStringLiteral("QT_MEDIA_BACKEND"));

        QProcess app;
        app.setProcessEnvironment(env);
        app.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        app.start(QStringLiteral(TOVALY_BINARY_DIR "/src/TovalySoft"), {});
        QVERIFY2(app.waitForStarted(), qPrintable(app.errorString()));

        const QString windowReady = QStringLiteral("Main window initialization complete");
        // The log is reread on each poll until the window line appears or 30 s pass. The process
        // must still be running afterwards, so reaching that line did not end it.
        QTRY_VERIFY_WITH_TIMEOUT(indexOfLineContaining(logLines(home.path()), windowReady) >= 0, 30000);
        QCOMPARE(app.state(), QProcess::Running);

        // On Unix terminate sends SIGTERM, the signal a session uses to ask a program to quit, and
        // the program must handle it with exit code 0.
        app.terminate();
        QVERIFY(app.waitForFinished(30000));
        QCOMPARE(app.exitStatus(), QProcess::NormalExit);
        QCOMPARE(app.exitCode(), 0);

        const QStringList lines = logLines(home.path());
        // Language before the log session (the header names it), the window after it, and the
        // main window's line already in the first-start language.
        const int header = indexOfLineContaining(lines, QStringLiteral("session_start version=1.0.0"));
        const int started = indexOfLineContaining(lines, QStringLiteral("[EVENT] [telemetry] app_started"));
        const int window = indexOfLineContaining(lines, windowReady);
        // The header has to be the very first line, and its text is printed on failure to show
        // what came first.
        QVERIFY2(header == 0, qPrintable(lines.join('\n')));
        QVERIFY(lines[header].contains(QStringLiteral(" ui_lang=en ")));
        QVERIFY(started > header);
        QVERIFY(window > started);
        // app_exit must be the final line, so nothing is logged after it.
        QVERIFY2(lines.last().endsWith(QStringLiteral("[EVENT] [telemetry] app_exit")),
                 qPrintable(lines.join('\n')));

        // Closing saved the layout, and the first start stored no language.
        const QString ini = home.filePath(QStringLiteral(".config/TovalySoft/Tovaly.ini"));
        QFile settings(ini);
        QVERIFY(settings.open(QIODevice::ReadOnly));
        const QByteArray stored = settings.readAll();
        QVERIFY(stored.contains("mainwindow_geometry="));
        QVERIFY(stored.contains("splitter_right="));
        QVERIFY(!stored.contains("language="));
    }
};

QTEST_GUILESS_MAIN(TestStartup)
#include "tst_startup.moc"
