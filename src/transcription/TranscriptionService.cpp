/*
 * Runs one transcription of the project's video as a chain of asynchronous steps. ffmpeg first
 * extracts 16 kHz mono WAV into a temporary folder. Then either whisper-cli transcribes it
 * locally, or ffmpeg compresses it to MP3 and it is posted to the OpenAI transcription endpoint.
 * Each step's completion handler starts the next; m_running, the current process and reply, and
 * the temporary folder are shared by all steps, and every handler returns early once the run has
 * ended. Every run ends in succeed, fail or cancel, which release those resources; succeed writes
 * the transcript, word timings and a possibly longer duration into the ProjectContext.
 */
#include "TranscriptionService.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHttpMultiPart>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkReply>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>
#include <QUrl>

#include <algorithm>
#include <cmath>

#include "app/AppSettings.h"
#include "app/ProcessLifetime.h"
#include "app/ProjectContext.h"
#include "app/RunLeftovers.h"
#include "cloud/AuthConfig.h"
#include "cloud/NetworkManager.h"
#include "diagnostics/AppLogger.h"
#include "diagnostics/OutboundRecord.h"
#include "media/CaptionCues.h"
#include "media/SubtitleGenerator.h"
#include "transcription/TranscriptionProgress.h"

namespace {

// How long startProcess blocks in waitForStarted before it treats a program as not started.
constexpr int kProcessStartWaitMs = 8000;
// Bytes per mebibyte; the WAV size is compared with the cloud threshold and shown in these units.
constexpr qint64 kMiB = 1048576;

// Turns a QProcess error into the label that each step's errorText wraps with its tool name.
// Crashed has a label here, but the errorOccurred handler in startProcess never passes it on,
// because crashes are reported by the finished handlers together with their exit details.
QString qProcessErrorLabel(QProcess::ProcessError error)
{
    switch (error) {
    case QProcess::FailedToStart:
        return TranscriptionService::tr("无法启动（FailedToStart，常见于路径错误或缺少依赖 DLL）");
    case QProcess::Crashed:
        return TranscriptionService::tr(
            "进程异常退出（Crashed，常见于与 whisper 版本不匹配的模型、缺 VC 运行库或 CPU 指令不支持）");
    case QProcess::Timedout:
        return TranscriptionService::tr("超时（Timedout）");
    case QProcess::ReadError:
        return TranscriptionService::tr("读取管道失败（ReadError）");
    case QProcess::WriteError:
        return TranscriptionService::tr("写入管道失败（WriteError）");
    default:
        return TranscriptionService::tr("未知错误（UnknownError）");
    }
}

// One decimal of MiB; for example, 1572864 bytes gives "1.5".
QString megabytes(qint64 bytes)
{
    return QString::number(double(bytes) / double(kMiB), 'f', 1);
}

} // namespace

TranscriptionService::TranscriptionService(QObject *parent)
    : QObject(parent)
{
}

TranscriptionService::~TranscriptionService()
{
    // Quietly end a run that nobody will hear about any more.
    m_running = false;
    // Kills a child process and aborts an upload still held by a live run, and unregisters the
    // run's folder.
    releaseRunResources();
}

void TranscriptionService::log(const QString &message) const
{
    AppLogger::instance()->log(QStringLiteral("Transcribe"), message);
}

bool TranscriptionService::canUseLocal() const
{
    return AppSettings::isLocalTranscriptionConfigured();
}

bool TranscriptionService::canUseCloud() const
{
    return !AppSettings::whisperApiKey().trimmed().isEmpty();
}

// Normalises the language setting. An empty value, "auto", "detect" or "自动" all become "auto",
// which whisper-cli receives as is and the upload leaves out. Anything else is passed on trimmed
// and lowercased, so " EN " becomes "en".
QString TranscriptionService::resolvedWhisperLanguageCode()
{
    const QString code = AppSettings::whisperLanguage().trimmed().toLower();
    if (code.isEmpty() || code == QLatin1String("auto") || code == QLatin1String("detect")
        || code == QStringLiteral("自动"))
        return QStringLiteral("auto");
    return code;
}

// A per-run override wins when it is non-empty after trimming; otherwise the setting decides.
QString TranscriptionService::languageCode() const
{
    const QString code = m_languageOverride.trimmed().toLower();
    return code.isEmpty() ? resolvedWhisperLanguageCode() : code;
}

// An engine preference of Cloud rules out local and Local rules out cloud; any other preference
// leaves both engines to the configuration.
bool TranscriptionService::localAllowed() const
{
    return m_enginePreference != Engine::Cloud && canUseLocal();
}

bool TranscriptionService::cloudAllowed() const
{
    return m_enginePreference != Engine::Local && canUseCloud();
}

// Cloud is chosen when it is the only engine allowed, or when both are allowed and the WAV reaches
// the threshold. With a 100 MB threshold and both engines, a 120 MiB WAV goes to the cloud and a
// 50 MiB WAV stays local. When local is the only engine, it is used whatever the size.
TranscriptionService::Engine TranscriptionService::chooseEngine(qint64 wavBytes, int thresholdMB,
                                                                bool local, bool cloud)
{
    if (!local && cloud)
        return Engine::Cloud;
    if (wavBytes >= qint64(thresholdMB) * kMiB && local && cloud)
        return Engine::Cloud;
    if (local)
        return Engine::Local;
    return Engine::None;
}

// The video is checked now, but the engine is only chosen after extraction, in decideLocalOrCloud,
// because the WAV size is needed. A second call during a run is logged and ignored, and it emits
// no finished signal.
void TranscriptionService::startTranscription(ProjectContext *context)
{
    if (m_running) {
        log(tr("忽略重复启动：已有转写任务在执行"));
        return;
    }
    // These early refusals emit finished without touching m_running, the stage or any resource.
    if (!context || context->videoPath.isEmpty()) {
        emit finished(false, tr("请先导入视频文件。"));
        return;
    }
    const bool local = localAllowed();
    const bool cloud = cloudAllowed();
    if (!local && !cloud) {
        emit finished(false, tr("本地转写未配置且 Whisper API Key 为空。\n请在「设置 → 基础设置」中配置本地 "
                                "Whisper 路径或填写 OpenAI Whisper API Key。"));
        return;
    }

    // From here on every failure must go through fail, so that the stage returns to Idle and the
    // folder is released.
    m_running = true;
    m_context = context;
    // Kept so that succeed can tell whether a new video was imported while this run was going on.
    m_videoPath = context->videoPath;
    log(tr("开始转写，视频=%1，本地可用=%2，云端可用=%3")
            .arg(context->videoPath, local ? tr("是") : tr("否"), cloud ? tr("是") : tr("否")));
    context->setStage(ProjectContext::Stage::Transcribing);
    emit progressMessage(tr("正在准备语音转写…"));

    m_tempDir = std::make_unique<QTemporaryDir>();
    if (!m_tempDir->isValid()) {
        // m_running is already set, so fail reports the error, and releaseRunResources drops the
        // unusable folder.
        fail(tr("无法创建临时目录。"));
        return;
    }
    RunLeftovers::recordFolder(m_tempDir->path()); // removed at the next start if the run is killed
    // Both files live in the run's folder. whisper-cli's .srt and .json outputs are later looked
    // for under this WAV path plus a suffix.
    m_wavPath = m_tempDir->path() + QStringLiteral("/tovaly.wav");
    m_mp3Path = m_tempDir->path() + QStringLiteral("/tovaly.mp3");
    startFfmpegExtractWav();
}

// Launches the child process for one step. The process is parented to the service and becomes
// m_process before any of its signals can arrive, so each handler can tell the current process
// from a stale one by comparing against m_process. Separate channels keep standard error, which
// carries progress and diagnostics, apart from standard output.
void TranscriptionService::startProcess(const ProcessStep &step)
{
    auto *process = new QProcess(this);
    ProcessLifetime::endWithParent(process);
    m_process = process;
    process->setProcessChannelMode(QProcess::SeparateChannels);
    if (!step.workingDirectory.isEmpty())
        process->setWorkingDirectory(step.workingDirectory);
    // step.onFinished is a member-function pointer, so the step's completion handler runs on the
    // service and receives the exit code and status.
    connect(process, &QProcess::finished, this, step.onFinished);
    const auto errorText = step.errorText;
    // Errors other than Crashed end the run with the step's own wording, but only while this
    // process is still the current one of a live run.
    connect(process, &QProcess::errorOccurred, this, [this, process, errorText](QProcess::ProcessError error) {
        // A crash is reported by the finished handler, with its exit details.
        if (m_running && m_process == process && error != QProcess::Crashed)
            fail(errorText(qProcessErrorLabel(error)));
    });
    process->start(step.program, step.arguments, QIODevice::ReadWrite);
    // Starting the process may already have ended the run through the error handler; m_process is
    // then cleared and there is nothing to wait for.
    if (!m_running || m_process != process)
        return;
    // Blocks for up to 8 seconds. A program that has not started by then fails the run with the
    // step's start message, unless a handler has already ended the run.
    if (!process->waitForStarted(kProcessStartWaitMs) && m_running && m_process == process)
        fail(step.startFailureText);
}

// Collects a finished step's output and drops its process; the caller must already have checked
// that m_process is set. deleteLater is used because every caller runs inside that process's
// finished signal. Pass stdoutText to get standard output as well.
QString TranscriptionService::takeFinishedProcess(QString *stdoutText)
{
    // Earlier reads (progress lines) come first: they are part of what the step wrote.
    const QString stderrText
        = QString::fromUtf8(m_stderrRead + m_stderrPending + m_process->readAllStandardError());
    // Both buffers are emptied so that the next step starts without this step's text.
    m_stderrRead.clear();
    m_stderrPending.clear();
    if (stdoutText)
        *stdoutText = QString::fromUtf8(m_process->readAllStandardOutput());
    m_process->deleteLater();
    m_process.clear();
    return stderrText;
}

void TranscriptionService::startFfmpegExtractWav()
{
    emit progressMessage(tr("正在用 FFmpeg 抽取 16kHz 单声道 WAV…"));
    const QString program = AppSettings::resolvedFfmpegExecutable();
    // -y overwrites the output and -nostdin stops ffmpeg from reading standard input. The audio is
    // resampled to 16000 Hz, one channel, 16-bit little-endian PCM.
    const QStringList arguments = {QStringLiteral("-y"), QStringLiteral("-nostdin"), QStringLiteral("-i"),
                                   m_context->videoPath, QStringLiteral("-ar"), QStringLiteral("16000"),
                                   QStringLiteral("-ac"), QStringLiteral("1"), QStringLiteral("-c:a"),
                                   QStringLiteral("pcm_s16le"), m_wavPath};
    log(tr("启动 ffmpeg: %1 %2").arg(program, arguments.join(QLatin1Char(' '))));
    // The failure texts are built now with the resolved program path; the lambda prefixes an error
    // label with the tool's name.
    startProcess({program, arguments, QString(), &TranscriptionService::onFfmpegWavFinished,
                  tr("无法启动 ffmpeg（请检查路径是否在 PATH 或设置是否正确）：%1").arg(program),
                  [](const QString &label) { return QStringLiteral("ffmpeg：%1").arg(label); }});
}

void TranscriptionService::onFfmpegWavFinished(int exitCode, QProcess::ExitStatus exitStatus)
{
    // A late signal after cancel or fail finds m_running false or m_process cleared and is
    // ignored; the same guard opens every completion handler.
    if (!m_running || !m_process)
        return;
    const QString stderrText = takeFinishedProcess();

    // A non-zero exit or a crash fails the run; only the first 800 characters of standard error go
    // to the log.
    if (exitCode != 0 || exitStatus == QProcess::CrashExit) {
        log(tr("ffmpeg 退出码=%1，stderr 摘要：%2").arg(QString::number(exitCode), stderrText.left(800)));
        fail(tr("FFmpeg 抽取音频失败（退出码 %1）。详见调试日志中的 stderr。").arg(exitCode));
        return;
    }
    const QFileInfo wav(m_wavPath);
    // A zero exit code alone is not enough: the WAV must exist before the engine is chosen.
    if (!wav.exists()) {
        fail(tr("FFmpeg 未生成预期的 WAV 文件。"));
        return;
    }
    log(tr("FFmpeg 完成，WAV=%1，大小=%2 字节 (%3 MB)")
            .arg(m_wavPath, QString::number(wav.size()), megabytes(wav.size())));
    decideLocalOrCloud();
}

// The settings are read again here rather than taken over from startTranscription, so a change
// made during extraction takes effect. If both engines have become unusable, the result is
// Engine::None and the run fails.
void TranscriptionService::decideLocalOrCloud()
{
    const qint64 size = QFileInfo(m_wavPath).size();
    const int threshold = AppSettings::whisperCloudThresholdMB();
    const bool local = localAllowed();
    const bool cloud = cloudAllowed();
    switch (chooseEngine(size, threshold, local, cloud)) {
    case Engine::Cloud:
        // The log line records which rule chose the cloud: no local engine, or the size threshold.
        if (!local)
            log(tr("本地 Whisper 未配置，使用云端 API"));
        else
            log(tr("WAV 大小 %1 MB >= 阈值 %2 MB，使用云端 API 加速").arg(megabytes(size)).arg(threshold));
        emit progressMessage(tr("音频较大，正在压缩并上传至云端处理…"));
        startFfmpegCompressMp3();
        return;
    case Engine::Local:
        log(tr("使用本地 whisper-cli 处理"));
        startWhisperLocal();
        return;
    case Engine::None:
        fail(tr("本地 Whisper 未配置且 API Key 为空，无法转写。"));
        return;
    }
}

// Runs whisper-cli on the WAV. The progress state (standard-error buffers, last percentage and
// step clock) is reset before the start, so the first percentage line is emitted and secondsLeft
// measures from this step's beginning.
void TranscriptionService::startWhisperLocal()
{
    emit progressMessage(tr("正在运行 whisper-cli 转写（可能较慢）…"));
    const QString program = AppSettings::resolvedWhisperExecutable();
    const QString model = AppSettings::resolvedWhisperModelPath();
    if (program.isEmpty() || model.isEmpty()) {
        fail(tr("Whisper 可执行文件或模型路径无效。请检查安装目录 tools / models 或自定义路径。"));
        return;
    }
    // "-pp": whisper-cli reports the share of the audio done on standard error as it goes.
    const QStringList arguments = {QStringLiteral("-m"), model, QStringLiteral("-f"), m_wavPath,
                                   QStringLiteral("-osrt"), QStringLiteral("-ojf"), QStringLiteral("-l"),
                                   languageCode(), QStringLiteral("-pp")};
    log(tr("启动 whisper-cli: %1 %2").arg(program, arguments.join(QLatin1Char(' '))));
    m_stderrRead.clear();
    m_stderrPending.clear();
    m_lastPercent = -1;
    m_stepClock.start();
    // The working directory is the run's folder.
    startProcess({program, arguments, m_tempDir->path(), &TranscriptionService::onWhisperFinished,
                  tr("无法启动 whisper-cli：%1").arg(program),
                  [](const QString &label) { return QStringLiteral("whisper-cli：%1").arg(label); }});
    // The standard-error reader is connected only when startProcess left the run alive with a
    // process.
    if (m_running && m_process)
        connect(m_process, &QProcess::readyReadStandardError, this, &TranscriptionService::onWhisperStderr);
}

// Feeds each standard-error chunk to takePercent, which keeps partial lines in m_stderrPending and
// complete lines in m_stderrRead, so takeFinishedProcess can still log the whole text. A repeated
// percentage emits nothing; a new one emits the percentage, the time left by the step clock and
// the overlay text.
void TranscriptionService::onWhisperStderr()
{
    if (!m_running || !m_process)
        return;
    const int percent = TranscriptionProgress::takePercent(&m_stderrPending, m_process->readAllStandardError(),
                                                           &m_stderrRead);
    if (percent < 0 || percent == m_lastPercent)
        return;
    m_lastPercent = percent;
    const int left = TranscriptionProgress::secondsLeft(m_stepClock.elapsed(), percent);
    emit progressValue(percent, left, TranscriptionProgress::localDetail(percent, left));
}

// total is zero or negative while the upload size is unknown, and such reports are ignored. For
// example, 3 MB of 12 MB sent gives 25 percent.
void TranscriptionService::onUploadProgress(qint64 sent, qint64 total)
{
    if (!m_running || !m_reply || total <= 0)
        return;
    // The clamp keeps the value within 0..100 even if sent exceeds total.
    const int percent = static_cast<int>(std::clamp<qint64>(sent * 100 / total, 0, 100));
    if (percent == m_lastPercent)
        return;
    m_lastPercent = percent;
    // Once the audio is up, the service works out of sight: no figure until it answers.
    if (sent >= total)
        emit progressValue(-1, -1, TranscriptionProgress::cloudWaitingDetail());
    else
        emit progressValue(percent, -1, TranscriptionProgress::uploadDetail(percent));
}

// Finishes the local step. Both outputs are logged in truncated form. On a failing exit, up to 500
// characters of standard error become the user's detail, or a hint about mismatched files when
// standard error is empty.
void TranscriptionService::onWhisperFinished(int exitCode, QProcess::ExitStatus exitStatus)
{
    if (!m_running || !m_process)
        return;
    QString stdoutText;
    const QString stderrText = takeFinishedProcess(&stdoutText);
    if (!stderrText.isEmpty())
        log(tr("whisper-cli stderr 摘要：%1").arg(stderrText.left(1200)));
    if (!stdoutText.isEmpty())
        log(tr("whisper-cli stdout 摘要：%1").arg(stdoutText.left(600)));

    if (exitCode != 0 || exitStatus == QProcess::CrashExit) {
        const QString kind = exitStatus == QProcess::CrashExit ? tr("进程崩溃") : tr("非正常退出");
        QString detail = stderrText.trimmed().left(500);
        if (detail.isEmpty()) {
            detail = tr("无 stderr。请确认 tools 内 whisper-cli.exe 与 whisper.dll、ggml.dll 等为同一 zip，且 "
                        "ggml 模型与 whisper 版本匹配。");
        }
        fail(tr("whisper-cli %1（退出码 %2）。%3").arg(kind, QString::number(exitCode), detail));
        return;
    }

    // The full JSON carries each word's time; a whisper-cli that does not write it leaves the SRT.
    m_words.clear();
    QByteArray json;
    {
        QFile jsonFile(m_wavPath + QStringLiteral(".json"));
        if (jsonFile.open(QIODevice::ReadOnly))
            json = jsonFile.readAll();
    }
    // A missing or empty JSON file goes straight to the SRT path.
    if (!json.isEmpty()) {
        QString transcript;
        QString error;
        double maxEnd = 0;
        if (parseWhisperJsonFull(json, &transcript, &m_words, &maxEnd, &error)) {
            log(tr("解析 JSON 成功，字符数=%1，词数=%2，时间轴最大=%3 s")
                    .arg(QString::number(transcript.size()), QString::number(m_words.size()),
                         QString::number(maxEnd, 'f', 2)));
            succeed(transcript, maxEnd);
            return;
        }
        m_words.clear();
        log(tr("whisper-cli 的 JSON 无法使用（%1），改读 SRT").arg(error));
    }

    // The SRT is looked for first at the WAV name plus ".srt" (tovaly.wav.srt), then at the base
    // name (tovaly.srt); only the first path is named in the error.
    QString srtPath = m_wavPath + QStringLiteral(".srt");
    if (!QFileInfo::exists(srtPath)) {
        const QString alternative = m_tempDir->path() + QLatin1Char('/')
                                    + QFileInfo(m_wavPath).completeBaseName() + QStringLiteral(".srt");
        if (!QFileInfo::exists(alternative)) {
            fail(tr("未找到 whisper 生成的 SRT（尝试过 %1）。").arg(srtPath));
            return;
        }
        srtPath = alternative;
    }
    QString transcript;
    QString error;
    double maxEnd = 0;
    // The SRT carries no word times, so on this path m_words stays empty and the project receives
    // no transcriptWords.
    if (!parseSrtFile(srtPath, &transcript, &maxEnd, &error)) {
        fail(error);
        return;
    }
    log(tr("解析 SRT 成功，字幕块折合字符数=%1，时间轴最大=%2 s")
            .arg(QString::number(transcript.size()), QString::number(maxEnd, 'f', 2)));
    succeed(transcript, maxEnd);
}

// Compresses the WAV for upload. At 64 kbit/s mono that is 8000 bytes a second, so the 25 MiB that
// the log warns about is reached after about 3277 seconds, roughly 55 minutes of audio.
void TranscriptionService::startFfmpegCompressMp3()
{
    emit progressMessage(tr("正在压缩音频为 MP3（准备上传云端）…"));
    const QString program = AppSettings::resolvedFfmpegExecutable();
    const QStringList arguments = {QStringLiteral("-y"), QStringLiteral("-nostdin"), QStringLiteral("-i"),
                                   m_wavPath, QStringLiteral("-ar"), QStringLiteral("16000"),
                                   QStringLiteral("-ac"), QStringLiteral("1"), QStringLiteral("-b:a"),
                                   QStringLiteral("64k"), m_mp3Path};
    log(tr("压缩为 MP3: %1 %2").arg(program, arguments.join(QLatin1Char(' '))));
    startProcess({program, arguments, QString(), &TranscriptionService::onFfmpegMp3Finished,
                  tr("无法启动 ffmpeg 压缩 MP3：%1").arg(program),
                  [](const QString &label) { return tr("ffmpeg 压缩 MP3：%1").arg(label); }});
}

void TranscriptionService::onFfmpegMp3Finished(int exitCode, QProcess::ExitStatus exitStatus)
{
    if (!m_running || !m_process)
        return;
    const QString stderrText = takeFinishedProcess();
    if (exitCode != 0 || exitStatus == QProcess::CrashExit) {
        log(tr("ffmpeg MP3 压缩失败 exit=%1: %2").arg(QString::number(exitCode), stderrText.left(800)));
        fail(tr("FFmpeg 压缩音频为 MP3 失败（退出码 %1）。").arg(exitCode));
        return;
    }
    const QFileInfo mp3(m_mp3Path);
    if (!mp3.exists()) {
        fail(tr("FFmpeg 未生成预期的 MP3 文件。"));
        return;
    }
    log(tr("MP3 压缩完成，大小=%1 KB").arg(mp3.size() / 1024));
    // This is only a warning: the upload is still tried, and a refusal arrives as HTTP 413 in
    // onWhisperApiReply.
    if (mp3.size() > 25 * kMiB)
        log(tr("警告：MP3 仍超过 25MB，Whisper API 可能拒绝"));
    uploadToWhisperApi();
}

// Builds a multipart form with the MP3 and the text fields, then posts it with the key as a bearer
// token. The file is parented to the multipart, so deleting the form deletes the file; when no
// reply object comes back, both are deleted here.
void TranscriptionService::uploadToWhisperApi()
{
    emit progressMessage(tr("正在上传音频至 OpenAI Whisper API（仅传音频，不传视频）…"));
    const QString key = AppSettings::whisperApiKey().trimmed();
    if (key.isEmpty()) {
        fail(tr("Whisper API Key 为空。"));
        return;
    }
    auto file = std::make_unique<QFile>(m_mp3Path);
    if (!file->open(QIODevice::ReadOnly)) {
        fail(tr("无法读取压缩后的 MP3 文件。"));
        return;
    }
    // Read before ownership is handed over; the size is used only in the log.
    const qint64 size = file->size();

    auto *multiPart = new QHttpMultiPart(QHttpMultiPart::FormDataType);
    QHttpPart audio;
    audio.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("audio/mpeg"));
    audio.setHeader(QNetworkRequest::ContentDispositionHeader,
                    QStringLiteral("form-data; name=\"file\"; filename=\"audio.mp3\""));
    audio.setBodyDevice(file.get());
    // release() gives up the unique_ptr's ownership, because the Qt parent now deletes the file.
    file.release()->setParent(multiPart);
    multiPart->append(audio);
    const auto textPart = [multiPart](const QString &name, const QByteArray &value) {
        QHttpPart part;
        part.setHeader(QNetworkRequest::ContentDispositionHeader,
                       QStringLiteral("form-data; name=\"%1\"").arg(name));
        part.setBody(value);
        multiPart->append(part);
    };
    textPart(QStringLiteral("model"), "whisper-1");
    // verbose_json with segment and word granularity returns both segment texts and per-word
    // times; the array field is sent once for each granularity.
    textPart(QStringLiteral("response_format"), "verbose_json");
    // Segments for the transcript, words for the captions' timing.
    textPart(QStringLiteral("timestamp_granularities[]"), "segment");
    textPart(QStringLiteral("timestamp_granularities[]"), "word");
    const QString language = languageCode();
    // Leaving the language out lets the service detect it; "auto" itself is never sent.
    if (language != QLatin1String("auto"))
        textPart(QStringLiteral("language"), language.toUtf8());

    log(tr("云端 Whisper 语言参数=%1").arg(language == QLatin1String("auto") ? tr("自动检测") : language));
    log(tr("上传到 Whisper API，文件大小=%1 KB").arg(size / 1024));
    QNetworkReply *reply = NetworkManager::instance()->postMultipart(
        QUrl(AuthConfig::openAiTranscriptionsUrl()), multiPart,
        {{QStringLiteral("Authorization"), QStringLiteral("Bearer %1").arg(key)}}, m_uploadTimeoutMs);
    if (!reply) {
        delete multiPart;
        fail(tr("Whisper API 调用失败：%1。\n%2").arg(QStringLiteral("HTTP 0"), QString()));
        return;
    }
    // Recorded as an outbound audio request.
    OutboundRecord::instance()->appendRequest(reply, OutboundRecord::Kind::Audio);
    m_reply = reply;
    // Reset so that the first upload report, even 0 percent, differs from the last value and is
    // emitted.
    m_lastPercent = -1;
    connect(reply, &QNetworkReply::uploadProgress, this, &TranscriptionService::onUploadProgress);
    connect(reply, &QNetworkReply::finished, this, &TranscriptionService::onWhisperApiReply);
}

// Handles the finished reply once. The body, status and error are read before deleteLater, and
// m_reply is cleared so that releaseRunResources does not abort a reply that has already finished.
void TranscriptionService::onWhisperApiReply()
{
    if (!m_running || !m_reply)
        return;
    QNetworkReply *reply = m_reply;
    const QByteArray body = reply->readAll();
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    const QNetworkReply::NetworkError error = reply->error();
    reply->deleteLater();
    m_reply.clear();

    // Any network error, or a status other than 200, fails the run. 401, 413 and 429 get a
    // specific reason, other statuses read "HTTP n", and up to 300 bytes of the body follow in the
    // message.
    if (error != QNetworkReply::NoError || status != 200) {
        log(tr("Whisper API 错误 HTTP=%1: %2").arg(QString::number(status), QString::fromUtf8(body.left(800))));
        QString reason;
        if (status == 401)
            reason = tr("API Key 无效或过期");
        else if (status == 413)
            reason = tr("文件过大，超出 Whisper API 限制（25MB）");
        else if (status == 429)
            reason = tr("请求过于频繁，请稍后重试");
        else
            reason = QStringLiteral("HTTP %1").arg(status);
        fail(tr("Whisper API 调用失败：%1。\n%2").arg(reason, QString::fromUtf8(body.left(300))));
        return;
    }

    log(tr("Whisper API 返回成功，数据量=%1 字节").arg(body.size()));
    QString transcript;
    QString parseError;
    double maxEnd = 0;
    // parseVerboseJson fills m_words, and succeed moves it into the project.
    m_words.clear();
    if (!parseVerboseJson(body, &transcript, &maxEnd, &parseError, &m_words)) {
        fail(parseError);
        return;
    }
    log(tr("云端转写解析成功，字符数=%1，时间轴最大=%2 s")
            .arg(QString::number(transcript.size()), QString::number(maxEnd, 'f', 2)));
    succeed(transcript, maxEnd);
}

// Reads the cloud's verbose JSON. Words with empty text, a missing start (read as -1) or an end
// before the start are dropped. When the segments key exists, each segment gives one
// "[hh:mm:ss.mmm --> hh:mm:ss.mmm] text" line and updates maxEndSeconds, and a list with no text
// fails even if a plain text is present. Without segments, a non-empty "text" becomes a single
// line.
bool TranscriptionService::parseVerboseJson(const QByteArray &body, QString *transcript,
                                            double *maxEndSeconds, QString *error, QList<TimedWord> *words)
{
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(body, &parseError);
    if (parseError.error != QJsonParseError::NoError) {
        *error = tr("Whisper API 返回 JSON 解析失败: %1").arg(parseError.errorString());
        return false;
    }
    // A document that is not an object yields an empty object, which ends in the
    // unrecognised-format error.
    const QJsonObject object = document.object();
    transcript->clear();
    *maxEndSeconds = 0;
    if (words) {
        words->clear();
        for (const QJsonValue &value : object.value(QStringLiteral("words")).toArray()) {
            const QJsonObject word = value.toObject();
            const TimedWord timed{word.value(QStringLiteral("start")).toDouble(-1),
                                  word.value(QStringLiteral("end")).toDouble(-1),
                                  word.value(QStringLiteral("word")).toString().trimmed()};
            if (!timed.text.isEmpty() && timed.start >= 0 && timed.end >= timed.start)
                words->append(timed);
        }
    }
    if (object.contains(QStringLiteral("segments"))) {
        for (const QJsonValue &value : object.value(QStringLiteral("segments")).toArray()) {
            const QJsonObject segment = value.toObject();
            const QString text = segment.value(QStringLiteral("text")).toString().trimmed();
            if (text.isEmpty())
                continue;
            const double start = segment.value(QStringLiteral("start")).toDouble();
            const double end = segment.value(QStringLiteral("end")).toDouble();
            *transcript += QStringLiteral("[%1 --> %2] %3\n")
                               .arg(formatCloudTime(start), formatCloudTime(end), text);
            *maxEndSeconds = std::max(*maxEndSeconds, end);
        }
        if (transcript->isEmpty()) {
            *error = tr("Whisper API 返回无有效 segment");
            return false;
        }
        return true;
    }
    const QString text = object.value(QStringLiteral("text")).toString().trimmed();
    if (!text.isEmpty()) {
        *transcript = QStringLiteral("[00:00:00.000 --> 99:99:99.999] %1\n").arg(text);
        return true;
    }
    *error = tr("Whisper API 返回格式无法识别");
    return false;
}

// Formats milliseconds as hh:mm:ss.mmm, with negative values shown as zero; 3723004 gives
// "01:02:03.004". Hours do not wrap, so values of 100 hours or more get three or more hour digits.
QString TranscriptionService::millisecondsText(qint64 ms)
{
    ms = std::max<qint64>(ms, 0);
    return QStringLiteral("%1:%2:%3.%4")
        .arg(ms / 3600000, 2, 10, QLatin1Char('0'))
        .arg((ms / 60000) % 60, 2, 10, QLatin1Char('0'))
        .arg((ms / 1000) % 60, 2, 10, QLatin1Char('0'))
        .arg(ms % 1000, 3, 10, QLatin1Char('0'));
}

// Reads whisper-cli's full JSON. Each transcription entry with text and millisecond offsets
// becomes one transcript line, and its tokens are joined into words. Entries with empty text, a
// missing start, or an end not after the start are skipped. All outputs are cleared first, and on
// failure words is left empty.
bool TranscriptionService::parseWhisperJsonFull(const QByteArray &body, QString *transcript,
                                                QList<TimedWord> *words, double *maxEndSeconds,
                                                QString *error)
{
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(body, &parseError);
    transcript->clear();
    words->clear();
    *maxEndSeconds = 0;
    if (parseError.error != QJsonParseError::NoError || !document.isObject()) {
        *error = parseError.errorString();
        return false;
    }
    const QJsonValue entries = document.object().value(QStringLiteral("transcription"));
    if (!entries.isArray()) {
        *error = QStringLiteral("no transcription[]");
        return false;
    }
    // Offsets are in milliseconds; a missing key becomes -1, which the checks below reject.
    const auto millis = [](const QJsonObject &item, const QString &key) {
        return qint64(item.value(QStringLiteral("offsets")).toObject().value(key).toDouble(-1));
    };
    for (const QJsonValue &value : entries.toArray()) {
        const QJsonObject entry = value.toObject();
        const QString text = entry.value(QStringLiteral("text")).toString().trimmed();
        const qint64 from = millis(entry, QStringLiteral("from"));
        const qint64 to = millis(entry, QStringLiteral("to"));
        if (text.isEmpty() || from < 0 || to <= from)
            continue;
        *transcript += QStringLiteral("[%1 --> %2] %3\n").arg(millisecondsText(from), millisecondsText(to), text);
        *maxEndSeconds = std::max(*maxEndSeconds, to / 1000.0);
        bool firstOfEntry = true;
        for (const QJsonValue &tokenValue : entry.value(QStringLiteral("tokens")).toArray()) {
            const QJsonObject token = tokenValue.toObject();
            const QString piece = token.value(QStringLiteral("text")).toString();
            const qint64 start = millis(token, QStringLiteral("from"));
            const qint64 end = millis(token, QStringLiteral("to"));
            const QString trimmed = piece.trimmed();
            // Tokens with empty text, negative or reversed times, or markers beginning "[_" or
            // "<|" add nothing.
            if (trimmed.isEmpty() || start < 0 || end < start || trimmed.startsWith(QLatin1String("[_"))
                || trimmed.startsWith(QLatin1String("<|")))
                continue;
            // A token starts a new word at the beginning of an entry, when it has leading
            // whitespace, or when its first character is CJK; otherwise it is appended to the
            // previous word and extends that word's end. For example, " Hel" (0–200 ms) followed
            // by "lo" (200–350 ms) gives "Hello" from 0 s to 0.35 s.
            const bool beginsWord = firstOfEntry || words->isEmpty() || piece.front().isSpace()
                                    || CaptionCues::containsCjk(trimmed.left(1));
            if (beginsWord)
                words->append({start / 1000.0, end / 1000.0, trimmed});
            else {
                words->last().text += trimmed;
                words->last().end = std::max(words->last().end, end / 1000.0);
            }
            firstOfEntry = false;
        }
    }
    if (transcript->isEmpty()) {
        *error = QStringLiteral("no segment with text");
        words->clear();
        return false;
    }
    return true;
}

// Splits seconds into hh:mm:ss.mmm with the milliseconds truncated, not rounded; 3661.25 gives
// "01:01:01.250".
QString TranscriptionService::formatCloudTime(double seconds)
{
    const qint64 whole = qint64(seconds);
    const qint64 millis = qint64((seconds - std::floor(seconds)) * 1000.0);
    return QStringLiteral("%1:%2:%3.%4")
        .arg(whole / 3600, 2, 10, QLatin1Char('0'))
        .arg((whole % 3600) / 60, 2, 10, QLatin1Char('0'))
        .arg(whole % 60, 2, 10, QLatin1Char('0'))
        .arg(millis, 3, 10, QLatin1Char('0'));
}

// Applies a finished transcript. The result is refused when the context is gone, when the
// project's video changed during the run, or when the text looks like repetitive hallucination.
// Only then are the words, transcript and duration written and finished(true) emitted.
void TranscriptionService::succeed(const QString &transcript, double maxEndSeconds)
{
    // Without a context nothing can be written, so the run is ended here with an internal error.
    if (!m_context) {
        releaseRunResources();
        m_running = false;
        emit finished(false, tr("内部错误：上下文丢失。"));
        return;
    }
    // A new import meanwhile: this transcript belongs to the previous video.
    if (m_context->videoPath != m_videoPath) {
        log(tr("视频已更换（%1），丢弃旧视频的转写结果").arg(m_videoPath));
        fail(tr("转写期间导入了新的视频，已丢弃上一个视频的转写结果。请重新开始生成。"));
        return;
    }
    QString reason;
    if (looksLikeHallucinatedTranscript(transcript, &reason)) {
        log(tr("疑似幻觉文字稿，拒绝采用：%1").arg(reason));
        fail(tr("转写结果疑似无效（%1）。\n常见原因：语言被固定为英文，或模型过小。\n请在「设置 → 基础设置」将转写语言设为"
                "留空/auto（自动检测中英），或改用更大模型后重试。")
                 .arg(reason));
        return;
    }

    ProjectContext *context = m_context;
    context->transcriptWords = m_words;
    m_words.clear();
    context->setTranscript(transcript);
    // The duration only grows. A last cue ending at 62.3 s makes it 63 when the project held less;
    // the 0.1 s floor skips the untimed cloud text, whose end is 0.
    if (maxEndSeconds > 0.1) {
        const int m = std::max(1, int(std::ceil(maxEndSeconds)));
        if (context->durationSec < m) {
            log(tr("根据字幕结束时间将 videoDuration 从 %1 调整为 %2 秒")
                    .arg(QString::number(context->durationSec), QString::number(m)));
            context->durationSec = m;
        }
    }
    // The stage returns to Idle before finished is emitted, so receivers see the project ready.
    context->setStage(ProjectContext::Stage::Idle);
    emit progressMessage(tr("语音转写完成（%1 字符），可进行 AI 分析").arg(transcript.size()));

    // Resources are released and m_running drops before finished is emitted, so a receiver that
    // starts a new run finds the service idle.
    releaseRunResources();
    m_running = false;
    m_context.clear();
    log(tr("转写成功，已写入 ProjectContext::transcript"));
    emit finished(true, tr("语音转写完成，共 %1 字符").arg(transcript.size()));
}

// Ends a run without emitting finished. The project stage returns to Idle, and the process, reply
// and folder are released.
void TranscriptionService::cancel()
{
    if (!m_running)
        return;
    m_running = false;
    log(tr("转写已取消"));
    if (m_context)
        m_context->setStage(ProjectContext::Stage::Idle);
    releaseRunResources();
    m_context.clear();
}

// Ends the run with finished(false, message). The m_running guard makes it report only once: a
// second failure from a late signal of the same run returns at the top.
void TranscriptionService::fail(const QString &message)
{
    if (!m_running)
        return;
    m_running = false;
    log(tr("失败: %1").arg(message));
    if (m_context)
        m_context->setStage(ProjectContext::Stage::Idle);
    releaseRunResources();
    m_context.clear();
    emit finished(false, message);
}

// Disconnects the current process and reply from the service before killing or aborting them, so
// their final signals reach no handler; both are then deleted later. The folder is unregistered
// from the leftover record before the QTemporaryDir is reset. Each part is skipped when it is not
// held, so the call also works on an idle service.
void TranscriptionService::releaseRunResources()
{
    // Words from an unfinished run must not reach a later one.
    m_words.clear();
    if (QProcess *process = m_process.data()) {
        process->disconnect(this);
        process->kill();
        process->deleteLater();
    }
    m_process.clear();
    if (QNetworkReply *reply = m_reply.data()) {
        reply->disconnect(this);
        reply->abort();
        reply->deleteLater();
    }
    m_reply.clear();
    if (m_tempDir)
        RunLeftovers::release(m_tempDir->path());
    m_tempDir.reset();
}

double TranscriptionService::srtTimestampToSeconds(const QString &text)
{
    return SubtitleGenerator::timestampSeconds(text);
}

bool TranscriptionService::parseSrtFile(const QString &path, QString *transcript,
                                        double *maxEndSeconds, QString *error)
{
    static const QRegularExpression blockSeparator(QStringLiteral("\\r?\\n\\r?\\n"));
    static const QRegularExpression lineSeparator(QStringLiteral("\\r?\\n"));
    static const QRegularExpression cueNumber(QStringLiteral("^\\d+$"));
    static const QRegularExpression timeLineRe(QStringLiteral(
        "^\\s*(\\d\\d:\\d\\d:\\d\\d[,.]\\d{3})\\s*-->\\s*(\\d\\d:\\d\\d:\\d\\d[,.]\\d{3})\\s*$"));

    QFile file(path);
    // Binary read: the separators below accept both CR LF and LF.
    if (!file.open(QIODevice::ReadOnly)) {
        *error = tr("无法读取 SRT：%1").arg(path);
        return false;
    }
    const QString content = QString::fromUtf8(file.readAll());
    transcript->clear();
    *maxEndSeconds = 0;
    for (const QString &block : content.split(blockSeparator)) {
        const QStringList lines = block.split(lineSeparator, Qt::SkipEmptyParts);
        if (lines.isEmpty())
            continue;
        // i is the index of the time line: 1 when a cue number comes first, otherwise 0.
        const int i = cueNumber.match(lines.first().trimmed()).hasMatch() ? 1 : 0;
        if (i >= lines.size())
            continue;
        const QRegularExpressionMatch time = timeLineRe.match(lines.at(i).trimmed());
        if (!time.hasMatch())
            continue;
        // The comma becomes a dot so that SRT times match the transcript's time format.
        const QString start = time.captured(1).trimmed().replace(QLatin1Char(','), QLatin1Char('.'));
        const QString end = time.captured(2).trimmed().replace(QLatin1Char(','), QLatin1Char('.'));
        QStringList texts;
        for (int k = i + 1; k < lines.size(); ++k)
            texts << lines.at(k).trimmed();
        const QString text = texts.join(QLatin1Char(' ')).trimmed();
        if (text.isEmpty())
            continue;
        *transcript += QStringLiteral("[%1 --> %2] %3\n").arg(start, end, text);
        *maxEndSeconds = std::max(*maxEndSeconds, srtTimestampToSeconds(end));
    }
    if (transcript->isEmpty()) {
        *error = tr("SRT 中未解析到有效字幕块：%1").arg(path);
        *maxEndSeconds = 0;
        return false;
    }
    return true;
}

// Flags a transcript that is mostly repetition; eight or more cue texts are needed before anything
// is flagged. It rejects more than five consecutive texts that are equal ignoring case. It also
// rejects at least 20 texts of which distinct ones are under a quarter; for example, 20 texts with
// 4 distinct give 0.2 and are rejected.
bool TranscriptionService::looksLikeHallucinatedTranscript(const QString &transcript, QString *reason)
{
    // Strips the leading bracketed time span; a line without one counts as a whole.
    static const QRegularExpression cueRe(QStringLiteral("^\\[[^\\]]+\\]\\s*(.*)$"));
    const QStringList lines = transcript.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    if (lines.size() <= 7)
        return false;
    QStringList texts;
    for (const QString &line : lines) {
        const QString trimmed = line.trimmed();
        const QRegularExpressionMatch match = cueRe.match(trimmed);
        const QString text = (match.hasMatch() ? match.captured(1) : line).trimmed();
        if (!text.isEmpty())
            texts << text;
    }
    if (texts.size() <= 7)
        return false;

    int longest = 1;
    int run = 1;
    QSet<QString> distinct;
    distinct.insert(texts.first().toLower());
    for (int i = 1; i < texts.size(); ++i) {
        // run counts consecutive equal texts, so six identical lines in a row make longest 6 and
        // cause a rejection.
        run = texts.at(i).compare(texts.at(i - 1), Qt::CaseInsensitive) == 0 ? run + 1 : 1;
        longest = std::max(longest, run);
        distinct.insert(texts.at(i).toLower());
    }
    const double ratio = double(distinct.size()) / double(texts.size());
    const bool reject = longest > 5 || (texts.size() >= 20 && ratio < 0.25);
    if (reject && reason) {
        *reason = tr("检测到高度重复字幕（最长连续相同 %1 句，唯一句占比 %2%）")
                      .arg(QString::number(longest), QString::number(qRound(ratio * 100.0)));
    }
    return reject;
}
