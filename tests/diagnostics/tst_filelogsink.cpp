#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <thread>
#include <vector>

#include "TestSupport.h"
#include "diagnostics/FileLogSink.h"
#include "diagnostics/LogBundleExporter.h"

namespace {

QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

const QDateTime kNoon(QDate(2026, 3, 10), QTime(12, 0, 0, 5));

} // namespace

class TestFileLogSink : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { tovaly::test::isolateHome(); }

    void lineFormat()
    {
        QTemporaryDir dir;
        auto sink = FileLogSinkTestAccess::create(dir.path());
        FileLogSinkTestAccess::setClock(*sink, [] { return kNoon; });
        QVERIFY(!QFileInfo::exists(sink->currentLogFilePath())); // nothing opened before a line
        sink->writeLine(QStringLiteral("INFO"), QStringLiteral("Import"), QStringLiteral("两行\nsecond"));
        sink->writeEvent(QStringLiteral("app_started"), QString());
        sink->writeEvent(QStringLiteral("ai_analysis_success"), QStringLiteral("{\"clip_count\":3}"));
        QCOMPARE(sink->currentLogFilePath(), dir.filePath(QStringLiteral("tovaly_2026-03-10.log")));
        QCOMPARE(readAll(sink->currentLogFilePath()),
                 QByteArray("[2026-03-10 12:00:00.005] [INFO] [Import] 两行\nsecond\n"
                            "[2026-03-10 12:00:00.005] [EVENT] [telemetry] app_started\n"
                            "[2026-03-10 12:00:00.005] [EVENT] [telemetry] ai_analysis_success {\"clip_count\":3}\n"));
    }

    void rotationBoundaryAndNumbering()
    {
        QTemporaryDir dir;
        auto sink = FileLogSinkTestAccess::create(dir.path());
        FileLogSinkTestAccess::setClock(*sink, [] { return kNoon; });
        const QString current = sink->currentLogFilePath();
        const QString prefix = QStringLiteral("[2026-03-10 12:00:00.005] [INFO] [App] ");
        // Fill the file to exactly one byte under the limit with one line.
        const int fill = int(FileLogSink::kRotateSize - 1 - prefix.size() - 1);
        sink->writeLine(QStringLiteral("INFO"), QStringLiteral("App"), QString(fill, QLatin1Char('x')));
        QCOMPARE(QFileInfo(current).size(), FileLogSink::kRotateSize - 1);
        QVERIFY(!QFileInfo::exists(dir.filePath(QStringLiteral("tovaly_2026-03-10.1.log"))));

        // The next line reaches the limit: rotated right after it, the next line starts afresh.
        sink->writeLine(QStringLiteral("INFO"), QStringLiteral("App"), QStringLiteral("a"));
        const QString first = dir.filePath(QStringLiteral("tovaly_2026-03-10.1.log"));
        QVERIFY(readAll(first).endsWith("[App] a\n"));
        sink->writeLine(QStringLiteral("INFO"), QStringLiteral("App"), QStringLiteral("b"));
        QCOMPARE(readAll(current), QByteArray(prefix.toUtf8() + "b\n"));

        // Second rotation takes number 2; after deleting 1, the gap is filled first.
        const QString big(int(FileLogSink::kRotateSize), QLatin1Char('y'));
        sink->writeLine(QStringLiteral("INFO"), QStringLiteral("App"), big);
        QVERIFY(QFileInfo::exists(dir.filePath(QStringLiteral("tovaly_2026-03-10.2.log"))));
        QVERIFY(QFile::remove(first));
        sink->writeLine(QStringLiteral("INFO"), QStringLiteral("App"), big);
        QVERIFY(QFileInfo::exists(first));
        QVERIFY(!QFileInfo::exists(dir.filePath(QStringLiteral("tovaly_2026-03-10.3.log"))));
    }

    // A rotation whose rename fails (another program holds the target) keeps appending to the
    // oversize file and tries again with each line.
    void failedRenameKeepsLogging()
    {
        QTemporaryDir dir;
        auto sink = FileLogSinkTestAccess::create(dir.path());
        FileLogSinkTestAccess::setClock(*sink, [] { return kNoon; });
        // Every numbered name of the day is taken, and the fallback name is a folder: no rename works.
        for (int n = 1; n <= 9999; ++n) {
            QFile taken(dir.filePath(QStringLiteral("tovaly_2026-03-10.%1.log").arg(n)));
            QVERIFY(taken.open(QIODevice::WriteOnly));
        }
        const QString fallback = dir.filePath(QStringLiteral("tovaly_2026-03-10_120000005.log"));
        QVERIFY(QDir().mkpath(fallback));

        const QString current = sink->currentLogFilePath();
        sink->writeLine(QStringLiteral("INFO"), QStringLiteral("App"), QString(int(FileLogSink::kRotateSize), QLatin1Char('z')));
        sink->writeLine(QStringLiteral("INFO"), QStringLiteral("App"), QStringLiteral("still here"));
        sink->flush();
        QVERIFY(readAll(current).endsWith("[App] still here\n"));
        QVERIFY(QFileInfo(current).size() > FileLogSink::kRotateSize);
        QVERIFY(QFileInfo(fallback).isDir());

        // Once the name is free again, the next line first rotates the oversize file away.
        QVERIFY(QDir(fallback).removeRecursively());
        sink->writeLine(QStringLiteral("INFO"), QStringLiteral("App"), QStringLiteral("fresh"));
        QVERIFY(readAll(fallback).endsWith("[App] still here\n"));
        QCOMPARE(readAll(current), QByteArray("[2026-03-10 12:00:00.005] [INFO] [App] fresh\n"));
    }

    void newDayStartsNewFile()
    {
        QTemporaryDir dir;
        auto sink = FileLogSinkTestAccess::create(dir.path());
        QDateTime now(QDate(2026, 3, 10), QTime(23, 59, 59, 999));
        FileLogSinkTestAccess::setClock(*sink, [&now] { return now; });
        sink->writeLine(QStringLiteral("INFO"), QStringLiteral("App"), QStringLiteral("late"));
        now = QDateTime(QDate(2026, 3, 11), QTime(0, 0, 0, 1));
        sink->writeLine(QStringLiteral("INFO"), QStringLiteral("App"), QStringLiteral("early"));
        QVERIFY(readAll(dir.filePath(QStringLiteral("tovaly_2026-03-10.log"))).endsWith("late\n"));
        QVERIFY(readAll(dir.filePath(QStringLiteral("tovaly_2026-03-11.log"))).endsWith("early\n"));
    }

    void unusableDirectoryDropsLines()
    {
        QTemporaryDir dir;
        // A regular file where the logs directory should be: nothing can be created below it.
        const QString blocker = tovaly::test::writeFile(dir.filePath(QStringLiteral("blocked")), "x");
        auto sink = FileLogSinkTestAccess::create(blocker + QStringLiteral("/logs"));
        sink->writeLine(QStringLiteral("ERROR"), QStringLiteral("App"), QStringLiteral("lost"));
        sink->writeSessionHeader();
        sink->flush();
        QCOMPARE(readAll(blocker), QByteArray("x"));
    }

    void concurrentWritersKeepLinesWhole()
    {
        QTemporaryDir dir;
        auto sink = FileLogSinkTestAccess::create(dir.path());
        constexpr int kThreads = 4;
        constexpr int kLines = 500;
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t) {
            threads.emplace_back([&sink, t] {
                const QString text = QString(200, QChar(u'a' + t));
                for (int i = 0; i < kLines; ++i)
                    sink->writeLine(QStringLiteral("INFO"), QStringLiteral("T%1").arg(t), text);
            });
        }
        for (auto &thread : threads)
            thread.join();
        const QList<QByteArray> lines = readAll(sink->currentLogFilePath()).split('\n');
        QCOMPARE(lines.size(), kThreads * kLines + 1);
        static const QRegularExpression shape(
            QStringLiteral("^\\[[^\\]]+\\] \\[INFO\\] \\[T(\\d)\\] ([a-d])\\2{199}$"));
        for (int i = 0; i < lines.size() - 1; ++i) {
            const auto match = shape.match(QString::fromUtf8(lines.at(i)));
            QVERIFY2(match.hasMatch(), lines.at(i).left(80).constData());
            QCOMPARE(match.captured(2).at(0).unicode() - u'a', match.captured(1).toInt());
        }
    }

    void pruning()
    {
        QTemporaryDir dir;
        const QDate today(2026, 3, 10);
        auto touch = [&dir](const QString &name, const QDateTime &modified) {
            const QString path = tovaly::test::writeFile(dir.filePath(name), "l");
            QFile file(path);
            QVERIFY(file.open(QIODevice::ReadWrite));
            QVERIFY(file.setFileTime(modified, QFileDevice::FileModificationTime));
        };
        const QDateTime recent(today, QTime(9, 0));
        const QDateTime old(QDate(2026, 1, 1), QTime(9, 0));
        touch(QStringLiteral("tovaly_2026-03-10.log"), old);
        touch(QStringLiteral("tovaly_2026-03-09.2.log"), old);
        touch(QStringLiteral("tovaly_2026-03-08_101010123.log"), old);
        touch(QStringLiteral("tovaly_2026-03-07.log"), recent);
        touch(QStringLiteral("tovaly_2026-02-30.log"), recent); // impossible date: judged by mtime
        touch(QStringLiteral("tovaly_2026-02-31.log"), old);
        touch(QStringLiteral("notes.txt"), old);
        touch(QStringLiteral("crash.dmp"), recent);

        LogBundleExporter::pruneOldLogsIn(dir.path(), 3, today);
        QStringList left = QDir(dir.path()).entryList(QDir::Files, QDir::Name);
        QCOMPARE(left, QStringList({QStringLiteral("crash.dmp"), QStringLiteral("tovaly_2026-02-30.log"),
                                    QStringLiteral("tovaly_2026-03-08_101010123.log"),
                                    QStringLiteral("tovaly_2026-03-09.2.log"),
                                    QStringLiteral("tovaly_2026-03-10.log")}));

        LogBundleExporter::pruneOldLogsIn(dir.path(), 0, today);
        left = QDir(dir.path()).entryList(QDir::Files, QDir::Name);
        QCOMPARE(left, QStringList({QStringLiteral("crash.dmp"), QStringLiteral("tovaly_2026-02-30.log"),
                                    QStringLiteral("tovaly_2026-03-10.log")}));

        LogBundleExporter::pruneOldLogsIn(dir.filePath(QStringLiteral("absent")), 3, today);
    }
};

QTEST_GUILESS_MAIN(TestFileLogSink)
#include "tst_filelogsink.moc"
