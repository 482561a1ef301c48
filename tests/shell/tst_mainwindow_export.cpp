/*
 * Checks what the window does between a ready project and files on disk. Tests load fixture videos
 * and clips straight into the window's ProjectContext, tick clips on their cards and press the
 * panel's primaryBtn. Real ffmpeg writes into a temporary folder that is made anew for each test.
 * Each test collects the message boxes in a list and compares their titles and texts.
 * GuardedFfmpeg supplies permission failures and hanging clips on demand. initTestCase points the
 * API base URL at a closed port, init resets ffmpeg and the export folder, and cleanup returns to
 * English.
 */
#include <QCheckBox>
#include <QDesktopServices>
#include <QDir>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

#include "LogCapture.h"
#include "MainWindowTestAccess.h"
#include "MediaProbe.h"
#include "TestSupport.h"
#include "app/AppSettings.h"
#include "app/LanguageManager.h"
#include "app/ProjectContext.h"
#include "diagnostics/AppLogger.h"
#include "widgets/PreviewRenderWidget.h"
#include "widgets/WheelGuardComboBox.h"

// The review and export flow of the real window: real ffmpeg exports into a private folder, the
// boxes answered through the window's seam, the folder "opened" through a URL handler.
using tovaly::test::fixturePath;

namespace {

// Two timed lines, 0.2–0.9 s and 1.1–1.8 s. The description tests depend on which of them fall
// inside a clip's range: a trim to 1.0–4.0 takes in only "more words".
const QString kTranscript = QStringLiteral("[00:00:00.200 --> 00:00:00.900] first words\n"
                                           "[00:00:01.100 --> 00:00:01.800] more words\n");

// Records the folders the window asks the desktop to open.
class FolderOpener : public QObject
{
    Q_OBJECT
public:
    // Claims every file URL passed to QDesktopServices::openUrl, so opening the export folder
    // calls open() instead of a desktop program; the destructor removes the handler so it cannot
    // outlive the object.
    FolderOpener() { QDesktopServices::setUrlHandler(QStringLiteral("file"), this, "open"); }
    ~FolderOpener() override { QDesktopServices::unsetUrlHandler(QStringLiteral("file")); }
    QList<QUrl> opened;
public slots:
    void open(const QUrl &url) { opened << url; }
};

// An ffmpeg in front of the real one: a clip whose output name contains "denied" fails like a
// refused folder, one with "hang" leaves a partial file and waits, anything else runs for real.
class GuardedFfmpeg
{
public:
    // The script's empty for-loop leaves last set to the final argument, which is the output path.
    // exec replaces the shell, so stopping the process for a hanging clip stops the sleep itself,
    // and for other clips the real ffmpeg's exit status is returned.
    GuardedFfmpeg()
    {
        const QString program = m_dir.filePath(QStringLiteral("ffmpeg"));
        tovaly::test::writeFile(
            program, QStringLiteral("#!/bin/sh\n"
                                    "for last; do :; done\n"
                                    "case \"$last\" in\n"
                                    "*denied*) echo 'Could not open output file: Permission denied' >&2; exit 1 ;;\n"
                                    "*hang*) echo partial > \"$last\"; exec sleep 60 ;;\n"
                                    "esac\n"
                                    "exec '%1' \"$@\"\n")
                         .arg(tovaly::test::realFfmpeg())
                         .toUtf8());
        // Owner read, write and execute, so the script can be started as a program.
        QFile::setPermissions(program, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        // The setting points at the script until the destructor restores the real ffmpeg, so the
        // object must outlive every export started while it exists; tests declare it before the
        // window.
        AppSettings::setFfmpegExecutable(program);
    }
    ~GuardedFfmpeg() { AppSettings::setFfmpegExecutable(tovaly::test::realFfmpeg()); }

private:
    // Holds the script and deletes it together with the folder.
    QTemporaryDir m_dir;
};

// The AI range copies the given one, so resetting a trim returns the clip to exactly start and
// end.
ClipInfo makeClip(const QString &title, double start, double end)
{
    ClipInfo clip;
    clip.title = title;
    clip.startTime = start;
    clip.endTime = end;
    clip.aiStartTime = start;
    clip.aiEndTime = end;
    clip.viralityScore = 80;
    return clip;
}

// Sets the project fields straight from probed facts, with the duration truncated to whole
// seconds. It then marks the project Ready and emits clipsUpdated so the window rebuilds its cards
// and preview for these clips.
void loadProject(MainWindow &window, const QString &video, const QList<ClipInfo> &clips)
{
    ProjectContext *project = window.project();
    const QString path = fixturePath(video);
    const tovaly::test::MediaFacts facts = tovaly::test::probeMedia(path);
    project->videoPath = path;
    project->fileName = QFileInfo(path).fileName();
    project->width = facts.width;
    project->height = facts.height;
    project->durationSec = int(facts.formatDuration);
    project->setTranscript(kTranscript);
    project->clips = clips;
    project->setStage(ProjectContext::Stage::Ready);
    emit project->clipsUpdated();
}

// Every index must name an existing card, and each card's first QCheckBox is ticked as its
// selection box.
void tick(MainWindowTestAccess &access, const QList<int> &indices)
{
    for (const int index : indices)
        access.clipList()->cards().at(index)->findChild<QCheckBox *>()->setChecked(true);
}

QStringList titles(const QList<MessageBoxRequest> &boxes)
{
    QStringList result;
    for (const MessageBoxRequest &box : boxes)
        result << box.title;
    return result;
}

// Sorted by name, so the two-digit prefixes of exported files come out in clip order.
QStringList mp4Files(const QString &dir)
{
    return QDir(dir).entryList({QStringLiteral("*.mp4")}, QDir::Files, QDir::Name);
}

// Switches only when needed and fails the test if the switch is refused; processEvents lets
// widgets handle the language change before anything is checked.
void useLanguage(const QString &code)
{
    if (LanguageManager::instance()->currentLanguage() != code) {
        QVERIFY(LanguageManager::instance()->switchLanguage(code));
        QCoreApplication::processEvents();
    }
}

} // namespace

class TestMainWindowExport : public QObject
{
    Q_OBJECT

private slots:
    // Binds a localhost port only to learn a free number, then closes it. The API base URL
    // therefore names a port where nothing listens, and any request the window makes is refused
    // locally.
    void initTestCase()
    {
        tovaly::test::isolateHome();
        LanguageManager::instance()->initialize();
        QTcpServer probe;
        QVERIFY(probe.listen(QHostAddress::LocalHost));
        qputenv("TOVALY_API_BASE_URL", QStringLiteral("http://127.0.0.1:%1/api").arg(probe.serverPort()).toUtf8());
        probe.close();
    }

    // Reassigning the unique_ptr destroys the previous QTemporaryDir, which removes its files, so
    // each test starts with an empty export folder.
    void init()
    {
        AppSettings::setFfmpegExecutable(tovaly::test::realFfmpeg());
        m_out = std::make_unique<QTemporaryDir>();
        AppSettings::setExportDirectory(m_out->path());
    }

    void cleanup() { useLanguage(QStringLiteral("en")); }

    // A trim describes the clip by what is said in its new range; a reset by its recommended one.
    void trimRecomputesTheDescription()
    {
        MainWindow window;
        MainWindowTestAccess access(window);
        ClipInfo clip = makeClip(QStringLiteral("one"), 0.5, 4.5);
        clip.description = QStringLiteral("as proposed");
        loadProject(window, QStringLiteral("sample_16x9.mp4"), {clip});
        // Range 1.0–4.0 contains only the second transcript line, 1.1–1.8, so the description
        // becomes "more words".
        emit access.preview()->clipTrimCommitted(1.0, 4.0);
        QCOMPARE(window.project()->clips.at(0).description, QStringLiteral("more words"));
        emit access.preview()->clipTrimCommitted(3.0, 6.0); // nothing is said there: kept
        QCOMPARE(window.project()->clips.at(0).description, QStringLiteral("more words"));
        // The reset returns to 0.5–4.5, which covers both lines, so their words are joined with a
        // space.
        emit access.preview()->clipTrimResetRequested();
        QCOMPARE(window.project()->clips.at(0).description, QStringLiteral("first words more words"));
    }

    void clipSelectionAndTrims()
    {
        MainWindow window;
        MainWindowTestAccess access(window);
        QList<MessageBoxRequest> boxes;
        access.answerBoxes(&boxes);
        tovaly::test::LogLines log;
        loadProject(window, QStringLiteral("sample_16x9.mp4"),
                    {makeClip(QStringLiteral("one"), 0.5, 4.5), makeClip(QStringLiteral("two"), 1.0, 5.0)});
        QCOMPARE(access.currentClipIndex(), 0);
        // Index 7 lies outside the two clips and is ignored, so clip 0 stays current.
        window.onClipSelected(7);
        QCOMPARE(access.currentClipIndex(), 0);
        window.onClipSelected(1);
        QCOMPARE(access.currentClipIndex(), 1);

        // The trim applies to the selected clip, index 1. The log numbers clips from 1 and prints
        // mm:ss, so 1.0–4.0 reads "Clip #2 trim updated: 00:01 - 00:04".
        emit access.preview()->clipTrimCommitted(1.0, 4.0);
        const ClipInfo &trimmed = window.project()->clips.at(1);
        QCOMPARE(trimmed.endTime, 4.0);
        QVERIFY(trimmed.userTrimmed);
        QVERIFY(log.contains(QStringLiteral("Clip #2 trim updated: 00:01 - 00:04")));

        // The reset restores the AI range, so the end goes back to 5.0 and userTrimmed is cleared.
        emit access.preview()->clipTrimResetRequested();
        QCOMPARE(window.project()->clips.at(1).endTime, 5.0);
        QVERIFY(!window.project()->clips.at(1).userTrimmed);
        QVERIFY(log.contains(QStringLiteral("Clip #2 reset to AI suggestion")));

        // Ticked cards count on the export button.
        tick(access, {0, 1});
        QCOMPARE(access.exportPanel()->selectedClipCount(), 2);
        QVERIFY(boxes.isEmpty());

        // New clips without any: the preview is emptied.
        window.project()->clips.clear();
        emit window.project()->clipsUpdated();
        // With no clips left, the current index becomes -1.
        QCOMPARE(access.currentClipIndex(), -1);
    }

    // Each row is one way pressing export is refused: nothing ticked, an export reported as
    // running, no session, or the confirmation answered with its second button. titles lists every
    // box raised; an empty text skips the text check.
    void refusalsChangeNothing_data()
    {
        QTest::addColumn<QString>("refusal");
        QTest::addColumn<QStringList>("titles");
        QTest::addColumn<QString>("text");
        QTest::newRow("no selection") << "selection" << QStringList{"Notice"} << "Please select clips to export first";
        QTest::newRow("already running") << "running" << QStringList{"Notice"}
                                         << "An export task is already in progress. Please wait.";
        QTest::newRow("signed out") << "signedOut" << QStringList{"Sign In Required"}
                                    << "Please sign in with Google before exporting clips.";
        QTest::newRow("not confirmed") << "declined" << QStringList{"Confirm Export"} << QString();
    }

    void refusalsChangeNothing()
    {
        QFETCH(QString, refusal);
        QFETCH(QStringList, titles);
        QFETCH(QString, text);
        MainWindow window;
        MainWindowTestAccess access(window);
        QList<MessageBoxRequest> boxes;
        access.answerBoxes(&boxes, [](const MessageBoxRequest &) { return 1; }); // cancel everything
        // Every row except signedOut gets a session control reporting a session and a token, so
        // the refusal under test is the one that applies.
        if (refusal != QLatin1String("signedOut"))
            window.setSessionControl({[] { return true; }, [] { return QStringLiteral("token"); }});
        // The export control's first function answers true, reporting an export already in
        // progress.
        if (refusal == QLatin1String("running"))
            window.setExportControl({[] { return true; }, [] {}});
        loadProject(window, QStringLiteral("sample_16x9.mp4"), {makeClip(QStringLiteral("one"), 0.5, 4.5)});
        if (refusal != QLatin1String("selection"))
            tick(access, {0});

        access.exportPanel()->findChild<QPushButton *>(QStringLiteral("primaryBtn"))->click();
        // ::titles names the helper in the anonymous namespace, because the fetched variable
        // titles hides it inside this function.
        QCOMPARE(::titles(boxes), titles);
        if (!text.isEmpty())
            QCOMPARE(boxes.first().text, text);
        if (refusal == QLatin1String("signedOut")) {
            QCOMPARE(boxes.first().buttons.size(), 2);
            QCOMPARE(boxes.first().buttons.at(0).text, QStringLiteral("Sign In"));
            QCOMPARE(boxes.first().buttons.at(1).text, QStringLiteral("Cancel")); // no consent box after it
        }
        // No refusal may leave busy state behind: the overlay and header bar are hidden, the
        // service is idle, the stage stays Ready, no file is written and the export button is
        // still shown.
        QVERIFY(!window.busyOverlay()->isVisible());
        QVERIFY(!access.headerProgress()->isVisibleTo(&window));
        QVERIFY(!access.exportService()->isRunning());
        QCOMPARE(window.project()->stage(), ProjectContext::Stage::Ready);
        QVERIFY(mp4Files(m_out->path()).isEmpty());
        QVERIFY(access.exportPanel()->findChild<QPushButton *>(QStringLiteral("primaryBtn"))->isVisibleTo(&window));
    }

    // ratioIndex selects in the panel's first WheelGuardComboBox; in these rows 0 gives 9:16 and 1
    // gives 16:9. With effects off, the source's own ratio and no trim, the summary promises a
    // fast crop, and the trim brings back the precise re-encode. %1 is replaced with the export
    // folder.
    void confirmationSummary_data()
    {
        QTest::addColumn<QString>("video");
        QTest::addColumn<int>("ratioIndex");
        QTest::addColumn<bool>("effects");
        QTest::addColumn<bool>("trimmed");
        QTest::addColumn<QString>("expected");
        const QString precise =
            QStringLiteral("Precise re-encode (applies aspect ratio, subtitles, watermark, and blur background)");
        const QString fast = QStringLiteral(
            "Fast crop (no re-encode). In/out points may snap to keyframes and differ slightly from the preview.");
        QTest::newRow("defaults") << "sample_16x9.mp4" << 0 << true << false
                                  << "About to export 1 clip(s)\n\nAspect Ratio: 9:16\nCrop: " + precise
                                         + "\nSubtitles: Yes (classic)\nBlur Background: No\nWatermark: Made with "
                                           "Tovaly\nOutput Directory: %1\n\nStart export?";
        QTest::newRow("own ratio, plain") << "sample_16x9.mp4" << 1 << false << false
                                          << "About to export 1 clip(s)\n\nAspect Ratio: 16:9\nCrop: " + fast
                                                 + "\nSubtitles: No (classic)\nBlur Background: No\nWatermark: "
                                                   "None\nOutput Directory: %1\n\nStart export?";
        QTest::newRow("own ratio, plain, trimmed") << "sample_16x9.mp4" << 1 << false << true
                                                   << "About to export 1 clip(s)\n\nAspect Ratio: 16:9\nCrop: " + precise
                                                          + "\nSubtitles: No (classic)\nBlur Background: No\n"
                                                            "Watermark: None\nOutput Directory: %1\n\nStart export?";
    }

    void confirmationSummary()
    {
        QFETCH(QString, video);
        QFETCH(int, ratioIndex);
        QFETCH(bool, effects);
        QFETCH(bool, trimmed);
        QFETCH(QString, expected);
        MainWindow window;
        MainWindowTestAccess access(window);
        QList<MessageBoxRequest> boxes;
        FolderOpener opener;
        access.answerBoxes(&boxes);
        window.setSessionControl({[] { return true; }, [] { return QStringLiteral("token"); }});
        loadProject(window, video, {makeClip(QStringLiteral("Plain clip"), 1.0, 4.0)});
        // The trim to 1.0–3.5 shortens the 3-second clip to 2.5 s, which the duration check at the
        // end relies on.
        if (trimmed)
            emit access.preview()->clipTrimCommitted(1.0, 3.5);
        ExportSettingsPanel *panel = access.exportPanel();
        panel->findChild<WheelGuardComboBox *>()->setCurrentIndex(ratioIndex);
        // Unchecks every checkbox on the panel, which turns off subtitles, watermark and blur
        // together, as the expected summary shows.
        if (!effects) {
            const QList<QCheckBox *> checks = panel->findChildren<QCheckBox *>();
            for (QCheckBox *check : checks)
                check->setChecked(false);
        }
        tick(access, {0});
        // Capture starts before the click so the logged ffmpeg command line is seen.
        tovaly::test::LogLines log;
        panel->findChild<QPushButton *>(QStringLiteral("primaryBtn"))->click();
        QVERIFY(!boxes.isEmpty());
        QCOMPARE(boxes.first().title, QStringLiteral("Confirm Export"));
        QCOMPARE(boxes.first().icon, QMessageBox::Question);
        QCOMPARE(boxes.first().text, expected.arg(m_out->path()));
        // The second box is the result; real ffmpeg may take up to a minute.
        QTRY_COMPARE_WITH_TIMEOUT(boxes.size(), 2, 60000);
        QCOMPARE(boxes.last().title, QStringLiteral("Export Complete"));
        const bool fastCopy = expected.contains(QStringLiteral("Fast crop"));
        // The fast crop is recognised from the summary, and the logged command must contain " -c
        // copy " exactly in that case.
        QCOMPARE(log.contains(QStringLiteral(" -c copy ")), fastCopy);
        const QStringList files = mp4Files(m_out->path());
        QCOMPARE(files.size(), 1);
        const tovaly::test::MediaFacts facts = tovaly::test::probeMedia(m_out->filePath(files.first()));
        // The fast copy keeps the source width, 320 for this fixture, while re-encoding gives 1080
        // wide for 9:16 and 1920 wide for 16:9.
        QCOMPARE(facts.width, fastCopy ? 320 : (ratioIndex == 0 ? 1080 : 1920));
        if (trimmed)
            QVERIFY2(qAbs(facts.formatDuration - 2.5) < 0.2, qPrintable(QString::number(facts.formatDuration)));
    }

    void twoRealClipsExported_data()
    {
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("overlayTitle");
        QTest::newRow("English") << "en" << "Export Complete" << "All 2 clip(s) exported successfully!\n\nSaved to: %1"
                                 << "Exporting Clips";
        QTest::newRow("Chinese") << "zh" << "导出完成" << "全部 2 个片段导出成功！\n\n保存位置: %1" << "正在导出片段";
    }

    void twoRealClipsExported()
    {
        QFETCH(QString, language);
        QFETCH(QString, title);
        QFETCH(QString, text);
        QFETCH(QString, overlayTitle);
        // The language is switched before the window exists, so every label is built in it.
        useLanguage(language);
        MainWindow window;
        MainWindowTestAccess access(window);
        QList<MessageBoxRequest> boxes;
        FolderOpener opener;
        access.answerBoxes(&boxes);
        window.setSessionControl({[] { return true; }, [] { return QStringLiteral("token"); }});
        // Shown so visibility checks and the preview's frame rendering work on a real, exposed
        // window.
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        // A source and titles with spaces, Chinese and an apostrophe.
        loadProject(window, QStringLiteral("it's 测试 video.mp4"),
                    {makeClip(QStringLiteral("it's the 第一 part"), 0.0, 1.0),
                     makeClip(QStringLiteral("second: \"quoted\" 片段"), 1.0, 2.0)});
        // The awkward name previews too.
        auto *render = access.preview()->findChild<PreviewRenderWidget *>();
        // Waits up to 15 s for a decoded preview frame from the file whose name has spaces, an
        // apostrophe and Chinese.
        QTRY_VERIFY_WITH_TIMEOUT(!render->frame().isNull(), 15000);
        tick(access, {0, 1});
        tovaly::test::LogLines log;
        QSignalSpy started(access.exportService(), &VideoExportService::clipExportStarted);
        access.exportPanel()->findChild<QPushButton *>(QStringLiteral("primaryBtn"))->click();
        // The confirmation is answered inside click(), so the busy state can be checked straight
        // away.
        QVERIFY(window.busyOverlay()->isVisible());
        QVERIFY(access.headerProgress()->isVisible());
        // During a batch the header bar runs from 0 to 100; at idle its maximum is 0.
        QCOMPARE(access.headerProgress()->maximum(), 100); // the batch's percentage
        QVERIFY(!access.generateButton()->isEnabled());
        QVERIFY(window.busyOverlay()->findChildren<QLabel *>().size() > 0);
        bool overlayTitled = false;
        for (QLabel *label : window.busyOverlay()->findChildren<QLabel *>())
            overlayTitled = overlayTitled || label->text() == overlayTitle;
        QVERIFY(overlayTitled);

        QTRY_COMPARE_WITH_TIMEOUT(boxes.size(), 2, 90000);
        QCOMPARE(started.count(), 2);
        QCOMPARE(boxes.last().title, title);
        QCOMPARE(boxes.last().icon, QMessageBox::Information);
        QCOMPARE(boxes.last().text, text.arg(m_out->path()));
        // The folder is opened exactly once, after the batch.
        QCOMPARE(opener.opened, QList<QUrl>{QUrl::fromLocalFile(m_out->path())});
        const QStringList files = mp4Files(m_out->path());
        // Names have a two-digit order number and the title, with spaces, quotes and the colon
        // turned into underscores; the apostrophe and Chinese are kept, and the ratio suffix is
        // added. So second: "quoted" 片段 becomes 02_second___quoted__片段_9x16.
        QCOMPARE(files, (QStringList{"01_it's_the_第一_part_9x16.mp4", "02_second___quoted__片段_9x16.mp4"}));
        for (const QString &file : files) {
            const tovaly::test::MediaFacts facts = tovaly::test::probeMedia(m_out->filePath(file));
            QCOMPARE(QSize(facts.width, facts.height), QSize(1080, 1920));
        }
        // Everything back to idle; the header bar is the busy animation again.
        QVERIFY(!window.busyOverlay()->isVisible());
        QVERIFY(!access.headerProgress()->isVisible());
        QCOMPARE(access.headerProgress()->maximum(), 0);
        QVERIFY(access.generateButton()->isEnabled());
        QCOMPARE(window.project()->stage(), ProjectContext::Stage::Completed);
        // Both files passed their check: each card shows the mark.
        for (const int index : {0, 1}) {
            QVERIFY(access.clipList()->cards().at(index)->findChild<QLabel *>(QStringLiteral("exportVerifiedMark"))
                        ->isVisibleTo(window.centralWidget()));
        }
        // Keeps the last line with the event prefix and parses the JSON after it; an empty payload
        // parses to an empty object, which fails the comparison.
        const QString prefix = QStringLiteral("[EVENT] export_batch_success ");
        QString payload;
        for (const QString &line : log.lines()) {
            if (line.startsWith(prefix))
                payload = line.mid(prefix.size());
        }
        QCOMPARE(QJsonDocument::fromJson(payload.toUtf8()).object(), (QJsonObject{{"success", 2}, {"fail", 0}}));
    }

    // folder "under-a-file" puts the export path below a regular file. ffmpeg chooses the guarded
    // script, the real program, a path that does not exist, or a program that writes the wrong
    // file. icon is stored as an int so the column has a plain type. opened says whether the
    // folder is opened afterwards.
    void failuresByKind_data()
    {
        QTest::addColumn<QStringList>("clipTitles");
        QTest::addColumn<QString>("folder");
        QTest::addColumn<QString>("ffmpeg");
        QTest::addColumn<int>("icon");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("opened");
        const QString folderReason = QStringLiteral(
            "The export folder is not writable. This is a folder permission problem, not a program fault.\n"
            "Choose another folder in Settings → Export Folder, or turn off the folder's read-only setting.");
        // The guarded script fails only the clip whose output name contains "denied", so two of
        // three succeed, the folder is still opened, and the text names the folder permission
        // cause.
        QTest::newRow("two done, one refused by the folder")
            << QStringList{"first", "denied here", "third"} << "" << "guarded" << int(QMessageBox::Warning)
            << "Export Partially Complete"
            << "Export finished: 2 succeeded, 1 failed\n\n" + folderReason + "\n\nSaved to: %1" << true;
        QTest::newRow("folder not writable")
            << QStringList{"first"} << "under-a-file" << "real" << int(QMessageBox::Critical) << "Export Failed"
            << "All 1 clip(s) failed to export.\n\n" + folderReason + "\n\nCurrent folder: %1" << false;
        QTest::newRow("no ffmpeg")
            << QStringList{"first", "second"} << "" << "missing" << int(QMessageBox::Critical) << "Export Failed"
            << "All 2 clip(s) failed to export.\n\nFFmpeg could not be started. This is a program component "
               "problem, not a folder permission problem.\nMake sure the bundled ffmpeg is available, and review "
               "the debug log.\n\nCurrent folder: %1"
            << false;
        QTest::newRow("written but failed its check")
            << QStringList{"first"} << "" << "copy audio" << int(QMessageBox::Critical) << "Export Failed"
            << "All 1 clip(s) failed to export.\n\nAn exported file did not pass its check and was removed. This is "
               "a processing problem, not a folder permission problem.\nClip 1: The file has no video picture\n\n"
               "Current folder: %1"
            << false;
    }

    void failuresByKind()
    {
        QFETCH(QStringList, clipTitles);
        QFETCH(QString, folder);
        QFETCH(QString, ffmpeg);
        QFETCH(int, icon);
        QFETCH(QString, title);
        QFETCH(QString, text);
        QFETCH(bool, opened);
        QString outDir = m_out->path();
        // A folder below a regular file can never be created, so the one clip fails as a folder
        // problem and the text names this path.
        if (folder == QLatin1String("under-a-file")) {
            const QString file = tovaly::test::writeFile(m_out->filePath(QStringLiteral("a-file")), "x");
            outDir = file + QStringLiteral("/clips");
            AppSettings::setExportDirectory(outDir);
        }
        std::unique_ptr<GuardedFfmpeg> guarded;
        if (ffmpeg == QLatin1String("guarded"))
            guarded = std::make_unique<GuardedFfmpeg>();
        else if (ffmpeg == QLatin1String("missing"))
            AppSettings::setFfmpegExecutable(QStringLiteral("/nonexistent/ffmpeg"));
        // Exits 0 after writing a file that is not the clip (here: sound only).
        const bool copies = ffmpeg == QLatin1String("copy audio");
        if (copies) {
            AppSettings::setFfmpegExecutable(tovaly::test::fakeProgram(QStringLiteral("fake-copy-file")));
            qputenv("TOVALY_FAKE_COPY_FROM", fixturePath(QStringLiteral("audio_only.mp4")).toUtf8());
        }

        MainWindow window;
        MainWindowTestAccess access(window);
        QList<MessageBoxRequest> boxes;
        FolderOpener opener;
        access.answerBoxes(&boxes);
        window.setSessionControl({[] { return true; }, [] { return QStringLiteral("token"); }});
        QList<ClipInfo> clips;
        QList<int> indices;
        // Clips last 1 s and start 1.5 s apart: 0–1, 1.5–2.5 and 3–4.
        for (int i = 0; i < clipTitles.size(); ++i) {
            clips << makeClip(clipTitles.at(i), i * 1.5, i * 1.5 + 1.0);
            indices << i;
        }
        loadProject(window, QStringLiteral("sample_16x9.mp4"), clips);
        tick(access, indices);
        access.exportPanel()->findChild<QPushButton *>(QStringLiteral("primaryBtn"))->click();
        // The two boxes are the confirmation and the result, waited for up to 90 s.
        QTRY_COMPARE_WITH_TIMEOUT(boxes.size(), 2, 90000);
        QCOMPARE(int(boxes.last().icon), icon);
        QCOMPARE(boxes.last().title, title);
        QCOMPARE(boxes.last().text, text.arg(outDir));
        QCOMPARE(opener.opened.size(), opened ? 1 : 0);
        QVERIFY(!window.busyOverlay()->isVisible());
        QVERIFY(!access.exportService()->isRunning());
        // Cleared before the checks below, since a failing check ends the test early.
        if (copies) {
            qunsetenv("TOVALY_FAKE_COPY_FROM");
            // The written file failed its check and was removed, so no mp4 is left and the card
            // shows no verified mark.
            QVERIFY(mp4Files(outDir).isEmpty());
            QVERIFY(!access.clipList()->cards().at(0)->findChild<QLabel *>(QStringLiteral("exportVerifiedMark"))
                         ->isVisibleTo(window.centralWidget()));
        }
    }

    // The import's probe knows a silent video: generating says why it cannot start, before it
    // asks for a sign-in or starts anything, and the drop area's report already names it.
    void silentVideoIsExplainedBeforeGenerating()
    {
        MainWindow window;
        MainWindowTestAccess access(window);
        QList<MessageBoxRequest> boxes;
        access.answerBoxes(&boxes);
        // Starts a real import of a video without sound; the wait allows up to 30 s for the stage
        // to leave Importing.
        window.onFileSelected(fixturePath(QStringLiteral("tenbit_hdr_silent.mp4")));
        QTRY_VERIFY_WITH_TIMEOUT(window.project()->stage() != ProjectContext::Stage::Importing, 30000);
        QVERIFY(access.dropArea()->sourceReportText().contains(QStringLiteral("No audio track")));
        // Boxes raised during import are dropped, so only those from generating are compared.
        boxes.clear();
        QVERIFY(access.generateButton()->isEnabled());
        access.generateButton()->click();
        QCOMPARE(titles(boxes), QStringList{QStringLiteral("Cannot Generate Clips")});
        QCOMPARE(boxes.first().text,
                 QStringLiteral("This video has no audio track, so its speech cannot be transcribed and no clips can "
                                "be recommended.\nImport a video with sound."));
        // Still Idle: generating started nothing.
        QCOMPARE(window.project()->stage(), ProjectContext::Stage::Idle);
    }

    void cancelledBatchSaysSo_data()
    {
        QTest::addColumn<QStringList>("clipTitles");
        QTest::addColumn<int>("completed");
        // A title containing "hang" makes the script write a partial file and sleep; completed
        // counts the clips finished before it.
        QTest::newRow("in the first clip") << QStringList{"hang first", "second"} << 0;
        QTest::newRow("after one clip") << QStringList{"first", "hang second"} << 1;
    }

    void cancelledBatchSaysSo()
    {
        QFETCH(QStringList, clipTitles);
        QFETCH(int, completed);
        GuardedFfmpeg guarded;
        MainWindow window;
        MainWindowTestAccess access(window);
        QList<MessageBoxRequest> boxes;
        FolderOpener opener;
        access.answerBoxes(&boxes); // Yes to everything
        window.setSessionControl({[] { return true; }, [] { return QStringLiteral("token"); }});
        loadProject(window, QStringLiteral("sample_16x9.mp4"),
                    {makeClip(clipTitles.at(0), 0.5, 1.5), makeClip(clipTitles.at(1), 2.0, 3.0)});
        tick(access, {0, 1});
        tovaly::test::LogLines log;
        QSignalSpy started(access.exportService(), &VideoExportService::clipExportStarted);
        access.exportPanel()->findChild<QPushButton *>(QStringLiteral("primaryBtn"))->click();
        // Waits until the hanging clip has started (completed + 1 starts) and its partial file
        // exists.
        QTRY_COMPARE_WITH_TIMEOUT(started.count(), completed + 1, 60000);
        QTRY_COMPARE_WITH_TIMEOUT(mp4Files(m_out->path()).size(), completed + 1, 10000); // the partial one

        // Pressing export again during the batch only raises the in-progress notice.
        access.exportPanel()->findChild<QPushButton *>(QStringLiteral("primaryBtn"))->click();
        QCOMPARE(boxes.last().text, QStringLiteral("An export task is already in progress. Please wait."));
        // The overlay's cancel: asked once although export was pressed twice.
        emit window.busyOverlay()->cancelRequested();
        QCOMPARE(::titles(boxes), (QStringList{"Confirm Export", "Notice", "Cancel Export", "Notice"}));
        QCOMPARE(boxes.at(2).text, QStringLiteral("Are you sure you want to cancel the current export? "
                                                  "Completed files will not be deleted."));
        QCOMPARE(boxes.last().icon, QMessageBox::Information);
        QCOMPARE(boxes.last().text, QStringLiteral("Export cancelled"));
        QVERIFY(!log.contains(QStringLiteral("export_batch_success")));
        QVERIFY(!access.exportService()->isRunning());
        QVERIFY(!window.busyOverlay()->isVisible());
        QCOMPARE(access.headerProgress()->maximum(), 0);
        // The hanging clip's partial file is deleted, while files that were finished are kept.
        QCOMPARE(mp4Files(m_out->path()).size(), completed); // the partial file is gone
        // The folder is opened only when at least one clip was finished.
        QCOMPARE(opener.opened.size(), completed > 0 ? 1 : 0);
    }

    void decliningTheCancelRestoresTheOverlay()
    {
        GuardedFfmpeg guarded;
        MainWindow window;
        MainWindowTestAccess access(window);
        QList<MessageBoxRequest> boxes;
        // Index 1 declines the cancel question; every other box gets index 0.
        access.answerBoxes(&boxes, [](const MessageBoxRequest &box) {
            return box.title == QLatin1String("Cancel Export") ? 1 : 0;
        });
        window.setSessionControl({[] { return true; }, [] { return QStringLiteral("token"); }});
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        loadProject(window, QStringLiteral("sample_16x9.mp4"), {makeClip(QStringLiteral("hang on"), 0.5, 1.5)});
        tick(access, {0});
        access.exportPanel()->findChild<QPushButton *>(QStringLiteral("primaryBtn"))->click();
        // The hanging clip's partial file shows the batch is under way.
        QTRY_VERIFY_WITH_TIMEOUT(!mp4Files(m_out->path()).isEmpty(), 10000);
        emit access.exportPanel()->cancelRequested();
        QCOMPARE(boxes.last().title, QStringLiteral("Cancel Export"));
        QVERIFY(window.busyOverlay()->isVisible());
        QVERIFY(access.exportService()->isRunning());
        QStringList details;
        for (QLabel *label : window.busyOverlay()->findChildren<QLabel *>())
            details << label->text();
        QVERIFY2(details.contains(QStringLiteral("Exporting Clips")), qPrintable(details.join('|')));
        // After the declined question the overlay shows the batch title again and not this clip's
        // per-clip detail line.
        QVERIFY2(!details.contains(QStringLiteral("Exporting 1/1 — hang on")), qPrintable(details.join('|')));
        // Stops the sleeping clip so no export is running when the window is destroyed.
        access.exportService()->cancelExport();
    }

    void batchEndsWhileTheCancelQuestionIsOpen_data()
    {
        QTest::addColumn<int>("answer");
        QTest::newRow("No") << 1;
        QTest::newRow("Yes") << 0;
    }

    void batchEndsWhileTheCancelQuestionIsOpen()
    {
        QFETCH(int, answer);
        MainWindow window;
        MainWindowTestAccess access(window);
        QList<MessageBoxRequest> boxes;
        FolderOpener opener;
        VideoExportService *service = access.exportService();
        // The callback holds the question open with qWait, which keeps events running, until the
        // service stops or 60 s pass; the batch therefore finishes before either answer is given.
        access.answerBoxes(&boxes, [service, answer](const MessageBoxRequest &box) {
            if (box.title != QLatin1String("Cancel Export"))
                return 0;
            // The person reads the question while the last clip finishes.
            QDeadlineTimer deadline(60000);
            while (service->isRunning() && !deadline.hasExpired())
                QTest::qWait(20);
            return answer;
        });
        window.setSessionControl({[] { return true; }, [] { return QStringLiteral("token"); }});
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        loadProject(window, QStringLiteral("sample_16x9.mp4"), {makeClip(QStringLiteral("short"), 0.5, 1.5)});
        tick(access, {0});
        access.exportPanel()->findChild<QPushButton *>(QStringLiteral("primaryBtn"))->click();
        // Running immediately after the click, because the confirmation is answered inside it.
        QVERIFY(service->isRunning());
        emit access.exportPanel()->cancelRequested();
        // Whichever answer comes late, the result is Export Complete: an answer to a batch that
        // has already ended changes nothing.
        QCOMPARE(::titles(boxes), (QStringList{"Confirm Export", "Cancel Export", "Export Complete"}));
        QVERIFY(!window.busyOverlay()->isVisible());
        QVERIFY(!access.exportPanel()->findChild<QProgressBar *>()->isVisibleTo(&window));
        QCOMPARE(opener.opened.size(), 1);
        QCOMPARE(mp4Files(m_out->path()).size(), 1);
        // Nothing is left stuck: a new export can start.
        access.exportPanel()->findChild<QPushButton *>(QStringLiteral("primaryBtn"))->click();
        QCOMPARE(boxes.at(3).title, QStringLiteral("Confirm Export"));
        QTRY_COMPARE_WITH_TIMEOUT(boxes.size(), 5, 60000);
        QCOMPARE(mp4Files(m_out->path()).size(), 2);
    }

    void closingDuringAnExport_data()
    {
        QTest::addColumn<bool>("quit");
        QTest::newRow("No keeps exporting") << false;
        QTest::newRow("Yes stops it") << true;
    }

    void closingDuringAnExport()
    {
        QFETCH(bool, quit);
        GuardedFfmpeg guarded;
        // Clears the saved geometry so the check after quitting shows the layout was written
        // again.
        AppSettings::setMainWindowGeometry(QByteArray());
        MainWindow window;
        MainWindowTestAccess access(window);
        QList<MessageBoxRequest> boxes;
        FolderOpener opener;
        access.answerBoxes(&boxes);
        int asked = 0;
        // The quit question is answered with quit, and asked counts how often it was shown.
        access.answerQuitWith(quit, &asked);
        window.setSessionControl({[] { return true; }, [] { return QStringLiteral("token"); }});
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        loadProject(window, QStringLiteral("sample_16x9.mp4"),
                    {makeClip(QStringLiteral("done"), 0.5, 1.5), makeClip(QStringLiteral("hang"), 2.0, 3.0)});
        tick(access, {0, 1});
        QSignalSpy started(access.exportService(), &VideoExportService::clipExportStarted);
        access.exportPanel()->findChild<QPushButton *>(QStringLiteral("primaryBtn"))->click();
        // Both clips have started and both files exist: the finished one and the hanging one's
        // partial file.
        QTRY_COMPARE_WITH_TIMEOUT(started.count(), 2, 60000);
        QTRY_COMPARE_WITH_TIMEOUT(mp4Files(m_out->path()).size(), 2, 10000);

        window.close();
        QCOMPARE(asked, 1);
        // Answering No keeps the window visible and the export running; answering Yes closes the
        // window and stops the export.
        QCOMPARE(window.isVisible(), !quit);
        QCOMPARE(access.exportService()->isRunning(), !quit);
        QCOMPARE(::titles(boxes), QStringList{"Confirm Export"}); // no result box
        if (quit) {
            // Only the finished file remains, because the partial one is removed.
            QCOMPARE(mp4Files(m_out->path()), QStringList{"01_done_9x16.mp4"});
            QVERIFY(!AppSettings::mainWindowGeometry().isEmpty()); // layout saved
            QVERIFY(!window.isClosingDuringExport());
            QVERIFY(opener.opened.isEmpty());
        } else {
            // For the No row the export is stopped here, before the window is destroyed.
            access.exportService()->cancelExport();
        }
    }

    // The mark "exported; the file passed its check" belongs to the exported range: a trim or a
    // reset to the recommendation takes it away; committing the same range again does not.
    void verifiedMarkFollowsTheRange()
    {
        MainWindow window;
        MainWindowTestAccess access(window);
        QList<MessageBoxRequest> boxes;
        access.answerBoxes(&boxes);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        loadProject(window, QStringLiteral("sample_16x9.mp4"),
                    {makeClip(QStringLiteral("one"), 0.5, 4.5), makeClip(QStringLiteral("two"), 1.0, 5.0)});
        window.onClipSelected(1);
        // Whether card index shows its verified mark inside the central widget.
        const auto mark = [&access, &window](int index) {
            return access.clipList()->cards().at(index)->findChild<QLabel *>(QStringLiteral("exportVerifiedMark"))
                ->isVisibleTo(window.centralWidget());
        };
        // Emits the service's clipVerified signal with a passed check for the given clip, as the
        // end of a real export would.
        const auto verify = [&access](int index) { emit access.exportService()->clipVerified(index, true, QString()); };
        // Cards put into a shown list appear on the next turn of the event loop.
        for (ClipCardWidget *card : access.clipList()->cards())
            QTRY_VERIFY(card->isVisibleTo(window.centralWidget()));

        // Trimmed, exported and checked; then put back to the recommendation.
        emit access.preview()->clipTrimCommitted(1.5, 4.0);
        verify(1);
        QVERIFY(mark(1));
        emit access.preview()->clipTrimResetRequested();
        QCOMPARE(window.project()->clips.at(1).endTime, 5.0);
        QVERIFY(!window.project()->clips.at(1).exportVerified);
        QVERIFY(!mark(1));

        // Exported at the recommendation; a commit of the same range leaves the file as it is,
        // a trim does not.
        verify(1);
        QVERIFY(mark(1));
        // 1.0–5.0 is the clip's current range, so the file still matches and the mark stays.
        emit access.preview()->clipTrimCommitted(1.0, 5.0);
        QVERIFY(window.project()->clips.at(1).exportVerified);
        QVERIFY(mark(1));
        emit access.preview()->clipTrimCommitted(1.0, 4.9);
        QVERIFY(!window.project()->clips.at(1).exportVerified);
        QVERIFY(!mark(1));
        // The other card keeps what it had.
        verify(0);
        // The reset applies to the selected clip, index 1, so card 0's mark is untouched.
        emit access.preview()->clipTrimResetRequested();
        QVERIFY(mark(0));
        QVERIFY(boxes.isEmpty());
    }

    // expected is the batch figure ((current - 1) * 100 + clipPercent) / total in integer
    // division. Second of two at 58 gives (100 + 58) / 2 = 79, and third of three at 99 gives 299
    // / 3 = 99.
    void oneProgressFigure_data()
    {
        QTest::addColumn<int>("current");
        QTest::addColumn<int>("total");
        QTest::addColumn<int>("clipPercent");
        QTest::addColumn<int>("expected");
        QTest::newRow("one clip at 42") << 1 << 1 << 42 << 42;
        QTest::newRow("second of two at 58") << 2 << 2 << 58 << 79;
        QTest::newRow("first of three at 0") << 1 << 3 << 0 << 0;
        QTest::newRow("third of three at 99") << 3 << 3 << 99 << 99;
    }

    // During an export the header bar, the overlay and the export panel show the same figure for
    // the batch, whichever of them the person looks at.
    void oneProgressFigure()
    {
        QFETCH(int, current);
        QFETCH(int, total);
        QFETCH(int, clipPercent);
        QFETCH(int, expected);
        MainWindow window;
        MainWindowTestAccess access(window);
        // An export control reporting an export in progress, with no ffmpeg started; the signals
        // below are emitted by hand.
        window.setExportControl({[] { return true; }, [] {}});
        loadProject(window, QStringLiteral("sample_16x9.mp4"), {makeClip(QStringLiteral("one"), 0.5, 4.5)});
        // Shows the overlay by hand, because no real export starts it here.
        window.busyOverlay()->showBusy(QStringLiteral("Exporting Clips"), QString(), true);
        QProgressBar *header = access.headerProgress();
        QProgressBar *overlay = window.busyOverlay()->findChild<QProgressBar *>();
        QProgressBar *panel = access.exportPanel()->findChild<QProgressBar *>();
        // A bar's value as a percentage of its range, or -1 when the maximum is 0, as for the busy
        // animation.
        const auto shown = [](const QProgressBar *bar) {
            return bar->maximum() > 0 ? (bar->value() - bar->minimum()) * 100 / (bar->maximum() - bar->minimum()) : -1;
        };

        emit access.exportService()->clipExportStarted(0, current, total);
        // Before any progress the figure is the share of clips already done: second of two starts
        // at 50.
        const int atStart = (current - 1) * 100 / total;
        QCOMPARE(shown(header), atStart);
        QCOMPARE(shown(overlay), atStart);
        QCOMPARE(shown(panel), atStart);

        emit access.exportService()->clipExportProgress(0, clipPercent);
        QCOMPARE(shown(header), expected);
        QCOMPARE(header->text(), QStringLiteral("%1%").arg(expected));
        QCOMPARE(shown(overlay), expected);
        QCOMPARE(shown(panel), expected);
        bool detail = false;
        for (QLabel *label : window.busyOverlay()->findChildren<QLabel *>())
            detail = detail || label->text() == QStringLiteral("Export progress %1%").arg(expected);
        QVERIFY(detail);
        // Hides the overlay again before the window is destroyed.
        window.busyOverlay()->dismiss();
    }

private:
    // Created anew in init for each test and set as the export directory.
    std::unique_ptr<QTemporaryDir> m_out;
};

QTEST_MAIN(TestMainWindowExport)
#include "tst_mainwindow_export.moc"
