/*
 * Turns one uploaded audio file into a transcription response by running two child processes in
 * the job's folder. ffmpeg converts the upload to 16 kHz mono 16-bit WAV, then whisper-cli writes
 * SRT next to it, and JSON as well when words are asked for. runStep starts each process under a
 * timeout and moves on to the next member function when a process exits cleanly; onRecognised then
 * reads the files and formats the answer. Every error and the final answer go through finish,
 * which answers at most once and then deletes the job, so a job must be created with new.
 */
#include "TranscriptionJob.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

#include "TranscriptionRoute.h"

#include "app/ProcessLifetime.h"

namespace {

// Codes outside the table are returned unchanged, so "nl" stays "nl".
QString languageName(const QString &code)
{
    static const QMap<QString, QString> names{
        {QStringLiteral("en"), QStringLiteral("english")},  {QStringLiteral("zh"), QStringLiteral("chinese")},
        {QStringLiteral("ja"), QStringLiteral("japanese")}, {QStringLiteral("ko"), QStringLiteral("korean")},
        {QStringLiteral("fr"), QStringLiteral("french")},   {QStringLiteral("de"), QStringLiteral("german")},
        {QStringLiteral("es"), QStringLiteral("spanish")},  {QStringLiteral("it"), QStringLiteral("italian")},
        {QStringLiteral("ru"), QStringLiteral("russian")},  {QStringLiteral("pt"), QStringLiteral("portuguese")}};
    return names.value(code, code);
}

// The language the recogniser heard: the one asked for, or the one it reports having detected.
QString spokenLanguage(const QString &requested, const QString &recogniserOutput)
{
    // An empty setting or "auto" means the recogniser chose the language. Its merged output is
    // searched for the detected code, and "en" is used when none is found.
    if (!requested.isEmpty() && requested != QLatin1String("auto"))
        return requested;
    static const QRegularExpression detected(QStringLiteral("auto-detected language: ([a-z]{2,3})\\b"));
    const QRegularExpressionMatch match = detected.match(recogniserOutput);
    return match.hasMatch() ? match.captured(1) : QStringLiteral("en");
}

QString srtTime(double seconds)
{
    // Rounded to whole milliseconds first: 3723.4567 s gives 3723457 ms, formatted as
    // 01:02:03,457. Hours are not wrapped, so they can exceed two digits.
    const qint64 ms = qRound64(seconds * 1000);
    return QStringLiteral("%1:%2:%3,%4")
        .arg(ms / 3600000, 2, 10, QLatin1Char('0'))
        .arg((ms / 60000) % 60, 2, 10, QLatin1Char('0'))
        .arg((ms / 1000) % 60, 2, 10, QLatin1Char('0'))
        .arg(ms % 1000, 3, 10, QLatin1Char('0'));
}

} // namespace

TranscriptionJob::TranscriptionJob(const Settings &settings, const QByteArray &audio, Respond respond,
                                   QObject *parent)
    : QObject(parent)
    , m_settings(settings)
    , m_audio(audio)
    , m_respond(std::move(respond))
{
    // One timer covers the step that is running. If it fires, the process is killed and the client
    // gets 504 naming the step and the limit.
    m_timeout.setSingleShot(true);
    connect(&m_timeout, &QTimer::timeout, this, [this] {
        if (m_process)
            m_process->kill();
        finish(ServiceResponse::vendorError(
            504, QStringLiteral("server_error"),
            QStringLiteral("%1 did not finish within %2 ms").arg(m_step).arg(m_settings.timeoutMs)));
    });
}

void TranscriptionJob::start()
{
    // If the job's folder could not be created, the job ends at once with 500.
    if (!m_dir.isValid()) {
        finish(ServiceResponse::vendorError(500, QStringLiteral("server_error"),
                                            QStringLiteral("cannot create a temporary folder")));
        return;
    }
    // The client's file name is never used on disk.
    QFile upload(m_dir.filePath(QStringLiteral("upload.bin")));
    // A short write counts as failure, so ffmpeg never reads a partial upload.
    if (!upload.open(QIODevice::WriteOnly) || upload.write(m_audio) != m_audio.size()) {
        finish(ServiceResponse::vendorError(500, QStringLiteral("server_error"),
                                            QStringLiteral("cannot store the upload")));
        return;
    }
    upload.close();
    // The upload is dropped from memory once it is on disk; from here on only the file is used.
    m_audio.clear();
    m_step = QStringLiteral("ffmpeg");
    // -nostdin stops ffmpeg from reading standard input, and -y lets it overwrite audio.wav
    // without asking.
    runStep(m_settings.ffmpeg,
            {QStringLiteral("-nostdin"), QStringLiteral("-y"), QStringLiteral("-i"), upload.fileName(),
             QStringLiteral("-ar"), QStringLiteral("16000"), QStringLiteral("-ac"), QStringLiteral("1"),
             QStringLiteral("-c:a"), QStringLiteral("pcm_s16le"), m_dir.filePath(QStringLiteral("audio.wav"))},
            &TranscriptionJob::onConverted);
}

void TranscriptionJob::runStep(const QString &program, const QStringList &arguments,
                               void (TranscriptionJob::*onDone)())
{
    // Each step gets a new process owned by the job. Merged channels put error text and the
    // language line into one readAll.
    m_process = new QProcess(this);
    ProcessLifetime::endWithParent(m_process);
    m_process->setProcessChannelMode(QProcess::MergedChannels);
    m_process->setWorkingDirectory(m_dir.path());
    // Only FailedToStart is handled here. A crash or non-zero exit of a running process arrives
    // through finished, and a hang is ended by the timer.
    connect(m_process, &QProcess::errorOccurred, this, [this](QProcess::ProcessError error) {
        if (error == QProcess::FailedToStart) {
            finish(ServiceResponse::vendorError(
                500, QStringLiteral("server_error"),
                QStringLiteral("cannot start %1: %2").arg(m_step, m_process->errorString())));
        }
    });
    connect(m_process, &QProcess::finished, this,
            [this, onDone](int exitCode, QProcess::ExitStatus status) {
                // Guards against answering again once finish has run.
                if (m_done)
                    return;
                // The whole output is kept in m_output so spokenLanguage can search the
                // whisper-cli log later; only its last 600 characters go into an error message.
                m_output = QString::fromUtf8(m_process->readAll());
                const QString output = m_output.right(600);
                if (status != QProcess::NormalExit || exitCode != 0) {
                    // ffmpeg refusing the upload is the client's fault; a recogniser failure is ours.
                    const bool decode = m_step == QLatin1String("ffmpeg");
                    finish(ServiceResponse::vendorError(
                        decode ? 400 : 500,
                        decode ? QStringLiteral("invalid_request_error") : QStringLiteral("server_error"),
                        decode ? QStringLiteral("Invalid file format: the audio could not be decoded. %1")
                                     .arg(output.trimmed())
                               : QStringLiteral("%1 failed (exit %2): %3")
                                     .arg(m_step, QString::number(exitCode), output.trimmed())));
                    return;
                }
                // deleteLater rather than delete, because this code runs inside the process's own
                // signal.
                m_process->deleteLater();
                m_process = nullptr;
                (this->*onDone)();
            });
    // The timer restarts for each step, so timeoutMs limits each process separately, not the whole
    // job.
    m_timeout.start(m_settings.timeoutMs);
    m_process->start(program, arguments);
}

void TranscriptionJob::onConverted()
{
    // An empty language is passed as auto so that whisper-cli detects it.
    const QString language = m_settings.language.isEmpty() ? QStringLiteral("auto") : m_settings.language;
    m_step = QStringLiteral("whisper-cli");
    QStringList arguments{QStringLiteral("-m"), m_settings.whisperModel, QStringLiteral("-f"),
                          m_dir.filePath(QStringLiteral("audio.wav")), QStringLiteral("-osrt")};
    // -osrt is always passed and -ojf only when word timings are wanted. onRecognised reads the
    // results back as audio.wav.srt and audio.wav.json.
    if (m_settings.words)
        arguments << QStringLiteral("-ojf");
    arguments << QStringLiteral("-l") << language;
    runStep(m_settings.whisperCli, arguments, &TranscriptionJob::onRecognised);
}

void TranscriptionJob::onRecognised()
{
    // The timer is stopped before the files are read, so slow parsing cannot trigger the 504.
    m_timeout.stop();
    QFile srtFile(m_dir.filePath(QStringLiteral("audio.wav.srt")));
    if (!srtFile.open(QIODevice::ReadOnly)) {
        finish(ServiceResponse::vendorError(500, QStringLiteral("server_error"),
                                            QStringLiteral("whisper-cli wrote no subtitle file")));
        return;
    }
    const QList<TranscriptionRoute::Segment> segments =
        TranscriptionRoute::parseSrt(QString::fromUtf8(srtFile.readAll()));
    const qint64 wavBytes = QFileInfo(m_dir.filePath(QStringLiteral("audio.wav"))).size();
    // The duration is derived from the WAV size: 16000 samples a second at 2 bytes, mono, is 32000
    // bytes a second after a 44-byte header. For example, 320044 bytes gives 10.0 seconds, and a
    // file smaller than the header gives 0.
    const double duration = std::max<qint64>(wavBytes - 44, 0) / 32000.0;
    QJsonObject verbose = TranscriptionRoute::verboseJson(
        segments, languageName(spokenLanguage(m_settings.language, m_output)), duration);
    if (m_settings.words) {
        // The recogniser's word times, one token a word, as the service lists them.
        QFile json(m_dir.filePath(QStringLiteral("audio.wav.json")));
        QJsonArray words;
        // A missing or unreadable JSON file leaves words as an empty array rather than failing the
        // request.
        if (json.open(QIODevice::ReadOnly)) {
            const QJsonArray entries =
                QJsonDocument::fromJson(json.readAll()).object().value(QStringLiteral("transcription")).toArray();
            for (const QJsonValue &entry : entries) {
                for (const QJsonValue &token : entry.toObject().value(QStringLiteral("tokens")).toArray()) {
                    const QJsonObject offsets = token.toObject().value(QStringLiteral("offsets")).toObject();
                    // from and to are divided by 1000, so 1500 becomes 1.5.
                    words.append(QJsonObject{
                        {QStringLiteral("word"), token.toObject().value(QStringLiteral("text")).toString().trimmed()},
                        {QStringLiteral("start"), offsets.value(QStringLiteral("from")).toDouble() / 1000.0},
                        {QStringLiteral("end"), offsets.value(QStringLiteral("to")).toDouble() / 1000.0}});
                }
            }
        }
        verbose.insert(QStringLiteral("words"), words);
    }
    const QString format = m_settings.responseFormat;
    // verbose_json returns the whole object, text returns the plain text with a trailing newline,
    // and srt rebuilds numbered cues from the parsed segments. Any other value gets an object
    // holding only the text field.
    if (format == QLatin1String("verbose_json")) {
        finish(ServiceResponse::json(200, verbose));
    } else if (format == QLatin1String("text")) {
        finish(ServiceResponse::text(200, verbose.value(QStringLiteral("text")).toString().toUtf8() + '\n'));
    } else if (format == QLatin1String("srt")) {
        QString srt;
        for (qsizetype i = 0; i < segments.size(); ++i) {
            srt += QStringLiteral("%1\n%2 --> %3\n%4\n\n")
                       .arg(QString::number(i + 1), srtTime(segments[i].start), srtTime(segments[i].end),
                            segments[i].text);
        }
        finish(ServiceResponse::text(200, srt.toUtf8()));
    } else {
        finish(ServiceResponse::json(
            200, QJsonObject{{QStringLiteral("text"), verbose.value(QStringLiteral("text"))}}));
    }
}

void TranscriptionJob::finish(const ServiceResponse &response)
{
    // Only the first call answers; later calls from the timer, a start error or a step callback
    // are ignored.
    if (m_done)
        return;
    m_done = true;
    m_timeout.stop();
    if (m_process) {
        // The process is disconnected before it is killed, so its signals cannot reach a job that
        // has already answered. The wait gives the child up to 2 s to end before the job goes
        // away.
        m_process->disconnect(this);
        m_process->kill();
        m_process->waitForFinished(2000);
    }
    m_respond(response);
    // The job deletes itself after answering, which is why m_respond runs first.
    deleteLater();
}
