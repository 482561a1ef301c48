/*
 * Runs MainWindow's import and generate flows with the real ffmpeg and ffprobe on fixture videos.
 * Covered are the summary, cover and thumbnail strip after a drop, refused files and imports
 * during an export, the checks that stop generating before it starts, transcription failure and
 * cancel, and the status text for each stage. init points the service address at a closed local
 * port and the recogniser at a fake program that fails, so no request or transcription succeeds
 * unless a test sets up its own. Boxes are answered and recorded through MainWindowTestAccess.
 * Several tests drop twice or wait past earlier work, to show that a late result from it is
 * ignored.
 */
#include <algorithm>

#include <QDir>
#include <QGroupBox>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMimeData>
#include <QSignalSpy>
#include <QPushButton>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QUrl>

#include "DragAndDrop.h"
#include "LogCapture.h"
#include "MainWindowTestAccess.h"
#include "MediaProbe.h"
#include "TestSupport.h"
#include "ToolDirectory.h"
#include "app/AppSettings.h"
#include "app/LanguageManager.h"
#include "app/ProjectContext.h"
#include "cloud/AuthConfig.h"
#include "diagnostics/AppLogger.h"

// The import and generate flows of the real window with the real media tools; transcription is
// made to fail or is never reached, so no service is needed (the whole road is tests/e2e).
using tovaly::test::fixturePath;

namespace {

// Drops the file and waits up to 30 s for the stage to leave Importing, by which point the import
// has either succeeded or failed.
void dropFile(MainWindowTestAccess &access, const QString &path)
{
    QVERIFY(tovaly::test::dropLocalFile(access.dropArea(), path));
    // The file is measured off the window's thread; its answer comes through the event loop.
    auto *window = qobject_cast<MainWindow *>(access.dropArea()->window());
    QVERIFY(window);
    QTRY_VERIFY_WITH_TIMEOUT(window->project()->stage() != ProjectContext::Stage::Importing, 30000);
}

// Time captions of the strip, such as 00:05: text-only labels, visible within the strip,
// containing a colon. Picture labels and the hint are excluded, since the hint has no colon.
QStringList stripLabels(MainWindowTestAccess &access)
{
    QStringList texts;
    const QList<QLabel *> labels = access.thumbnailStrip()->findChildren<QLabel *>();
    for (QLabel *label : labels) {
        if (label->pixmap().isNull() && label->isVisibleTo(access.thumbnailStrip())
            && label->text().contains(QLatin1Char(':')))
            texts << label->text();
    }
    return texts;
}

// Counts labels holding a picture, hidden ones included.
int pictureCount(QWidget *panel)
{
    int count = 0;
    const QList<QLabel *> labels = panel->findChildren<QLabel *>();
    for (QLabel *label : labels)
        count += label->pixmap().isNull() ? 0 : 1;
    return count;
}

// Exact text match on any label, visible or not.
bool labelShows(QWidget *panel, const QString &text)
{
    const QList<QLabel *> labels = panel->findChildren<QLabel *>();
    return std::any_of(labels.begin(), labels.end(), [&text](QLabel *label) { return label->text() == text; });
}

// Finds the hint by its English text and reports whether it is visible inside the strip; false
// when no label has that text.
bool stripHintShown(MainWindowTestAccess &access)
{
    const QList<QLabel *> labels = access.thumbnailStrip()->findChildren<QLabel *>();
    for (QLabel *label : labels) {
        if (label->text() == QLatin1String("Thumbnail timeline will be generated after importing video"))
            return label->isVisibleTo(access.thumbnailStrip());
    }
    return false;
}

// Counts every time a widget is shown.
class ShowCounter : public QObject
{
public:
    explicit ShowCounter(QWidget *widget) { widget->installEventFilter(this); }
    int shows = 0;

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::Show)
            ++shows;
        return false;
    }
};

} // namespace

class TestMainWindowWorkflow : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        tovaly::test::isolateHome();
        LanguageManager::instance()->initialize();
        // Nothing in here may reach a real host: the service address points at a closed port.
        QTcpServer probe;
        QVERIFY(probe.listen(QHostAddress::LocalHost));
        // The closed port's address; init exports it before each test.
        m_closedBase = QStringLiteral("http://127.0.0.1:%1/api").arg(probe.serverPort());
        probe.close();
        // A one-byte file that only has to exist as the model path.
        m_model = tovaly::test::writeFile(tovaly::test::homeDirectory() + QStringLiteral("/model.bin"), "m");
    }

    // Runs before each test and undoes what tests change: the service address, ffmpeg (which
    // failedStripLeavesTheHint redirects) and the recogniser (which several tests replace).
    void init()
    {
        qputenv("TOVALY_API_BASE_URL", m_closedBase.toUtf8());
        AppSettings::setFfmpegExecutable(tovaly::test::realFfmpeg());
        // A local kit whose recogniser always fails.
        AppSettings::setWhisperExecutable(tovaly::test::fakeProgram(QStringLiteral("fake-exit13")));
        AppSettings::setWhisperModelPath(m_model);
        // An empty key, so no API transcription is configured.
        AppSettings::setWhisperApiKey(QString());
    }

    // The rows agree with max(5, duration / 30) in integer division. For example 179/30 is 5,
    // 180/30 is 6 and 600/30 is 20.
    void thumbnailInterval_data()
    {
        QTest::addColumn<int>("duration");
        QTest::addColumn<int>("interval");
        QTest::newRow("1 s") << 1 << 5;
        QTest::newRow("179 s") << 179 << 5;
        QTest::newRow("180 s") << 180 << 6;
        QTest::newRow("600 s") << 600 << 20;
    }

    void thumbnailInterval()
    {
        QFETCH(int, duration);
        QFETCH(int, interval);
        QCOMPARE(MainWindow::thumbnailIntervalFor(duration), interval);
    }

    void importShowsTheVideo()
    {
        // Capture starts before the drop, so the import's success event is caught.
        tovaly::test::LogLines events;
        MainWindow window;
        MainWindowTestAccess access(window);
        QList<MessageBoxRequest> boxes;
        access.answerBoxes(&boxes);
        dropFile(access, fixturePath(QStringLiteral("sample_16x9.mp4")));

        QVERIFY(boxes.isEmpty());
        QVERIFY(access.dropArea()->isLoaded());
        const QList<QLabel *> labels = access.dropArea()->findChildren<QLabel *>();
        QStringList texts;
        for (QLabel *label : labels)
            texts << label->text();
        // Shows duration, size in whole MB (0 for this small fixture), resolution with ratio, fps
        // and codec in one summary label.
        QVERIFY2(texts.contains(QStringLiteral("00:06  ·  0 MB  ·  320×180 (16:9)  ·  30.0 fps  ·  h264")),
                 qPrintable(texts.join('|')));
        // The importer's summary is followed at once by the strip's own progress.
        QCOMPARE(access.statusLabel()->text(), QStringLiteral("Generating thumbnail timeline…"));
        QCOMPARE(access.workflowStatus()->text(), QStringLiteral("Status: Ready to generate clips"));
        QVERIFY(access.generateButton()->isEnabled());
        QCOMPARE(access.generateButton()->cursor().shape(), Qt::PointingHandCursor);
        // The success event's payload carries the duration and the size in whole MB.
        const QJsonObject detail =
            QJsonDocument::fromJson(events.eventPayload(QStringLiteral("video_import_success")).toUtf8()).object();
        QCOMPARE(detail, (QJsonObject{{"duration_sec", 6}, {"size_mb", 0}}));
        // The cover is cut off the window's thread and follows shortly.
        QTRY_COMPARE_WITH_TIMEOUT(pictureCount(access.dropArea()), 1, 15000);

        // Six seconds every five: one picture for 00:00 and one for 00:05.
        QTRY_COMPARE_WITH_TIMEOUT(stripLabels(access), (QStringList{"00:00", "00:05"}), 30000);
        QCOMPARE(pictureCount(access.thumbnailStrip()), 2);
        // After the strip is done, the status reports its frame count.
        QCOMPARE(access.statusLabel()->text(), QStringLiteral("Thumbnails ready (2 frames)"));
    }

    // Columns: the dropped path and the exact message expected in the box, the status and the
    // failure event.
    void badInputKeepsThePreviousVideo_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("message");
        const QString home = tovaly::test::homeDirectory();
        // A path that is never created.
        const QString missing = home + QStringLiteral("/gone.mp4");
        QTest::newRow("missing") << missing << QStringLiteral("File does not exist: ") + missing;
        QTest::newRow("empty") << fixturePath(QStringLiteral("empty.mp4"))
                               << QStringLiteral("File is empty: empty.mp4");
        const QString folder = home + QStringLiteral("/folder.mp4");
        // A folder named like a video is reported as not existing, just as a missing file is.
        QDir().mkpath(folder);
        QTest::newRow("a folder") << folder << QStringLiteral("File does not exist: ") + folder;
        // Quotes, backslashes and a line feed in the message must survive the event's JSON.
        const QString odd = tovaly::test::writeFile(home + QStringLiteral("/notes.t\"x\\t"), "text");
        // Refused only once it has been read, off the window's thread.
        const QString notes = tovaly::test::writeFile(home + QStringLiteral("/notes.mp4"),
                                                      QByteArray("just some notes, not a video\n").repeated(40));
        // Passes the extension check and is refused only by the probe, with a two-line message.
        QTest::newRow("text named .mp4")
            << notes
            << QStringLiteral("Cannot read the video: notes.mp4\nNo readable video stream was found in the file (it "
                              "may be damaged, or it is not a video).");
        // The extension after the last dot is shown as it stands, quote and backslash included,
        // followed by a line feed.
        QTest::newRow("unsupported, odd name")
            << odd << QStringLiteral("Unsupported format: .t\"x\\t\nSupported formats: MP4, MOV, MKV, AVI, WebM");
    }

    void badInputKeepsThePreviousVideo()
    {
        QFETCH(QString, path);
        QFETCH(QString, message);
        MainWindow window;
        MainWindowTestAccess access(window);
        QList<MessageBoxRequest> boxes;
        access.answerBoxes(&boxes);
        // A good import runs first, and its strip and cover are waited for, so no late picture
        // changes the counts below.
        dropFile(access, fixturePath(QStringLiteral("sample_16x9.mp4")));
        QTRY_COMPARE_WITH_TIMEOUT(pictureCount(access.thumbnailStrip()), 2, 30000);
        QTRY_COMPARE_WITH_TIMEOUT(pictureCount(access.dropArea()), 1, 15000);
        // The failed import must keep this work: one clip and a transcript.
        ProjectContext *project = window.project();
        ClipInfo clip;
        clip.title = QStringLiteral("kept");
        clip.endTime = 5;
        project->clips = {clip};
        emit project->clipsUpdated();
        project->setTranscript(QStringLiteral("[00:00:00.000 --> 00:00:02.000] kept\n"));
        const QString video = project->videoPath;

        // Capture starts after the good import, so the failure's event is what gets read.
        tovaly::test::LogLines events;
        dropFile(access, path);
        QCOMPARE(boxes.size(), 1);
        QCOMPARE(boxes.first().icon, QMessageBox::Warning);
        QCOMPARE(boxes.first().title, QStringLiteral("Import Failed"));
        QCOMPARE(boxes.first().text, message);
        QCOMPARE(access.statusLabel()->text(), QStringLiteral("Import failed: ") + message);
        const QString payload = events.eventPayload(QStringLiteral("video_import_failed"));
        // The payload is one line: the message's line feed is escaped inside the JSON string.
        QVERIFY(!payload.contains(QLatin1Char('\n')));
        QCOMPARE(QJsonDocument::fromJson(payload.toUtf8()).object(), (QJsonObject{{"message", message}}));

        // Everything from before the failed drop stays: video, transcript, clips, cover, strip and
        // the Generate button.
        QCOMPARE(project->videoPath, video);
        QCOMPARE(project->transcript, QStringLiteral("[00:00:00.000 --> 00:00:02.000] kept\n"));
        QCOMPARE(project->clips.size(), 1);
        QCOMPARE(access.clipList()->cards().size(), 1);
        QVERIFY(access.dropArea()->isLoaded());
        QCOMPARE(pictureCount(access.dropArea()), 1);
        QCOMPARE(pictureCount(access.thumbnailStrip()), 2);
        QVERIFY(access.generateButton()->isEnabled());
    }

    void importWhileExportingIsRefused()
    {
        MainWindow window;
        MainWindowTestAccess access(window);
        QList<MessageBoxRequest> boxes;
        access.answerBoxes(&boxes);
        int dialogs = 0;
        // Counts how often the drop area opens its file dialog, and answers with sample.mov.
        access.dropArea()->setFileDialog([&](QWidget *, const QString &, const QString &, const QString &) {
            ++dialogs;
            return fixturePath(QStringLiteral("sample.mov"));
        });
        // The control's first function answers true, which makes the window treat an export as
        // running, as the notices below show.
        window.setExportControl({[] { return true; }, [] {}});

        // The menu entry and a drop are both tried. Each gives the same notice, and the menu does
        // not open the dialog.
        access.action("import")->trigger();
        dropFile(access, fixturePath(QStringLiteral("sample.mov")));
        QCOMPARE(dialogs, 0);
        QCOMPARE(boxes.size(), 2);
        for (const MessageBoxRequest &box : std::as_const(boxes)) {
            QCOMPARE(box.title, QStringLiteral("Notice"));
            QCOMPARE(box.text, QStringLiteral("A video export is in progress. You can import a video after it finishes."));
            QCOMPARE(box.buttons.size(), 1);
            QCOMPARE(box.buttons.first().text, QStringLiteral("Got it"));
            // Each notice has one "Got it" button and a fixed size.
            QVERIFY(box.fixedSize);
        }
        QVERIFY(window.project()->videoPath.isEmpty());
        QVERIFY(!access.dropArea()->isLoaded());

        // Once the export is over the menu entry opens the drop area's file dialog.
        window.setExportControl({[] { return false; }, [] {}});
        access.action("import")->trigger();
        QCOMPARE(dialogs, 1);
        QCOMPARE(QFileInfo(window.project()->videoPath).fileName(), QStringLiteral("sample.mov"));
    }

    // What a flow describes is what the person sees: texts, format, buttons, default, links.
    void messageBoxRequestBuildsTheBox()
    {
        MessageBoxRequest request;
        request.icon = QMessageBox::Warning;
        request.title = QStringLiteral("Title");
        // The markup stays literal, because the text format is plain.
        request.text = QStringLiteral("<b>not bold</b>");
        request.textFormat = Qt::PlainText;
        request.informativeText = QStringLiteral("<a href=\"https://example.org/terms\">terms</a>");
        request.openLinksExternally = true;
        request.buttons = {{QStringLiteral("Go"), QMessageBox::AcceptRole},
                        {QStringLiteral("Stop"), QMessageBox::RejectRole}};
        // Index 1 makes Stop the default button.
        request.defaultButton = 1;
        QMessageBox box;
        // apply returns the buttons it added, in request order.
        const QList<QAbstractButton *> buttons = MessageBoxRequest::apply(box, request);
        QCOMPARE(buttons.size(), 2);
        QCOMPARE(buttons.at(0)->text(), QStringLiteral("Go"));
        QCOMPARE(box.buttonRole(buttons.at(1)), QMessageBox::RejectRole);
        QCOMPARE(box.defaultButton(), buttons.at(1));
        QCOMPARE(box.icon(), QMessageBox::Warning);
        QCOMPARE(box.windowTitle(), QStringLiteral("Title"));
        QCOMPARE(box.textFormat(), Qt::PlainText);
        QCOMPARE(box.informativeText(), request.informativeText);
        const QList<QLabel *> labels = box.findChildren<QLabel *>();
        QVERIFY(!labels.isEmpty());
        // Every label of the box opens links outside, so the terms link goes to the system
        // browser.
        for (QLabel *label : labels)
            QVERIFY(label->openExternalLinks());

        QMessageBox plain;
        // A default request yields one standard OK button.
        const QList<QAbstractButton *> ok = MessageBoxRequest::apply(plain, MessageBoxRequest{});
        QCOMPARE(ok.size(), 1);
        QCOMPARE(plain.standardButton(ok.first()), QMessageBox::Ok);
    }

    void generateRefusals_data()
    {
        QTest::addColumn<bool>("signedIn");
        QTest::addColumn<QString>("token");
        QTest::addColumn<bool>("transcriptionKit");
        QTest::addColumn<int>("answer");
        QTest::addColumn<int>("icon");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("status");
        // Columns: signed in or not, the token given, whether the recogniser exists, the answer to
        // the first box, and the expected icon, title, text and status. An empty status means the
        // status label must keep its text.
        QTest::newRow("signed out, cancelled")
            << false << "" << true << 1 << int(QMessageBox::Information) << "Sign In Required"
            << "Please sign in with Google before generating recommended clips." << "";
        QTest::newRow("signed out, sign in")
            << false << "" << true << 0 << int(QMessageBox::Information) << "Sign In Required"
            << "Please sign in with Google before generating recommended clips." << "";
        // A token of spaces only counts as no token.
        QTest::newRow("no token") << true << "  " << true << 0 << int(QMessageBox::Warning)
                                  << "Cannot Start Analysis"
                                  << "Could not obtain valid login credentials. Please sign in with Google again.\n"
                                     "(Cloud AI analysis uses your login session, not a local model API Key.)"
                                  << "";
        // Signed in with a token, but the recogniser points to a missing file and no API key is
        // set.
        QTest::newRow("no transcription tool")
            << true << "token" << false << 0 << int(QMessageBox::Information) << "Transcription Required"
            << "Speech must be transcribed before generating clips.\nLocal Whisper is not configured and "
               "Whisper API Key is empty.\nConfigure local Whisper or OpenAI Whisper API Key in Settings → "
               "Preferences."
            << "";
    }

    void generateRefusals()
    {
        QFETCH(bool, signedIn);
        QFETCH(QString, token);
        QFETCH(bool, transcriptionKit);
        QFETCH(int, answer);
        QFETCH(int, icon);
        QFETCH(QString, title);
        QFETCH(QString, text);
        QFETCH(QString, status);
        if (!transcriptionKit)
            AppSettings::setWhisperExecutable(QStringLiteral("/nonexistent/whisper-cli"));
        MainWindow window;
        MainWindowTestAccess access(window);
        QList<MessageBoxRequest> boxes;
        // "Sign In" leads to the account's consent box, which is declined here.
        const QString consentTitle = QStringLiteral("Sign in with Google");
        // Every box gets the row's answer, except the consent box, which is declined with 1.
        access.answerBoxes(&boxes, [answer, consentTitle](const MessageBoxRequest &request) {
            return request.title == consentTitle ? 1 : answer;
        });
        if (signedIn)
            window.setSessionControl({[] { return true; }, [token] { return token; }});
        dropFile(access, fixturePath(QStringLiteral("sample.mov")));
        const QString statusBefore = access.statusLabel()->text();
        // Counts shows from here on, so even a brief flash of the overlay is caught.
        ShowCounter overlayShows(window.busyOverlay());

        access.generateButton()->click();
        // Only answering Sign In (0) while signed out leads on to the consent box.
        const bool toConsent = !signedIn && answer == 0;
        QCOMPARE(boxes.size(), toConsent ? 2 : 1);
        if (toConsent)
            QCOMPARE(boxes.last().title, consentTitle);
        QCOMPARE(int(boxes.first().icon), icon);
        QCOMPARE(boxes.first().title, title);
        QCOMPARE(boxes.first().text, text);
        if (!signedIn) {
            QCOMPARE(boxes.first().buttons.size(), 2);
            QCOMPARE(boxes.first().buttons.at(0).text, QStringLiteral("Sign In"));
            QCOMPARE(boxes.first().buttons.at(0).role, QMessageBox::AcceptRole);
            QCOMPARE(boxes.first().buttons.at(1).text, QStringLiteral("Cancel"));
            QCOMPARE(boxes.first().buttons.at(1).role, QMessageBox::RejectRole);
            QCOMPARE(boxes.first().defaultButton, 0);
        }
        // With an empty status column, the label must read as it did before the click.
        QCOMPARE(access.statusLabel()->text(), status.isEmpty() ? statusBefore : status);
        // Nothing started.
        QCOMPARE(overlayShows.shows, 0);
        QVERIFY(!access.transcription()->isRunning());
        QVERIFY(!access.combinedFlowPending());
        // isVisibleTo the window judges the bar by its own state, whether or not the window is
        // shown.
        QVERIFY(!access.headerProgress()->isVisibleTo(&window));
        QVERIFY(access.generateButton()->isEnabled());
        QVERIFY(access.action("import")->isEnabled());
    }

    void emptyServiceAddressStopsFirst()
    {
        // Unset, so only an address built into the program could apply.
        qunsetenv("TOVALY_API_BASE_URL");
        if (!AuthConfig::apiBaseUrl().trimmed().isEmpty())
            QSKIP("this build carries a built-in service address");
        // The recogniser is also made missing, so a single box proves that the address check comes
        // before the transcription check.
        AppSettings::setWhisperExecutable(QStringLiteral("/nonexistent/whisper-cli"));
        MainWindow window;
        MainWindowTestAccess access(window);
        QList<MessageBoxRequest> boxes;
        access.answerBoxes(&boxes);
        window.setSessionControl({[] { return true; }, [] { return QStringLiteral("token"); }});
        dropFile(access, fixturePath(QStringLiteral("sample.mov")));
        access.generateButton()->click();
        QCOMPARE(boxes.size(), 1); // the transcription check never comes
        QCOMPARE(boxes.first().title, QStringLiteral("Cannot Start Analysis"));
        QVERIFY(boxes.first().text.startsWith(
            QStringLiteral("Cloud AI analysis requires setting the environment variable TOVALY_API_BASE_URL.")));
        // The message names the environment variable and an example file that shows it.
        QVERIFY(boxes.first().text.contains(QStringLiteral("tovaly.env.example")));
        QVERIFY(!access.transcription()->isRunning());
        QVERIFY(!window.busyOverlay()->isVisible());
    }

    void transcriptionFailureEndsTheFlow_data()
    {
        QTest::addColumn<bool>("throughGenerate");
        QTest::newRow("generate flow") << true;
        QTest::newRow("outside the flow") << false;
    }

    void transcriptionFailureEndsTheFlow()
    {
        QFETCH(bool, throughGenerate);
        MainWindow window;
        MainWindowTestAccess access(window);
        // Shown and exposed, since the isVisible checks below depend on the window being on
        // screen.
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QList<MessageBoxRequest> boxes;
        access.answerBoxes(&boxes);
        window.setSessionControl({[] { return true; }, [] { return QStringLiteral("token"); }});
        dropFile(access, fixturePath(QStringLiteral("sample_16x9.mp4")));
        const QString video = window.project()->videoPath;
        QVERIFY(boxes.isEmpty());
        // The strip reports to the status bar too; let it finish before reading the status.
        QTRY_VERIFY_WITH_TIMEOUT(!access.thumbnailService()->isRunning(), 30000);

        if (throughGenerate) {
            // Generate starts the combined flow, which is still pending while transcription runs.
            access.generateButton()->click();
            QVERIFY(access.combinedFlowPending());
        } else {
            // The overlay is shown by the test here, so the checks below are the same for both
            // rows.
            window.busyOverlay()->showBusy(QStringLiteral("busy"), QString(), false);
            access.startTranscriptionOutsideTheFlow();
        }
        QVERIFY(access.transcription()->isRunning());
        QVERIFY(window.busyOverlay()->isVisible());
        QVERIFY(access.headerProgress()->isVisible());
        // No new video while the flow runs: neither the menu, the drop area nor a direct call.
        QVERIFY(!access.action("import")->isEnabled());
        QVERIFY(!access.dropArea()->isEnabled());
        QVERIFY(!access.generateButton()->isEnabled());
        // A direct onFileSelected call during the flow is refused too, and the video stays the
        // same.
        window.onFileSelected(fixturePath(QStringLiteral("sample.mov")));
        QCOMPARE(window.project()->videoPath, video);

        // The fake recogniser from init fails, and its box arrives within 30 s.
        QTRY_COMPARE_WITH_TIMEOUT(boxes.size(), 1, 30000);
        QCOMPARE(boxes.first().title, QStringLiteral("Transcription Failed"));
        const QString prefix = QStringLiteral("Transcription failed; cannot continue AI analysis.\n");
        // The AI-analysis prefix appears only when the failure ends the generate flow.
        QCOMPARE(boxes.first().text.startsWith(prefix), throughGenerate);
        QVERIFY(!window.busyOverlay()->isVisible());
        QVERIFY(!access.headerProgress()->isVisible());
        QVERIFY(!access.combinedFlowPending());
        QVERIFY(access.action("import")->isEnabled());
        QVERIFY(access.dropArea()->isEnabled());
        QVERIFY(access.generateButton()->isEnabled());
        QVERIFY(access.statusLabel()->text().startsWith(QStringLiteral("Transcription failed: ")));
        QCOMPARE(access.workflowStatus()->text(), QStringLiteral("Status: Transcription failed"));
        // The project returns to Idle with the video still loaded.
        QCOMPARE(window.project()->stage(), ProjectContext::Stage::Idle);
    }

    // Cancel on the overlay stops whichever step is running and returns to the imported video:
    // no failure box, no half-made transcript or clips, the actions free again.
    void generateCanBeCancelled_data()
    {
        QTest::addColumn<bool>("duringAnalysis");
        QTest::newRow("while the recogniser runs") << false;
        QTest::newRow("while the analysis request waits") << true;
    }

    void generateCanBeCancelled()
    {
        QFETCH(bool, duringAnalysis);
        // A recogniser that never ends, and a service that takes the request and never answers.
        AppSettings::setWhisperExecutable(tovaly::test::fakeProgram(QStringLiteral("fake-hang")));
        // A local server that accepts every connection and keeps the socket without reading or
        // replying. The sockets are held until the server goes away with the test.
        QTcpServer silent;
        QVERIFY(silent.listen(QHostAddress::LocalHost));
        QList<QTcpSocket *> held;
        connect(&silent, &QTcpServer::newConnection, &silent, [&] {
            while (QTcpSocket *socket = silent.nextPendingConnection())
                held << socket;
        });
        // Points the analysis at the silent server instead of the closed port.
        qputenv("TOVALY_API_BASE_URL", QStringLiteral("http://127.0.0.1:%1/api").arg(silent.serverPort()).toUtf8());

        MainWindow window;
        MainWindowTestAccess access(window);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QList<MessageBoxRequest> boxes;
        access.answerBoxes(&boxes);
        window.setSessionControl({[] { return true; }, [] { return QStringLiteral("token"); }});
        dropFile(access, fixturePath(QStringLiteral("sample_16x9.mp4")));
        QTRY_VERIFY_WITH_TIMEOUT(!access.thumbnailService()->isRunning(), 30000);
        const QString transcript = QStringLiteral("[00:00:00.000 --> 00:00:02.000] hello");

        access.generateButton()->click();
        QVERIFY(access.transcription()->isRunning());
        // For the analysis row, the hanging recogniser is stopped and its success is delivered by
        // hand: the transcript is set and finished(true) is emitted, so the flow moves on to
        // Analyzing.
        if (duringAnalysis) {
            // The recogniser's answer, as it would arrive: the flow goes on to the analysis.
            access.transcription()->cancel();
            window.project()->setTranscript(transcript);
            emit access.transcription()->finished(true, QStringLiteral("done"));
            QCOMPARE(window.project()->stage(), ProjectContext::Stage::Analyzing);
            // Waits until the analysis request has connected, so the cancel below hits a request
            // in flight.
            QTRY_VERIFY_WITH_TIMEOUT(!held.isEmpty(), 10000);
        }
        // The last visible button of the overlay is taken as its cancel button, and its text is
        // checked.
        QPushButton *cancel = nullptr;
        const QList<QPushButton *> buttons = window.busyOverlay()->findChildren<QPushButton *>();
        for (QPushButton *button : buttons) {
            if (button->isVisible())
                cancel = button;
        }
        QVERIFY(cancel);
        QCOMPARE(cancel->text(), QStringLiteral("Cancel"));
        cancel->click();

        // Right after the click, with no waiting: the cancel takes effect at once.
        QVERIFY(!access.transcription()->isRunning());
        QVERIFY(!window.busyOverlay()->isVisible());
        QVERIFY(!access.headerProgress()->isVisible());
        QVERIFY(!access.combinedFlowPending());
        QCOMPARE(window.project()->stage(), ProjectContext::Stage::Idle);
        QVERIFY(window.project()->clips.isEmpty());
        // A transcript made before the cancel stays, while the recogniser row has none.
        QCOMPARE(window.project()->transcript, duringAnalysis ? transcript : QString());
        QVERIFY(access.action("import")->isEnabled());
        QVERIFY(access.generateButton()->isEnabled());
        QCOMPARE(access.statusLabel()->text(), QStringLiteral("Generating recommended clips was cancelled"));
        // Nothing reports a failure later either (a dropped request is not a failed one).
        QTest::qWait(300);
        QVERIFY(boxes.isEmpty());
        QCOMPARE(window.project()->stage(), ProjectContext::Stage::Idle);
    }

    void newVideoGetsItsOwnStrip()
    {
        MainWindow window;
        MainWindowTestAccess access(window);
        QList<MessageBoxRequest> boxes;
        access.answerBoxes(&boxes);
        // A decode in flight, not a strip kept from an earlier import of this video.
        access.thumbnailService()->setCacheDirectory(QString());
        QSignalSpy strips(access.thumbnailService(), &ThumbnailService::finished);
        dropFile(access, fixturePath(QStringLiteral("sample_16x9.mp4")));
        // The first strip is still decoding when the second video arrives.
        QVERIFY(access.thumbnailService()->isRunning());
        dropFile(access, fixturePath(QStringLiteral("sample.mov")));
        // The second import resets the strip to its hint.
        QVERIFY(stripHintShown(access));
        // Only one finished signal comes, for the second video. The first run reports nothing,
        // even after the extra 200 ms.
        QTRY_COMPARE_WITH_TIMEOUT(strips.count(), 1, 30000);
        QTest::qWait(200); // a late result of the first run would show up here
        QCOMPARE(strips.count(), 1);
        QCOMPARE(stripLabels(access), QStringList{"00:00"});
        QCOMPARE(pictureCount(access.thumbnailStrip()), 1);
    }

    void failedStripLeavesTheHint()
    {
        MainWindow window;
        MainWindowTestAccess access(window);
        QList<MessageBoxRequest> boxes;
        access.answerBoxes(&boxes);
        access.thumbnailService()->setCacheDirectory(QString()); // every strip is decoded
        dropFile(access, fixturePath(QStringLiteral("sample_16x9.mp4")));
        QTRY_COMPARE_WITH_TIMEOUT(pictureCount(access.thumbnailStrip()), 2, 30000);

        // ffprobe still measures the next video; every picture of it fails.
        tovaly::test::ToolDirectory tools;
        tools.link(QStringLiteral("ffmpeg"), tovaly::test::fakeProgram(QStringLiteral("fake-exit13")));
        tools.link(QStringLiteral("ffprobe"), tovaly::test::realFfprobe());
        tools.useForFfmpeg();
        QSignalSpy strips(access.thumbnailService(), &ThumbnailService::finished);
        dropFile(access, fixturePath(QStringLiteral("sample.mov")));
        QCOMPARE(QFileInfo(window.project()->videoPath).fileName(), QStringLiteral("sample.mov"));
        QTRY_COMPARE_WITH_TIMEOUT(strips.count(), 1, 30000);
        // The strip finishes with false as its first argument, and the hint stays up with no
        // pictures.
        QCOMPARE(strips.first().first().toBool(), false);
        QVERIFY(stripHintShown(access));
        QCOMPARE(pictureCount(access.thumbnailStrip()), 0);
        // No cover either; the glyph stands in once ffmpeg has answered.
        QTRY_VERIFY_WITH_TIMEOUT(labelShows(access.dropArea(), QStringLiteral("🎬")), 15000);
        QCOMPARE(pictureCount(access.dropArea()), 0);
    }

    // The cover is cut off the window's thread: the drop area says it is loading, then shows the
    // cover of the video imported last, whichever answer comes first.
    void coverComesForTheLastVideo()
    {
        MainWindow window;
        MainWindowTestAccess access(window);
        QList<MessageBoxRequest> boxes;
        access.answerBoxes(&boxes);
        window.show();
        // Two drops in a row. The second waits only for its own import, not for the first video's
        // cover.
        dropFile(access, fixturePath(QStringLiteral("sample_16x9.mp4")));
        dropFile(access, fixturePath(QStringLiteral("sample_4x3.mp4")));
        // Right after the second import, the drop area shows its loading text.
        QVERIFY(labelShows(access.dropArea(), QStringLiteral("Loading cover image…")));
        QTRY_COMPARE_WITH_TIMEOUT(pictureCount(access.dropArea()), 1, 15000);
        QTest::qWait(300); // a late cover of the first video would land here
        // Keeps the last label found that holds a picture.
        QImage shown;
        for (QLabel *label : access.dropArea()->findChildren<QLabel *>()) {
            if (!label->pixmap().isNull())
                shown = label->pixmap().toImage();
        }
        // 4:3 inside 16:9: black bars left and right; the 16:9 cover has none.
        QVERIFY(qGray(shown.pixel(1, shown.height() / 2)) < 20);
        QVERIFY(qGray(shown.pixel(shown.width() - 2, shown.height() / 2)) < 20);
        QVERIFY(qGray(shown.pixel(shown.width() / 2, shown.height() / 2)) > 20);
    }

    void clipsRefreshSelectsTheFirst()
    {
        MainWindow window;
        MainWindowTestAccess access(window);
        ProjectContext *project = window.project();
        // Three clips ending at 10, 20 and 30 s.
        QList<ClipInfo> clips(3);
        for (int i = 0; i < clips.size(); ++i) {
            clips[i].title = QStringLiteral("clip %1").arg(i);
            clips[i].endTime = 10 * (i + 1);
        }
        project->clips = clips;
        // The refresh makes the first card current.
        emit project->clipsUpdated();
        QCOMPARE(access.clipList()->cards().size(), 3);
        QCOMPARE(access.currentClipIndex(), 0);
        QVERIFY(access.clipList()->cards().at(0)->isCurrent());

        // An index past the end (5 with three clips) is ignored, and the current clip stays 0.
        window.onClipSelected(5);
        QCOMPARE(access.currentClipIndex(), 0);
        // A click at 150,50 on the third card makes it current and clears the first.
        QTest::mouseClick(access.clipList()->cards().at(2), Qt::LeftButton, {}, QPoint(150, 50));
        QCOMPARE(access.currentClipIndex(), 2);
        QVERIFY(access.clipList()->cards().at(2)->isCurrent());
        QVERIFY(!access.clipList()->cards().at(0)->isCurrent());

        project->clips.clear();
        emit project->clipsUpdated();
        // After the list is emptied there is no current clip, shown as -1.
        QCOMPARE(access.currentClipIndex(), -1);
        QVERIFY(access.clipList()->cards().isEmpty());
    }

    void stageDisplay_data()
    {
        QTest::addColumn<int>("stage");
        QTest::addColumn<QString>("status");
        QTest::addColumn<bool>("headerBar");
        using Stage = ProjectContext::Stage;
        // Columns: the stage set, the status text expected, and whether the header progress bar
        // shows. Only transcribing and analyzing show the bar.
        QTest::newRow("importing") << int(Stage::Importing) << "Importing video..." << false;
        QTest::newRow("transcribing") << int(Stage::Transcribing) << "Transcribing audio..." << true;
        QTest::newRow("analyzing") << int(Stage::Analyzing) << "AI analyzing highlights..." << true;
        // Ready counts the project's clips, and there are none here.
        QTest::newRow("ready") << int(Stage::Ready) << "Analysis complete — 0 recommended clips" << false;
        QTest::newRow("exporting") << int(Stage::Exporting) << "Exporting..." << false;
        QTest::newRow("completed") << int(Stage::Completed) << "Export complete!" << false;
        QTest::newRow("error") << int(Stage::Error) << "Error occurred" << false;
        QTest::newRow("idle") << int(Stage::Idle) << "Ready" << false;
    }

    void stageDisplay()
    {
        QFETCH(int, stage);
        QFETCH(QString, status);
        QFETCH(bool, headerBar);
        MainWindow window;
        MainWindowTestAccess access(window);
        // Passing through Error first makes the Idle row a real change. The Error row's text is
        // already set by this first call.
        window.project()->setStage(ProjectContext::Stage::Error);
        window.project()->setStage(ProjectContext::Stage(stage));
        QCOMPARE(access.statusLabel()->text(), status);
        QCOMPARE(access.headerProgress()->isVisibleTo(&window), headerBar);
        QVERIFY(!access.generateButton()->isEnabled()); // no video
    }

private:
    // The closed port's address from initTestCase, exported by init for every test.
    QString m_closedBase;
    // The placeholder model file set as the model path in each init.
    QString m_model;
};

QTEST_MAIN(TestMainWindowWorkflow)
#include "tst_mainwindow_workflow.moc"
