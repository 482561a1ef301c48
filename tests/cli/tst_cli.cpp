/*
 * Runs the built command-line program as a child process and checks what it does from the outside:
 * exit codes, standard error, the report.json it writes, the exported media and the project file
 * the window would load. runTovaly builds each child's environment from this process's
 * environment, so anything set with qputenv or written through AppSettings before the call reaches
 * the child. The LocalService is started once and receives per-row faults that are cleared after
 * each run. init() restores the tool settings before every row, because some rows point ffmpeg
 * elsewhere. A run that times out or crashes comes back with exit code -1.
 */
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <unistd.h>

#include "LocalService.h"
#include "MediaProbe.h"
#include "TestSupport.h"
#include "app/ProjectContext.h"
#include "app/ProjectStore.h"
#include "ToolDirectory.h"
#include "app/AppSettings.h"
#include "media/FaceTracker.h"

// The real tovaly program against the stand-ins: the whole road of the speech fixture through a
// path with blanks and Chinese characters, the skip of a second run, every exit code, and Ctrl-C
// during an export. Sign-in is the loopback sign-in, its consent page followed by the same helper
// the offline wrapper uses in place of a browser.
namespace {

// What one child run left behind; exitCode keeps -1 when the child timed out or did not exit
// normally, and out/err then stay empty.
struct Result
{
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
};

QString program()
{
    // Path to the built program, fixed at compile time from the build directory.
    return QStringLiteral(TOVALY_BINARY_DIR "/src/cli/tovaly");
}

// Environment for each child: a copy of this process's environment at call time, so values
// exported by the service or set with qputenv before the call are inherited.
QProcessEnvironment childEnvironment(bool signIn)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // BROWSER names the consent-following script, so a loopback sign-in completes without a person
    // at a browser.
    environment.insert(QStringLiteral("BROWSER"), QStringLiteral(TOVALY_SOURCE_DIR "/scripts/follow-consent.sh"));
    // With signIn false the variable is removed rather than left as inherited, so a value from the
    // outer shell cannot turn automatic sign-in back on.
    if (signIn)
        environment.insert(QStringLiteral("TOVALY_CLI_SIGN_IN"), QStringLiteral("auto"));
    else
        environment.remove(QStringLiteral("TOVALY_CLI_SIGN_IN"));
    return environment;
}

// The default timeout of 300000 ms is five minutes per run; export and transcription of the
// fixtures run inside it.
Result runTovaly(const QStringList &arguments, bool signIn = true, int timeoutMs = 300000)
{
    // The child reads the settings file the test wrote.
    AppSettings::sync();
    QProcess process;
    process.setProcessEnvironment(childEnvironment(signIn));
    process.start(program(), arguments);
    Result result;
    // On timeout the child is killed and waited for, so no process outlives the test, and the
    // empty Result with -1 makes the caller's exit-code check fail.
    if (!process.waitForFinished(timeoutMs)) {
        process.kill();
        process.waitForFinished();
        return result;
    }
    // A crash or kill counts as -1, so only a real exit(n) can match an expected code.
    result.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    result.out = process.readAllStandardOutput();
    result.err = process.readAllStandardError();
    return result;
}

// A transcript as "transcribe -o T.json" writes it, so a row can skip the recogniser.
QString transcriptFile()
{
    // Lives in the test's home directory and is written once by initTestCase, so every row that
    // passes --transcript finds it.
    return tovaly::test::homeDirectory() + QStringLiteral("/transcript.json");
}

QJsonObject readJson(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QJsonDocument::fromJson(file.readAll()).object();
}

} // namespace

class TestCli : public QObject
{
    Q_OBJECT

private slots:
    // Runs once before all rows: the home is isolated, then the service starts, then its
    // environment is exported, then settings and the transcript are written, in that order.
    void initTestCase()
    {
        tovaly::test::isolateHome();
        // If the service cannot start, the whole test case stops here with the service's own error
        // text.
        QVERIFY2(m_service.start(), qPrintable(m_service.errorString()));
        // childEnvironment copies this process's environment, so whatever the service exports here
        // reaches every child started later.
        m_service.exportEnvironment();
        useRealTools();
        // Two English segments, 1.0 to 4.5 s and 5.5 to 9.0 s, enough for the analysis step to
        // propose a clip without running the recogniser.
        const QJsonObject transcript{
            {QStringLiteral("language"), QStringLiteral("en")},
            {QStringLiteral("segments"),
             QJsonArray{QJsonObject{{QStringLiteral("start"), 1.0}, {QStringLiteral("end"), 4.5},
                                    {QStringLiteral("text"), QStringLiteral("Welcome to the show.")}},
                        QJsonObject{{QStringLiteral("start"), 5.5}, {QStringLiteral("end"), 9.0},
                                    {QStringLiteral("text"), QStringLiteral("Today we talk about clips.")}}}}};
        tovaly::test::writeFile(transcriptFile(), QJsonDocument(transcript).toJson());
    }

    // Runs before every test function and every data row, undoing a row that pointed ffmpeg at a
    // directory that does not hold it.
    void init() { useRealTools(); }

    // Runs the full pipeline on a copy of the speech fixture, then runs again with the same
    // arguments to check that finished work is reported as skipped.
    void wholeRoadThroughSpacesAndChineseThenSkip()
    {
        QTemporaryDir work;
        // The folder name, the input name and the output folder all contain CJK characters and a
        // blank, so quoting and encoding are exercised in every path the program handles.
        const QString folder = work.filePath(QStringLiteral("我的 视频"));
        QVERIFY(QDir().mkpath(folder));
        const QString input = QDir(folder).filePath(QStringLiteral("演讲 talk.mp4"));
        QVERIFY(QFile::copy(tovaly::test::fixturePath(QStringLiteral("speech.mp4")), input));
        const QString out = work.filePath(QStringLiteral("片段 out"));
        // Asks for at most 2 clips of 5 to 15 seconds each in 9:16.
        const QStringList arguments{QStringLiteral("run"), input, QStringLiteral("--out"), out,
                                    QStringLiteral("--ratio"), QStringLiteral("9:16"), QStringLiteral("--count"),
                                    QStringLiteral("2"), QStringLiteral("--min"), QStringLiteral("5"),
                                    QStringLiteral("--max"), QStringLiteral("15")};

        const Result first = runTovaly(arguments);
        QVERIFY2(first.exitCode == 0, first.err.constData());
        // Not a terminal: plain percentage lines.
        QVERIFY2(first.err.contains("%\n"), first.err.constData());
        // The report sits in the --out folder and holds one entry per input under "inputs".
        const QJsonObject report = readJson(QDir(out).filePath(QStringLiteral("report.json")));
        const QJsonArray inputs = report.value(QStringLiteral("inputs")).toArray();
        QCOMPARE(inputs.size(), 1);
        const QJsonObject entry = inputs.first().toObject();
        QCOMPARE(entry.value(QStringLiteral("status")).toString(), QStringLiteral("done"));
        QCOMPARE(entry.value(QStringLiteral("input")).toString(), input);
        QVERIFY(!entry.value(QStringLiteral("clips")).toArray().isEmpty());
        const QJsonArray files = entry.value(QStringLiteral("files")).toArray();
        QVERIFY(!files.isEmpty());
        // At least one and at most the 2 clips asked for with --count.
        QVERIFY(files.size() <= 2);
        for (const QJsonValue &value : files) {
            const QJsonObject file = value.toObject();
            QCOMPARE(file.value(QStringLiteral("check")).toString(), QStringLiteral("passed"));
            const tovaly::test::MediaFacts facts = tovaly::test::probeMedia(file.value(QStringLiteral("path")).toString());
            QVERIFY(facts.valid);
            // A 9:16 export is expected at 1080x1920.
            QCOMPARE(facts.width, 1080);
            QCOMPARE(facts.height, 1920);
        }
        QVERIFY(entry.value(QStringLiteral("times")).toObject().contains(QStringLiteral("export_ms")));
        // The window opens what the batch did.
        ProjectContext project;
        QString error;
        // Loads the project path named in the report with the same store the window uses; the
        // message on failure is the store's error text.
        QVERIFY2(ProjectStore::load(entry.value(QStringLiteral("project")).toString(), &project, &error),
                 qPrintable(error));
        QCOMPARE(project.videoPath, input);
        QVERIFY(!project.transcript.isEmpty());
        // The project holds exactly as many clips as the report lists.
        QCOMPARE(project.clips.size(), entry.value(QStringLiteral("clips")).toArray().size());
        QVERIFY(project.clips.first().exportVerified);
        QCOMPARE(project.exportChoices.aspectRatio, QStringLiteral("9:16"));

        // Same arguments, same output folder: the second run must succeed and mark the input
        // skipped.
        const Result second = runTovaly(arguments);
        QVERIFY2(second.exitCode == 0, second.err.constData());
        const QJsonObject again = readJson(QDir(out).filePath(QStringLiteral("report.json")))
                                      .value(QStringLiteral("inputs")).toArray().first().toObject();
        QVERIFY(again.value(QStringLiteral("skipped")).toBool());
        // The file list, paths and check results alike, must equal the first run's, so nothing was
        // exported again under new names.
        QCOMPARE(again.value(QStringLiteral("files")).toArray(), files);
    }

    // Each row gives a setup keyword that exitCodes acts on, the arguments, whether automatic
    // sign-in is on, the exit code expected and a substring its error line must hold.
    void exitCodes_data()
    {
        QTest::addColumn<QString>("setup");
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<bool>("signIn");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("reason");

        const QString speech = tovaly::test::fixturePath(QStringLiteral("speech.mp4"));
        const QString sample = tovaly::test::fixturePath(QStringLiteral("sample_16x9.mp4"));
        const QString notVideo = tovaly::test::fixturePath(QStringLiteral("empty.mp4"));
        // A path below a fixture file, used as if that file were a folder, so the output cannot be
        // created there.
        const QString blocked = tovaly::test::fixturePath(QStringLiteral("sample.mov")) + QStringLiteral("/out.json");
        // Each failure for its own reason: the row's line on standard error names it.
        QTest::newRow("0 probe") << "" << QStringList{"probe", sample} << false << 0 << QString();
        QTest::newRow("2 usage") << "" << QStringList{"export", sample} << false << 2
                                 << "Command export needs --start and --end";
        QTest::newRow("3 missing") << "" << QStringList{"probe", sample + ".gone.mp4"} << false << 3
                                   << "File not found";
        QTest::newRow("3 not a video") << "" << QStringList{"probe", notVideo} << false << 3 << "File is empty";
        // A text file with a video extension: 29 bytes repeated 40 times is 1160 bytes, so it
        // fails at reading rather than with the empty-file message that empty.mp4 gets.
        const QString notes = tovaly::test::writeFile(tovaly::test::homeDirectory() + QStringLiteral("/notes.mp4"),
                                                      QByteArray("just some notes, not a video\n").repeated(40));
        QTest::newRow("3 text named .mp4") << "" << QStringList{"probe", notes} << false << 3
                                           << "Cannot read the video: notes.mp4";
        // useRealTools clears the cloud API key, so asking for the cloud engine has nothing to
        // sign requests with.
        QTest::newRow("4 no recogniser") << "" << QStringList{"transcribe", speech, "--engine", "cloud"} << false
                                         << 4 << "Cloud transcription needs";
        QTest::newRow("4 no ffmpeg") << "no-ffmpeg" << QStringList{"probe", sample} << false << 4
                                     << "ffmpeg not found";
        // The setup signs out first and the run itself has sign-in off, so a command that needs
        // sign-in must stop with code 5.
        QTest::newRow("5 not signed in") << "signed-out" << QStringList{"clips", speech} << false << 5
                                         << "Sign-in required";
        // Sign-in is on and the transcript file skips the recogniser, so the 500 fault on the
        // analysis endpoint is the only cause of failure.
        QTest::newRow("5 analysis fails") << "analysis-fails"
                                          << QStringList{"clips", speech, "--transcript", transcriptFile()} << true
                                          << 5 << "Analysis failed";
        QTest::newRow("6 output") << "" << QStringList{"transcribe", speech, "-o", blocked} << false << 6
                                  << "Cannot write the file";
        // A fake ffmpeg copies a short fixture for a 5-second clip; the output goes to the temp
        // folder and must not be left there.
        QTest::newRow("7 check") << "short-ffmpeg"
                                 << QStringList{"export", sample, "--start", "0", "--end", "5", "-o",
                                                QDir::temp().filePath("tovaly-check.mp4")}
                                 << true << 7 << "failed its check";
    }

    void exitCodes()
    {
        QFETCH(QString, setup);
        QFETCH(QStringList, arguments);
        QFETCH(bool, signIn);
        QFETCH(int, exitCode);
        QFETCH(QString, reason);
        // Declared before the run and kept until the row ends, so links made into it stay valid
        // while the child runs.
        tovaly::test::ToolDirectory tools;
        if (setup == QLatin1String("no-ffmpeg")) {
            // Only a path inside the tool directory, with nothing linked there for this row, so
            // the program cannot find ffmpeg.
            AppSettings::setFfmpegExecutable(QDir(tools.path()).filePath(QStringLiteral("ffmpeg")));
        } else if (setup == QLatin1String("short-ffmpeg")) {
            // "Exports" a 2-second file for a 5-second clip: the check must refuse it.
            tools.link(QStringLiteral("ffmpeg"), tovaly::test::fakeProgram(QStringLiteral("fake-copy-file")));
            // The real ffprobe stays, so the check measures the copied file's true length and
            // finds it too short.
            tools.link(QStringLiteral("ffprobe"), tovaly::test::realFfprobe());
            tools.useForFfmpeg();
            // Set in this process before runTovaly, so the child and the fake program it starts
            // inherit it.
            qputenv("TOVALY_FAKE_COPY_FROM", tovaly::test::fixturePath(QStringLiteral("sample_4x3.mp4")).toUtf8());
        } else if (setup == QLatin1String("signed-out")) {
            // Uses the program's own logout, without automatic sign-in, and the logout itself must
            // succeed.
            QCOMPARE(runTovaly({QStringLiteral("logout")}, false).exitCode, 0);
        } else if (setup == QLatin1String("analysis-fails")) {
            QVERIFY(m_service.setFault(QStringLiteral("api/ai/analyze"),
                                       QJsonObject{{QStringLiteral("status"), 500}}));
        }
        const Result result = runTovaly(arguments, signIn);
        // Cleared right after the run and before any check, since a failing QVERIFY returns early
        // and would leave the variable and the fault for later rows.
        qunsetenv("TOVALY_FAKE_COPY_FROM");
        m_service.clearFaults();
        QVERIFY2(result.exitCode == exitCode, result.err.constData());
        if (exitCode != 0) {
            // One clear line, never a trace.
            QCOMPARE(result.err.count("tovaly: "), 1);
            QVERIFY2(QString::fromUtf8(result.err).contains(reason), result.err.constData());
        }
        // The failed check must also remove what was written at the -o path.
        if (setup == QLatin1String("short-ffmpeg"))
            QVERIFY(!QFile::exists(arguments.last()));
    }

    // -o naming the input, by any name, is refused before anything is written: the input stays.
    void exportNeverReplacesItsInput_data()
    {
        QTest::addColumn<QString>("output"); // beside the input "talk.mp4"
        QTest::newRow("the same name") << "talk.mp4";
        // Resolves to talk.mp4 only because the sub folder is created below; the path is not
        // textually equal to the input.
        QTest::newRow("another spelling") << "sub/../talk.mp4";
        QTest::newRow("a hard link to it") << "hard.mp4";
        QTest::newRow("a symbolic link to it") << "soft.mp4";
    }

    void exportNeverReplacesItsInput()
    {
        QFETCH(QString, output);
        QTemporaryDir work;
        const QString input = work.filePath(QStringLiteral("talk.mp4"));
        QVERIFY(QFile::copy(tovaly::test::fixturePath(QStringLiteral("sample_16x9.mp4")), input));
        QVERIFY(QDir(work.path()).mkpath(QStringLiteral("sub")));
        // POSIX hard link: a second name for the same file, so the name alone differs from the
        // input; 0 means it was made.
        QCOMPARE(::link(QFile::encodeName(input).constData(), QFile::encodeName(work.filePath(QStringLiteral("hard.mp4"))).constData()),
                 0);
        QVERIFY(QFile::link(input, work.filePath(QStringLiteral("soft.mp4"))));
        QFile file(input);
        QVERIFY(file.open(QIODevice::ReadOnly));
        // The input's bytes before the run, compared after it to prove nothing was written into
        // it.
        const QByteArray before = file.readAll();
        file.close();

        const Result result = runTovaly({QStringLiteral("export"), input, QStringLiteral("--start"), QStringLiteral("0"),
                                         QStringLiteral("--end"), QStringLiteral("2"), QStringLiteral("-o"),
                                         work.filePath(output)});
        // Exit 6 is the output-file error, the same code as an unwritable output in exitCodes.
        QVERIFY2(result.exitCode == 6, result.err.constData());
        QCOMPARE(result.err.count("tovaly: "), 1);
        QVERIFY2(result.err.contains("The output file is the input file; it was not overwritten: "), result.err.constData());
        QVERIFY(file.open(QIODevice::ReadOnly));
        // Byte-for-byte equal, so not even a partial write reached the input.
        QVERIFY(file.readAll() == before);
    }

    // One file named three times is one job: two jobs writing one folder at once made one file
    // from both and called it checked.
    void runDropsDuplicateInputs()
    {
        // Names one file three ways with two parallel jobs and checks that only one job runs and
        // writes one folder.
        QTemporaryDir work;
        const QString input = work.filePath(QStringLiteral("talk.mp4"));
        QVERIFY(QFile::copy(tovaly::test::fixturePath(QStringLiteral("speech.mp4")), input));
        const QString linked = work.filePath(QStringLiteral("same.mp4"));
        QCOMPARE(::link(QFile::encodeName(input).constData(), QFile::encodeName(linked).constData()), 0);
        const QString out = work.filePath(QStringLiteral("out"));
        // The input, the same path with "/./" inside it, and the hard link, in that order; the
        // first is the one kept.
        const Result result = runTovaly({QStringLiteral("run"), input, work.path() + QStringLiteral("/./talk.mp4"), linked,
                                         QStringLiteral("--out"), out, QStringLiteral("--jobs"), QStringLiteral("2"),
                                         QStringLiteral("--count"), QStringLiteral("1"), QStringLiteral("--min"),
                                         QStringLiteral("5"), QStringLiteral("--max"), QStringLiteral("15")});
        QVERIFY2(result.exitCode == 0, result.err.constData());
        // Two of the three names are dropped, each reported once on standard error.
        QCOMPARE(result.err.count("Skipped duplicate input: "), 2);
        // The message names the dropped path first and then the kept one, here the hard link and
        // the first-named input.
        QVERIFY2(result.err.contains(QStringLiteral("Skipped duplicate input: %1 (the same file as %2)").arg(linked, input).toUtf8()),
                 result.err.constData());
        const QJsonArray inputs = readJson(QDir(out).filePath(QStringLiteral("report.json"))).value(QStringLiteral("inputs")).toArray();
        QCOMPARE(inputs.size(), 1);
        const QJsonObject entry = inputs.first().toObject();
        QCOMPARE(entry.value(QStringLiteral("input")).toString(), input);
        // The folder comes from the kept input's base name, "talk".
        QCOMPARE(entry.value(QStringLiteral("folder")).toString(), QStringLiteral("talk"));
        const QJsonArray files = entry.value(QStringLiteral("files")).toArray();
        QVERIFY(!files.isEmpty());
        for (const QJsonValue &value : files)
            QCOMPARE(value.toObject().value(QStringLiteral("check")).toString(), QStringLiteral("passed"));
        // Only one folder was made in the output directory, so the dropped names started no job.
        QCOMPARE(QDir(out).entryList(QDir::Dirs | QDir::NoDotAndDotDot), QStringList{QStringLiteral("talk")});
    }

    // --framing follow keeps the speaker, who sits far left, in a 9:16 picture.
    void exportFollowsTheSpeaker()
    {
        // Exports 3 seconds of a clip whose speaker sits far left, in 9:16 with follow framing,
        // then runs face tracking on the result.
        QTemporaryDir work;
        const QString output = work.filePath(QStringLiteral("follow.mp4"));
        const Result result =
            runTovaly({QStringLiteral("export"), tovaly::test::fixturePath(QStringLiteral("speaker_moving.mp4")),
                       QStringLiteral("--start"), QStringLiteral("0"), QStringLiteral("--end"), QStringLiteral("3"),
                       QStringLiteral("--ratio"), QStringLiteral("9:16"), QStringLiteral("--framing"),
                       QStringLiteral("follow"), QStringLiteral("-o"), output});
        QVERIFY2(result.exitCode == 0, result.err.constData());
        // Loaded with no argument; the check fails if the tracker cannot load.
        FaceTracker tracker;
        QVERIFY(tracker.load(nullptr));
        FaceTracker::Request request;
        request.program = tovaly::test::realFfmpeg();
        request.videoPath = output;
        // Duration and display size match the export: --end 3 and the 1080x1920 of 9:16.
        request.duration = 3.0;
        request.displayWidth = 1080;
        request.displayHeight = 1920;
        // Four samples a second over 3 seconds gives about a dozen samples to judge.
        request.samplesPerSecond = 4.0;
        const FramingAnalysis analysis = tracker.analyse(request, {}, nullptr, nullptr);
        QVERIFY(analysis.ok);
        int whole = 0;
        for (const FramingSample &sample : analysis.samples) {
            whole += std::any_of(sample.faces.cbegin(), sample.faces.cend(), [](const FaceBox &f) {
                // Face boxes are in fractions of the picture width: a face at cx 0.5 with w 0.2
                // spans 0.4 to 0.6 and counts; one at cx 0.05 spans -0.05 to 0.15, is cut at the
                // left edge and does not count; faces narrower than 0.1 never count.
                return f.cx - f.w / 2.0 >= 0.0 && f.cx + f.w / 2.0 <= 1.0 && f.w >= 0.1;
            }) ? 1 : 0;
        }
        // Integer arithmetic: with 12 samples, 12 * 9 / 10 is 10, so at least 10 samples need a
        // whole face; on failure the message shows the count found out of the total.
        QVERIFY2(whole >= analysis.samples.size() * 9 / 10,
                 qPrintable(QStringLiteral("%1 of %2").arg(whole).arg(analysis.samples.size())));
    }

    void interruptDuringExportRemovesThePartialFile()
    {
        QTemporaryDir work;
        const QString output = work.filePath(QStringLiteral("cut.mp4"));
        // Started directly rather than through runTovaly, so the settings are flushed here for the
        // child to read.
        AppSettings::sync();
        QProcess process;
        process.setProcessEnvironment(childEnvironment(true));
        // A 25-second export with blur framing and a watermark is long enough to still be running
        // when the signal arrives.
        process.start(program(), {QStringLiteral("export"), tovaly::test::fixturePath(QStringLiteral("speech.mp4")),
                                  QStringLiteral("--start"), QStringLiteral("0"), QStringLiteral("--end"),
                                  QStringLiteral("25"), QStringLiteral("--framing"), QStringLiteral("blur"),
                                  QStringLiteral("--watermark"), QStringLiteral("-o"), output});
        QVERIFY(process.waitForStarted());
        QByteArray err;
        // The export is under way once its first percentage line is out.
        QTRY_VERIFY_WITH_TIMEOUT((err += process.readAllStandardError()).contains("cut.mp4: "), 60000);
        ::kill(pid_t(process.processId()), SIGINT);
        QVERIFY(process.waitForFinished(30000));
        QCOMPARE(process.exitStatus(), QProcess::NormalExit);
        // Normal exit with 130, which is 128 plus SIGINT's number 2: the program caught the signal
        // and left on its own rather than being killed.
        QCOMPARE(process.exitCode(), 130);
        QVERIFY(!QFile::exists(output));
        // Hidden entries are listed too, so a temporary or partial file under any name left in the
        // folder would fail this.
        QCOMPARE(QDir(work.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::Hidden), QStringList{});
    }

private:
    // Resets every tool setting a row may change: ffmpeg, the recogniser and model the build
    // names, the language and the cloud key.
    void useRealTools()
    {
        AppSettings::setFfmpegExecutable(tovaly::test::realFfmpeg());
        AppSettings::setWhisperExecutable(QStringLiteral(TOVALY_WHISPER_STANDIN));
        AppSettings::setWhisperModelPath(QStringLiteral(TOVALY_WHISPER_STANDIN_MODEL));
        AppSettings::setWhisperLanguage(QStringLiteral("en"));
        // An empty API key is what makes the cloud-engine row fail with code 4.
        AppSettings::setWhisperApiKey(QString());
    }

    // One service for the whole test case, started in initTestCase; rows only set and clear faults
    // on it.
    tovaly::test::LocalService m_service;
};

QTEST_GUILESS_MAIN(TestCli)
#include "tst_cli.moc"
