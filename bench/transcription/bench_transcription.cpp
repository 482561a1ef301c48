// Measures the local transcription road (ffmpeg, then the whisper-cli given) on synthetic speech
// with a known text: five minutes of English and a minute of Mandarin. Prints, for each, the
// real-time factor (wall time of the whole road ÷ audio length), and the word error rate (English)
// or character error rate (Mandarin, Chinese characters only) against the text spoken.
// Run: bench_transcription [work directory]
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>

#include <algorithm>
#include <cstdio>
#include <vector>

#include "app/AppSettings.h"
#include "app/ProjectContext.h"
#include "transcription/TranscriptionService.h"

namespace {

// Errors from the child go to this process's stderr; there is no time limit, and a program that
// fails to start or exits with a crash or a nonzero code gives false.
bool run(const QString &program, const QStringList &arguments)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.start(program, arguments);
    return process.waitForFinished(-1) && process.exitStatus() == QProcess::NormalExit
           && process.exitCode() == 0;
}

// An unreadable or missing file gives an empty string, which errorRate then scores against an
// empty reference.
QString readText(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

// Edit distance between two token sequences, divided by the reference length.
double errorRate(const QStringList &reference, const QStringList &hypothesis)
{
    // An empty reference gives 0 when the hypothesis is also empty and 1 otherwise; for a
    // non-empty reference, insertions can push the rate above 1.
    if (reference.isEmpty())
        return hypothesis.isEmpty() ? 0.0 : 1.0;
    // Two rows of the edit-distance table suffice, because each cell needs only the row above and
    // the cell to its left.
    std::vector<qsizetype> previous(size_t(hypothesis.size()) + 1);
    std::vector<qsizetype> current(previous.size());
    for (size_t j = 0; j < previous.size(); ++j)
        previous[j] = qsizetype(j);
    for (qsizetype i = 1; i <= reference.size(); ++i) {
        current[0] = i;
        for (qsizetype j = 1; j <= hypothesis.size(); ++j) {
            const qsizetype substitution =
                previous[size_t(j - 1)] + (reference[i - 1] == hypothesis[j - 1] ? 0 : 1);
            // Deletion, insertion or substitution, whichever is cheapest: reference a b c against
            // hypothesis a c costs one deletion, so the rate is 1/3.
            current[size_t(j)] = std::min({previous[size_t(j)] + 1, current[size_t(j - 1)] + 1, substitution});
        }
        std::swap(previous, current);
    }
    // After the final swap, previous holds the last row; its end is the distance between the two
    // whole sequences.
    return double(previous[size_t(hypothesis.size())]) / double(reference.size());
}

QStringList words(const QString &text)
{
    // Any run of characters other than ASCII lowercase letters, digits and the apostrophe splits
    // words, so "Don't stop!" gives don't and stop, and accented letters act as separators.
    static const QRegularExpression notWord(QStringLiteral("[^a-z0-9']+"));
    return text.toLower().split(notWord, Qt::SkipEmptyParts);
}

QStringList chineseCharacters(const QString &text)
{
    QStringList characters;
    // Only Han-script characters count, one token each; punctuation, digits and Latin text are
    // ignored for the CER.
    for (const QChar c : text) {
        if (c.script() == QChar::Script_Han)
            characters.append(QString(c));
    }
    return characters;
}

QString spokenText(const QString &transcript)
{
    // Removes one leading bracketed cue and the whitespace after it from each line: "[0 --> 2]
    // hello" gives "hello".
    static const QRegularExpression cue(QStringLiteral("^\\[[^\\]]*\\]\\s*"));
    QStringList texts;
    for (QString line : transcript.split(QLatin1Char('\n'), Qt::SkipEmptyParts))
        texts.append(line.remove(cue));
    return texts.join(QLatin1Char(' '));
}

struct Outcome
{
    bool ok = false;
    QString message;
    QString transcript;
    double seconds = 0;
};

// The language is written to the settings before the service is built, and the clock runs from
// startTranscription to the finished signal, so the wall time covers the whole road.
Outcome transcribe(const QString &audio, const QString &language)
{
    AppSettings::setWhisperLanguage(language);
    ProjectContext project;
    project.videoPath = audio;
    TranscriptionService service;
    Outcome outcome;
    QElapsedTimer clock;
    QEventLoop loop;
    QObject::connect(&service, &TranscriptionService::finished, &loop, [&](bool ok, const QString &message) {
        outcome.ok = ok;
        outcome.message = message;
        loop.quit();
    });
    clock.start();
    service.startTranscription(&project);
    // Blocks here until the lambda above quits the loop on finished.
    loop.exec();
    outcome.seconds = double(clock.elapsed()) / 1000.0;
    // The transcript is read back from the project, where the service left it.
    outcome.transcript = project.transcript;
    return outcome;
}

double audioSeconds(const QString &wav)
{
    // Everything after the first 44 bytes counts as samples: a file of 9,600,044 bytes gives 300
    // s, and a file shorter than 44 bytes gives 0.
    return double(std::max<qint64>(QFileInfo(wav).size() - 44, 0)) / 32000.0;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("TovalySoft"));
    QCoreApplication::setApplicationName(QStringLiteral("TovalySoft-bench"));
    QStandardPaths::setTestModeEnabled(true);

    const QString work = argc > 1 ? QString::fromLocal8Bit(argv[1])
                                  : QDir::temp().filePath(QStringLiteral("tovaly-bench-transcription"));
    QDir().mkpath(work);
    // The script gets the work directory and must leave en.wav and zh.wav there, each with a .txt
    // holding its spoken text.
    if (!run(QStringLiteral("sh"), {QStringLiteral(TOVALY_BENCH_SPEECH_SCRIPT), work})) {
        std::fprintf(stderr, "could not generate the benchmark speech\n");
        return 1;
    }
    // These settings are written before any case runs, because each transcription reads them
    // through the service.
    AppSettings::setWhisperExecutable(QStringLiteral(TOVALY_WHISPER_STANDIN));
    AppSettings::setWhisperModelPath(QStringLiteral(TOVALY_WHISPER_STANDIN_MODEL));
    AppSettings::setWhisperApiKey(QString());

    struct Case
    {
        const char *name;
        QString audio;
        QString language;
        bool chinese;
    };
    const Case cases[] = {
        {"English, auto", QDir(work).filePath(QStringLiteral("en.wav")), QStringLiteral("auto"), false},
        {"Mandarin, zh", QDir(work).filePath(QStringLiteral("zh.wav")), QStringLiteral("zh"), true},
    };
    // The column widths match the row format printed for each case.
    std::printf("%-14s %9s %9s %7s %12s\n", "speech", "audio s", "wall s", "RTF", "error rate");
    int status = 0;
    for (const Case &c : cases) {
        // A failed case is reported and makes the exit status 1, but the remaining cases still
        // run.
        const Outcome outcome = transcribe(c.audio, c.language);
        const double audio = audioSeconds(c.audio);
        if (!outcome.ok) {
            std::printf("%-14s failed: %s\n", c.name, qPrintable(outcome.message));
            status = 1;
            continue;
        }
        // The reference sits beside the audio with the same base name: work/en.wav pairs with
        // work/en.txt.
        const QString reference = readText(QFileInfo(c.audio).path() + QLatin1Char('/')
                                           + QFileInfo(c.audio).completeBaseName() + QStringLiteral(".txt"));
        const QString heard = spokenText(outcome.transcript);
        // The Mandarin case is scored on Han characters and the English case on words.
        const double rate = c.chinese ? errorRate(chineseCharacters(reference), chineseCharacters(heard))
                                      : errorRate(words(reference), words(heard));
        // A wall time of 60 s on 300 s of audio prints an RTF of 0.200.
        std::printf("%-14s %9.1f %9.1f %7.3f %8.1f %% %s\n", c.name, audio, outcome.seconds,
                    outcome.seconds / audio, 100.0 * rate, c.chinese ? "CER" : "WER");
        // Any second argument after the work directory also prints the raw transcript.
        if (argc > 2)
            std::printf("%s\n", qPrintable(outcome.transcript));
    }
    return status;
}
