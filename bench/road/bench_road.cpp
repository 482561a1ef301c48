// The whole road of a long video through the command-line program against the sum of its parts.
// A generated 10-minute 1080p30 talk (espeak-ng speech under a moving test picture) goes through
// "tovaly run": transcription by the whisper-cli stand-in, clips from the stand-in service's
// recommender, five 9:16 exports with burned subtitles, each checked. ffmpeg and whisper-cli are
// reached through small recording wrappers that keep each command's arguments (and the audio and
// subtitle files it reads), so that afterwards the same recogniser command and the same five
// export commands run again bare, one after another. Ends with "result: NAME = VALUE" lines.
#include <algorithm>
#include <cstdio>

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>

#include "LocalService.h"
#include "TestPaths.h"
#include "TestSupport.h"
#include "app/AppSettings.h"

#include "../common/SpokenTalk.h"

namespace {

void say(const QString &text)
{
    std::printf("%s\n", qPrintable(text));
    std::fflush(stdout);
}

bool run(const QString &program, const QStringList &arguments, const QString &workDir = QString())
{
    QProcess process;
    process.setStandardOutputFile(QProcess::nullDevice());
    process.setStandardErrorFile(QProcess::nullDevice());
    if (!workDir.isEmpty())
        process.setWorkingDirectory(workDir);
    process.start(program, arguments);
    return process.waitForFinished(-1) && process.exitStatus() == QProcess::NormalExit
           && process.exitCode() == 0;
}

bool writeScript(const QString &path, const QString &text)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    file.write(text.toUtf8());
    file.close();
    return file.setPermissions(file.permissions() | QFileDevice::ExeOwner | QFileDevice::ExeUser);
}

// A wrapper that keeps one command: its arguments (NUL-separated), its working directory and, for
// the recogniser, the audio file it reads, or for ffmpeg, the subtitle files beside it; then
// hands over to the real program.
QString recorder(const QString &real, const QString &records, bool keepAudio)
{
    QString script = QStringLiteral(
        "#!/bin/sh\n"
        "d=$(mktemp -d '%1/'$(date +%s%N).XXXXXX)\n"
        "pwd > \"$d/cwd\"\n"
        "for a in \"$@\"; do printf '%s\\0' \"$a\"; done > \"$d/argv\"\n")
                         .arg(records);
    if (keepAudio) {
        script += QStringLiteral("prev=\nfor a in \"$@\"; do [ \"$prev\" = -f ] && cp \"$a\" \"$d/audio.wav\"; "
                                 "prev=$a; done\n");
    } else {
        script += QStringLiteral("for f in *.ass *.srt; do [ -f \"$f\" ] && cp \"$f\" \"$d/\"; done\n");
    }
    script += QStringLiteral("exec '%1' \"$@\"\n").arg(real);
    return script;
}

struct Record
{
    QString dir;
    QStringList argv;
};

QList<Record> records(const QString &root)
{
    QList<Record> list;
    const QDir dir(root);
    for (const QString &name : dir.entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name)) {
        QFile file(dir.filePath(name + QStringLiteral("/argv")));
        if (!file.open(QIODevice::ReadOnly))
            continue;
        QByteArray bytes = file.readAll();
        if (bytes.endsWith('\0'))
            bytes.chop(1);
        Record record{dir.filePath(name), {}};
        for (const QByteArray &part : bytes.split('\0'))
            record.argv << QString::fromUtf8(part);
        list << record;
    }
    return list;
}

double timed(const QString &program, const QStringList &arguments, const QString &workDir, bool *ok)
{
    QElapsedTimer timer;
    timer.start();
    *ok = run(program, arguments, workDir) && *ok;
    return timer.nsecsElapsed() / 1e9;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    tovaly::test::isolateHome();

    QCommandLineParser parser;
    parser.addHelpOption();
    const QCommandLineOption minutesOption(QStringLiteral("minutes"), QStringLiteral("talk length"),
                                           QStringLiteral("m"), QStringLiteral("10"));
    const QCommandLineOption countOption(QStringLiteral("count"), QStringLiteral("clips to export"),
                                         QStringLiteral("n"), QStringLiteral("5"));
    // Clips of 8 to 20 s keep the five re-encodes (twice: in the road and bare) to minutes.
    const QCommandLineOption minOption(QStringLiteral("min"), QStringLiteral("shortest clip, seconds"),
                                       QStringLiteral("s"), QStringLiteral("8"));
    const QCommandLineOption maxOption(QStringLiteral("max"), QStringLiteral("longest clip, seconds"),
                                       QStringLiteral("s"), QStringLiteral("20"));
    parser.addOptions({minutesOption, countOption, minOption, maxOption});
    parser.process(app);
    const int minutes = std::max(1, parser.value(minutesOption).toInt());
    const int count = std::max(1, parser.value(countOption).toInt());

    const QString ffmpeg = QStandardPaths::findExecutable(QStringLiteral("ffmpeg"));
    const QString ffprobe = QStandardPaths::findExecutable(QStringLiteral("ffprobe"));
    if (ffmpeg.isEmpty() || ffprobe.isEmpty()) {
        say(QStringLiteral("ffmpeg or ffprobe not found"));
        return 1;
    }
    const QString data = QStringLiteral(TOVALY_BENCH_DATA_DIR);
    const QString source = QDir(data).filePath(QStringLiteral("talk_1080p30_%1min.mp4").arg(minutes));
    say(QStringLiteral("generating the %1-minute 1080p30 talk (once, if missing): %2").arg(minutes).arg(source));
    if (!benchtalk::make(ffmpeg, source, minutes * 60, QStringLiteral("ultrafast"))) {
        say(QStringLiteral("could not generate the talk"));
        return 1;
    }

    QTemporaryDir work(QDir(data).filePath(QStringLiteral("run-XXXXXX")));
    const QDir workDir(work.path());
    const QString tools = workDir.filePath(QStringLiteral("tools"));
    const QString ffmpegRecords = workDir.filePath(QStringLiteral("ffmpeg-records"));
    const QString whisperRecords = workDir.filePath(QStringLiteral("whisper-records"));
    for (const QString &path : {tools, ffmpegRecords, whisperRecords})
        QDir().mkpath(path);
    const QString whisper = QStringLiteral(TOVALY_WHISPER_STANDIN);
    if (!writeScript(QDir(tools).filePath(QStringLiteral("ffmpeg")), recorder(ffmpeg, ffmpegRecords, false))
        || !writeScript(QDir(tools).filePath(QStringLiteral("whisper-cli")), recorder(whisper, whisperRecords, true))
        || !QFile::link(ffprobe, QDir(tools).filePath(QStringLiteral("ffprobe")))) {
        say(QStringLiteral("could not write the recording wrappers"));
        return 1;
    }
    AppSettings::setFfmpegExecutable(QDir(tools).filePath(QStringLiteral("ffmpeg")));
    AppSettings::setWhisperExecutable(QDir(tools).filePath(QStringLiteral("whisper-cli")));
    AppSettings::setWhisperModelPath(QStringLiteral(TOVALY_WHISPER_STANDIN_MODEL));
    AppSettings::setWhisperLanguage(QStringLiteral("en"));
    // The program reads the same settings file: write it out before it starts.
    AppSettingsTestAccess::settings().sync();

    tovaly::test::LocalService service;
    if (!service.start()) {
        say(QStringLiteral("stand-in service: ") + service.errorString());
        return 1;
    }
    service.exportEnvironment();
    qputenv("BROWSER", TOVALY_SOURCE_DIR "/scripts/follow-consent.sh");
    qputenv("TOVALY_CLI_SIGN_IN", "auto");

    // The whole road.
    const QString out = workDir.filePath(QStringLiteral("out"));
    QProcess road;
    road.setStandardOutputFile(QProcess::nullDevice());
    road.setStandardErrorFile(workDir.filePath(QStringLiteral("road.log")));
    QElapsedTimer timer;
    timer.start();
    road.start(QStringLiteral(TOVALY_BINARY_DIR "/src/cli/tovaly"),
               {QStringLiteral("run"), source, QStringLiteral("--out"), out, QStringLiteral("--ratio"),
                QStringLiteral("9:16"), QStringLiteral("--count"), QString::number(count), QStringLiteral("--min"),
                parser.value(minOption), QStringLiteral("--max"), parser.value(maxOption)});
    const bool finished = road.waitForFinished(-1);
    const double whole = timer.nsecsElapsed() / 1e9;
    if (!finished || road.exitCode() != 0) {
        say(QStringLiteral("the road failed (exit %1); see %2").arg(road.exitCode()).arg(workDir.filePath(QStringLiteral("road.log"))));
        work.setAutoRemove(false);
        return 1;
    }
    QFile reportFile(QDir(out).filePath(QStringLiteral("report.json")));
    reportFile.open(QIODevice::ReadOnly);
    const QJsonObject entry = QJsonDocument::fromJson(reportFile.readAll())
                                  .object().value(QStringLiteral("inputs")).toArray().first().toObject();
    const QJsonArray files = entry.value(QStringLiteral("files")).toArray();
    int passed = 0;
    for (const QJsonValue &file : files)
        passed += file.toObject().value(QStringLiteral("check")).toString() == QLatin1String("passed") ? 1 : 0;
    const QJsonObject times = entry.value(QStringLiteral("times")).toObject();
    QStringList steps;
    for (auto it = times.begin(); it != times.end(); ++it)
        steps << QStringLiteral("%1 %2 s").arg(it.key().chopped(3)).arg(it.value().toDouble() / 1000, 0, 'f', 2);
    say(QStringLiteral("whole road: %1 s, %2 of %3 files checked and passed (%4)")
            .arg(whole, 0, 'f', 2)
            .arg(passed)
            .arg(files.size())
            .arg(steps.join(QStringLiteral(", "))));

    // The parts, bare: the same recogniser command on the same audio, and the same export
    // commands, in fresh working directories holding the subtitle files they name.
    // --count is the most clips the finder may propose; it proposes what the talk holds, so the
    // road is judged on what it made: at least one file, every one checked and passed.
    bool ok = !files.isEmpty() && passed == files.size() && files.size() <= count;
    if (files.size() != count)
        say(QStringLiteral("asked for up to %1 clips; the finder proposed %2").arg(count).arg(files.size()));
    double recogniser = 0;
    const QList<Record> recognitions = records(whisperRecords);
    for (const Record &record : recognitions) {
        QStringList arguments = record.argv;
        const qsizetype audio = arguments.indexOf(QStringLiteral("-f"));
        if (audio < 0 || audio + 1 >= arguments.size())
            continue;
        arguments[audio + 1] = QDir(record.dir).filePath(QStringLiteral("audio.wav"));
        QTemporaryDir cwd(workDir.filePath(QStringLiteral("bare-XXXXXX")));
        recogniser += timed(whisper, arguments, cwd.path(), &ok);
    }
    QList<double> exports;
    int otherCommands = 0;
    for (const Record &record : records(ffmpegRecords)) {
        QStringList arguments = record.argv;
        if (arguments.isEmpty() || !arguments.last().startsWith(out) || !arguments.last().endsWith(QStringLiteral(".mp4"))) {
            ++otherCommands;
            continue;
        }
        QTemporaryDir cwd(workDir.filePath(QStringLiteral("bare-XXXXXX")));
        for (const QString &name : QDir(record.dir).entryList({QStringLiteral("*.ass"), QStringLiteral("*.srt")}, QDir::Files))
            QFile::copy(QDir(record.dir).filePath(name), QDir(cwd.path()).filePath(name));
        arguments.last() = QDir(cwd.path()).filePath(QStringLiteral("bare.mp4"));
        exports << timed(ffmpeg, arguments, cwd.path(), &ok);
    }
    double exportSum = 0;
    QStringList exportTimes;
    for (const double seconds : std::as_const(exports)) {
        exportSum += seconds;
        exportTimes << QString::number(seconds, 'f', 2);
    }
    const double parts = recogniser + exportSum;
    say(QStringLiteral("parts, bare: recogniser %1 s (%2 run), %3 export commands %4 s (%5); %6 other ffmpeg "
                       "commands in the road (audio extraction, loudness measures) not counted as parts")
            .arg(recogniser, 0, 'f', 2)
            .arg(recognitions.size())
            .arg(exports.size())
            .arg(exportSum, 0, 'f', 2)
            .arg(exportTimes.join(QStringLiteral(" + ")))
            .arg(otherCommands));
    if (exports.size() != files.size())
        ok = false;
    if (!ok)
        say(QStringLiteral("warning: a check or a bare command failed, or the bare exports differ from the files made"));
    say(QStringLiteral("result: road_seconds = %1").arg(whole, 0, 'f', 2));
    say(QStringLiteral("result: road_parts_seconds = %1").arg(parts, 0, 'f', 2));
    say(QStringLiteral("result: road_ratio = %1").arg(parts > 0 ? whole / parts : 0.0, 0, 'f', 3));
    return ok ? 0 : 1;
}
