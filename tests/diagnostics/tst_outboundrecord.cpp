#include <QtTest>

#include <QAction>
#include <QDesktopServices>
#include <QLabel>
#include <QPushButton>
#include <QTableWidget>

#include "LocalService.h"
#include "LogCapture.h"
#include "TestSupport.h"
#include "TranscriptionRun.h"
#include "analysis/ApiService.h"
#include "app/AppSettings.h"
#include "app/LanguageManager.h"
#include "app/ProjectContext.h"
#include "diagnostics/CrashReporting.h"
#include "startup/CoreStartup.h"
#include "feedback/FeedbackService.h"
#include "diagnostics/LogBundleExporter.h"
#include "diagnostics/OutboundRecord.h"
#include "diagnostics/OutboundRecordDialog.h"
#include "mainwindow/MainWindow.h"

using tovaly::test::LocalService;

// Every request that carries the user's content leaves one line in the outbound record: the
// senders run against the stand-in service, whose request log says what really arrived.
namespace {

// Words and secrets that must never reach the record.
const QString kContentWord = QStringLiteral("zebracornwhisper");
// Both keys are handed to senders (the Whisper key in initTestCase, the DeepSeek key in send), so
// the record file is searched for secrets that really travelled with the requests.
const QString kWhisperKey = QStringLiteral("sk-record-whisper");
const QString kDeepSeekKey = QStringLiteral("sk-record-deepseek");

// Raw bytes of the record file at whatever path setFilePath last set; an empty array when the file
// cannot be opened, which the endsWith check in requestLeavesOneLine then fails.
QByteArray recordText()
{
    QFile file(OutboundRecord::instance()->filePath());
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// While it lives, it catches QDesktopServices::openUrl for file URLs, so the open-folder button is
// judged by the URL it asks for and no file manager starts.
class FolderOpener : public QObject
{
    Q_OBJECT

public:
    FolderOpener() { QDesktopServices::setUrlHandler(QStringLiteral("file"), this, "open"); }
    // The handler is removed on destruction; otherwise the file scheme would stay bound to a
    // deleted object.
    ~FolderOpener() override { QDesktopServices::unsetUrlHandler(QStringLiteral("file")); }
    QList<QUrl> opened;

public slots:
    void open(const QUrl &url) { opened << url; }
};

// Returns the first QAction anywhere under the window whose text matches exactly, trailing dots
// included, or nullptr when none does.
QAction *actionWithText(const QWidget &window, const QString &text)
{
    const QList<QAction *> actions = window.findChildren<QAction *>();
    for (QAction *action : actions) {
        if (action->text() == text)
            return action;
    }
    return nullptr;
}

// Returns one column's values row by row, as strings of the given role; every row must hold an
// item in that column, or the call dereferences null.
QStringList column(const QTableWidget *table, int column, int role = Qt::DisplayRole)
{
    QStringList values;
    for (int row = 0; row < table->rowCount(); ++row)
        values << table->item(row, column)->data(role).toString();
    return values;
}

} // namespace

class TestOutboundRecord : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // The QTemporaryDir objects in later tests are made under the temporary directory, so it
        // is created here after home is isolated.
        tovaly::test::isolateHome();
        QVERIFY(QDir().mkpath(QString::fromLocal8Bit(qgetenv("TMPDIR"))));
        LanguageManager::instance()->initialize();
        QVERIFY2(m_service.start(), qPrintable(m_service.errorString()));
        m_service.exportEnvironment();
        m_user = m_service.createSession(QStringLiteral("record@example.com"));
        QVERIFY(!m_user.idToken.isEmpty());
        AppSettings::setWhisperExecutable(QStringLiteral("/nonexistent/whisper-cli")); // cloud only
        AppSettings::setWhisperApiKey(kWhisperKey);
    }

    void init()
    {
        // Faults and request logs are cleared for each test, so each route's request count starts
        // at zero and one row's canned answer cannot reach the next.
        m_service.clearFaults();
        m_service.clearRequests();
    }

    // Each row names a sender handled in send(), the service route whose request log receives it,
    // and the kind key the record line must carry; the two feedback rows share a route and differ
    // only by kind.
    void requestLeavesOneLine_data()
    {
        QTest::addColumn<QString>("sender");
        QTest::addColumn<QString>("route");
        QTest::addColumn<QString>("kind");
        QTest::newRow("cloud transcription") << "transcription" << "openai/transcriptions" << "audio";
        QTest::newRow("analysis through the service") << "service" << "api/ai/analyze" << "transcript";
        QTest::newRow("analysis with the chat model") << "chat" << "deepseek/chat" << "transcript";
        QTest::newRow("feedback with logs") << "feedback+logs" << "api/feedback" << "feedback_logs";
        QTest::newRow("feedback alone") << "feedback" << "api/feedback" << "feedback";
        QTest::newRow("crash report at the next start") << "crash" << "crash" << "crash_report";
    }

    void requestLeavesOneLine()
    {
        QFETCH(QString, sender);
        QFETCH(QString, route);
        QFETCH(QString, kind);
        OutboundRecord *record = OutboundRecord::instance();
        // Only lines appended after this count are judged, because every row writes to the same
        // record file.
        const qsizetype before = record->entries().size();

        QVERIFY(send(sender));

        const QList<OutboundRecord::Entry> lines = record->entries().mid(before);
        // Exactly one record line and exactly one received request, so each request maps to one
        // line.
        QCOMPARE(lines.size(), 1);
        const QJsonArray requests = m_service.requests(route);
        QCOMPARE(requests.size(), 1);
        const QJsonObject received = requests.first().toObject();
        const OutboundRecord::Entry &line = lines.first();
        QCOMPARE(line.host, QStringLiteral("127.0.0.1"));
        QCOMPARE(OutboundRecord::kindKey(line.kind), kind);
        QCOMPARE(line.session, record->sessionId());
        // The whole body as the service received it: multipart framing, Base64 archive and all.
        QVERIFY(line.bytes > 0);
        QCOMPARE(line.bytes, received.value(QStringLiteral("bodySize")).toInteger());
        QCOMPARE(line.bytes, received.value(QStringLiteral("headers")).toObject()
                                 .value(QStringLiteral("content-length")).toString().toLongLong());
        // The timestamp is UTC and within two minutes of now, which leaves room for the 30-s waits
        // in send().
        QVERIFY(qAbs(line.time.secsTo(QDateTime::currentDateTimeUtc())) < 120);

        // No content, no secret, no path or query anywhere in the record.
        const QByteArray text = recordText();
        // The whole file is searched, not just the new line, so earlier rows' lines are checked
        // again; 'testkey42' is the crash DSN key, and '/api' and '?' catch a URL path or query.
        for (const QString &forbidden : {kContentWord, kWhisperKey, kDeepSeekKey, m_user.idToken,
                                         QStringLiteral("testkey42"), QStringLiteral("/api"),
                                         QStringLiteral("?")})
            QVERIFY2(!text.contains(forbidden.toUtf8()), qPrintable(forbidden));
        // The file ends with a newline, so the next append starts on its own line.
        QVERIFY(text.endsWith('\n'));
    }

    // Another run's lines and damaged lines stay out of this run's view; a full file is rotated
    // and its lines are still read.
    void readsThisSessionOnly()
    {
        // The record is pointed at a throwaway file; this run's session id is saved so it can be
        // restored after the line written as 'earlier-run'.
        QTemporaryDir dir;
        OutboundRecord *record = OutboundRecord::instance();
        const QString session = record->sessionId();
        const QString path = dir.filePath(QStringLiteral("outbound-record.jsonl"));
        record->setFilePath(path);
        record->setSessionId(QStringLiteral("earlier-run"));
        QVERIFY(record->append(QStringLiteral("old.example"), OutboundRecord::Kind::Audio, 10));
        record->setSessionId(session);
        QFile file(path);
        QVERIFY(file.open(QIODevice::Append));
        // Two damaged lines under this run's session: one is not JSON, one has kind 'video'; the
        // test expects neither in entries(session).
        file.write("not json\n{\"time\":\"2026-01-01T00:00:00.000Z\",\"session\":\"" + session.toUtf8()
                   + "\",\"host\":\"h\",\"kind\":\"video\",\"bytes\":1}\n");
        // A line of kRotateBytes spaces pushes the file past its rotation size, so the next append
        // moves it to outbound-record.1.jsonl and starts a fresh file, which the check below finds
        // under 1000 bytes.
        file.write(QByteArray(OutboundRecord::kRotateBytes, ' ') + '\n');
        file.close();
        QVERIFY(record->append(QStringLiteral("a.example"), OutboundRecord::Kind::Transcript, 20));
        QVERIFY(QFileInfo::exists(dir.filePath(QStringLiteral("outbound-record.1.jsonl"))));
        QVERIFY(QFileInfo(path).size() < 1000);
        // A byte count of -1 is still accepted and recorded for a crash report.
        QVERIFY(record->append(QStringLiteral("b.example"), OutboundRecord::Kind::CrashReport, -1));

        QStringList hosts;
        for (const OutboundRecord::Entry &entry : record->entries(session))
            hosts << entry.host;
        QCOMPARE(hosts, (QStringList{"a.example", "b.example"}));
        // Unfiltered, entries() counts three: the earlier run's line from the rotated file plus
        // a.example and b.example, with both damaged lines left out.
        QCOMPARE(record->entries().size(), 3);
        // Resets the path set above, so later tests do not write into the removed temporary
        // directory.
        record->setFilePath(QString());
    }

    // A record that cannot be written costs one log line, never the request.
    void unwritableRecordDoesNotStopTheRequest()
    {
        QTemporaryDir dir;
        // A plain file named 'file' blocks the record path below it, because no directory can be
        // made under a regular file.
        const QString blocker = tovaly::test::writeFile(dir.filePath(QStringLiteral("file")), "x");
        OutboundRecord::instance()->setFilePath(blocker + QStringLiteral("/outbound-record.jsonl"));
        // Captures log output while it lives, so the warning count covers only this submit.
        tovaly::test::LogFileWindow log;
        const FeedbackService::SubmitResult result =
            FeedbackService::submit(m_user.idToken, kContentWord, QString(), QString());
        OutboundRecord::instance()->setFilePath(QString());
        QVERIFY2(result.ok, qPrintable(result.error + QLatin1Char(' ') + result.detail));
        QCOMPARE(m_service.requests(QStringLiteral("api/feedback")).size(), 1);
        // Exactly one warning tagged [OutboundRecord], naming the kind and host, and the feedback
        // text must not appear in it.
        const QStringList warnings = log.text().split(QLatin1Char('\n')).filter(QStringLiteral("[OutboundRecord]"));
        QCOMPARE(warnings.size(), 1);
        QVERIFY(warnings.first().contains(QStringLiteral("feedback to 127.0.0.1")));
        QVERIFY(!warnings.first().contains(kContentWord));
    }

    // The Help entry shows this run's lines, follows new ones, opens the folder and changes
    // language with the window.
    void helpEntryShowsThisSession()
    {
        OutboundRecord *record = OutboundRecord::instance();
        QTemporaryDir dir;
        record->setFilePath(dir.filePath(QStringLiteral("outbound-record.jsonl")));
        const QString session = record->sessionId();
        // A line from another session is planted first; the dialog must list only this session's
        // two lines.
        record->setSessionId(QStringLiteral("earlier-run"));
        QVERIFY(record->append(QStringLiteral("old.example"), OutboundRecord::Kind::Audio, 999));
        record->setSessionId(session);
        QVERIFY(record->append(QStringLiteral("api.example"), OutboundRecord::Kind::Transcript, 1234567));
        QVERIFY(record->append(QStringLiteral("sink.example"), OutboundRecord::Kind::CrashReport, 42));

        MainWindow window;
        // The Help entry is found by its English text; the dialog it opens must be a child of the
        // window.
        QAction *entry = actionWithText(window, QStringLiteral("What Left This Computer..."));
        QVERIFY(entry);
        entry->trigger();
        auto *dialog = window.findChild<OutboundRecordDialog *>();
        QVERIFY(dialog);
        QVERIFY(dialog->isVisible());
        QCOMPARE(dialog->windowTitle(), QStringLiteral("What Left This Computer"));
        auto *table = dialog->findChild<QTableWidget *>(QStringLiteral("outboundRecordTable"));
        QCOMPARE(column(table, 1), (QStringList{"api.example", "sink.example"}));
        QCOMPARE(column(table, 2), (QStringList{"Transcript", "Crash report"}));
        // English byte counts use group separators: 1234567 is shown as '1,234,567'.
        QCOMPARE(column(table, 3), (QStringList{"1,234,567", "42"}));
        QCOMPARE(table->horizontalHeaderItem(1)->text(), QStringLiteral("Destination Host"));

        QVERIFY(record->append(QStringLiteral("later.example"), OutboundRecord::Kind::Feedback, 7));
        // The open table must follow the new append; QTRY_COMPARE keeps polling rather than
        // expecting the row at once.
        QTRY_COMPARE(table->rowCount(), 3);

        FolderOpener opener;
        dialog->findChild<QPushButton *>(QStringLiteral("outboundRecordOpenFolder"))->click();
        // The folder asked for is the record file's directory, which is the QTemporaryDir path.
        QCOMPARE(opener.opened, QList<QUrl>{QUrl::fromLocalFile(dir.path())});

        // After switching to Chinese and retranslating, the menu text, title, kind column, header
        // and close button must all change, including the row appended while the dialog was open.
        QVERIFY(LanguageManager::instance()->switchLanguage(QStringLiteral("zh")));
        LanguageManager::retranslateApplication();
        QCOMPARE(entry->text(), QStringLiteral("离开本机的数据..."));
        QCOMPARE(dialog->windowTitle(), QStringLiteral("离开本机的数据"));
        QCOMPARE(column(table, 2), (QStringList{"文字稿", "崩溃报告", "反馈文字"}));
        QCOMPARE(table->horizontalHeaderItem(1)->text(), QStringLiteral("目标主机"));
        QCOMPARE(dialog->findChild<QPushButton *>(QStringLiteral("outboundRecordClose"))->text(),
                 QStringLiteral("关闭"));
        QVERIFY(LanguageManager::instance()->switchLanguage(QStringLiteral("en")));
        LanguageManager::retranslateApplication();
        entry->trigger(); // a second time: the same window
        QCOMPARE(window.findChildren<OutboundRecordDialog *>().size(), 1);
        record->setFilePath(QString());
    }

private:
    bool send(const QString &sender)
    {
        const QString transcript = QStringLiteral("[00:00:00.000 --> 00:00:20.000] The %1 said hello\n"
                                                  "[00:00:20.000 --> 00:00:40.000] and left.\n")
                                       .arg(kContentWord);
        if (sender == QLatin1String("transcription")) {
            // A canned 200 answer for the transcription route carries the content word back as the
            // recognised text.
            m_service.setFault(QStringLiteral("openai/transcriptions"),
                               {{QStringLiteral("status"), 200},
                                {QStringLiteral("body"), QStringLiteral("{\"text\":\"%1\"}").arg(kContentWord)}});
            ProjectContext project;
            project.videoPath = tovaly::test::fixturePath(QStringLiteral("sample.mov"));
            const tovaly::test::TranscriptionRun run = tovaly::test::runTranscription(project);
            return run.ok;
        }
        if (sender == QLatin1String("service") || sender == QLatin1String("chat")) {
            ApiService api;
            const bool viaService = sender == QLatin1String("service");
            bool done = false;
            bool ok = false;
            // Gemini goes through the service with the session token; DeepSeek goes to the chat
            // route with the DeepSeek key.
            api.analyzeTranscript(
                transcript, 40, viaService ? AiAnalysisProvider::Gemini : AiAnalysisProvider::DeepSeek,
                viaService ? m_user.idToken : kDeepSeekKey,
                [&](const QJsonArray &) { done = ok = true; }, [&](const QString &) { done = true; });
            // Either callback sets done, but only success sets ok; a 30-s wait that runs out
            // counts as failure.
            return QTest::qWaitFor([&] { return done; }, 30000) && ok;
        }
        if (sender.startsWith(QLatin1String("feedback"))) {
            QString archive;
            if (sender.endsWith(QLatin1String("+logs"))) {
                QString error;
                // The log archive is made first so its contents travel in the feedback body; an
                // empty path means it could not be made, and the row fails.
                archive = LogBundleExporter::createFeedbackArchive(&error);
                if (archive.isEmpty())
                    return false;
            }
            const FeedbackService::SubmitResult result =
                FeedbackService::submit(m_user.idToken, kContentWord, QStringLiteral("steps"), archive);
            // The archive is removed whether or not the submit worked.
            if (!archive.isEmpty())
                LogBundleExporter::removeFeedbackArchive(archive);
            return result.ok;
        }
        if (sender == QLatin1String("crash")) {
            // A report an earlier run left behind goes out when crash reporting starts.
            const QString id = QStringLiteral("0123456789abcdef0123456789abcdef");
            // A pending report named by its 32-hex-digit id is written into the crash database,
            // with the content word in its message.
            tovaly::test::writeFile(QDir(CrashReporting::databasePath()).filePath(id + QStringLiteral(".json")),
                                    "{\"event_id\":\"" + id.toLatin1() + "\",\"message\":\""
                                        + kContentWord.toLatin1() + "\"}");
            qputenv("TOVALY_SENTRY_DSN", "http://testkey42@" + m_service.baseUrl().mid(7).toUtf8() + "/42");
            CoreStartup::initializeCrashReporting();
            // This counts as sent only once the crash route holds one request and no upload is in
            // flight, so the record line exists before entries are read.
            const bool sent = QTest::qWaitFor(
                [&] { return m_service.requests(QStringLiteral("crash")).size() == 1
                             && CrashReportingTestAccess::uploadsInFlight() == 0; },
                30000);
            // Crash reporting is shut down and the DSN cleared, so later rows start without it.
            CrashReporting::shutdown();
            qunsetenv("TOVALY_SENTRY_DSN");
            return sent;
        }
        return false;
    }

    LocalService m_service;
    LocalService::Session m_user;
};

QTEST_MAIN(TestOutboundRecord)
#include "tst_outboundrecord.moc"
