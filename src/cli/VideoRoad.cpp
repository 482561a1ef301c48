/*
 * Runs the app's media services without a window for the command-line runners. importVideo probes
 * a file and blocks until it is done, while transcribe, analyze and exportClips start asynchronous
 * work that ends in finishStep, which clears m_busy and emits stepFinished. The service handlers
 * ignore signals when m_busy is false, so results that arrive after a step has ended are dropped.
 * Export progress is folded into one overall percentage, and each clip's check and written file
 * are gathered in m_files. Follow framing can first wait for FramingAnalyzer, with m_afterFraming
 * holding the export to resume. interrupt cancels framing and any running export.
 */
#include "VideoRoad.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonObject>
#include <QStandardPaths>

#include "analysis/AiAnalysisService.h"
#include "analysis/ApiService.h"
#include "app/ProjectContext.h"
#include "cli/CliCommandParser.h"
#include "cli/CliJson.h"
#include "media/ExportModeRule.h"
#include "media/FramingAnalyzer.h"
#include "media/MediaTools.h"
#include "media/VideoExportService.h"
#include "media/VideoImporter.h"
#include "transcription/TranscriptionService.h"

namespace {

// A program name as the settings give it: a path to a file, or a name found on the search path.
bool programAvailable(const QString &program)
{
    // A blank name is never available.
    if (program.trimmed().isEmpty())
        return false;
    const QFileInfo info(program);
    // A name with a slash is a path and must be an executable file; a bare name such as "ffmpeg"
    // is looked up on the search path.
    if (info.isAbsolute() || program.contains(QLatin1Char('/')))
        return info.isFile() && info.isExecutable();
    return !QStandardPaths::findExecutable(program).isEmpty();
}

} // namespace

VideoRoad::ExportOptions VideoRoad::exportOptionsOf(const CliCommand &command)
{
    ExportOptions options;
    options.ratio = command.ratio;
    options.framing = command.framing;
    options.subtitles = command.subtitles;
    options.watermark = command.watermark;
    options.loudness = command.loudness;
    options.loudnessTarget = command.loudnessTarget;
    options.emphasis = command.emphasis;
    options.safeArea = command.safeArea;
    return options;
}

VideoRoad::VideoRoad(QObject *parent)
    : QObject(parent)
    , m_project(new ProjectContext(this))
    , m_importer(new VideoImporter(m_project, this))
    , m_transcription(new TranscriptionService(this))
    , m_api(new ApiService(this))
    , m_analysis(new AiAnalysisService(m_project, m_api, this))
    , m_export(new VideoExportService(this))
    , m_framing(new FramingAnalyzer(this))
{
    // The stored continuation runs after each finished framing analysis and decides for itself
    // whether all the ranges it waits for are ready.
    connect(m_framing, &FramingAnalyzer::analysisFinished, this, [this] {
        // A copy: the call may replace m_afterFraming while it runs.
        if (const std::function<void()> next = m_afterFraming)
            next();
    });
    connect(m_transcription, &TranscriptionService::progressMessage, this, &VideoRoad::progressText);
    connect(m_transcription, &TranscriptionService::progressValue, this, &VideoRoad::transcriptionProgress);
    connect(m_transcription, &TranscriptionService::finished, this, &VideoRoad::onTranscriptionFinished);
    connect(m_analysis, &AiAnalysisService::analysisProgress, this, &VideoRoad::progressText);
    connect(m_analysis, &AiAnalysisService::analysisFinished, this, &VideoRoad::onAnalysisFinished);
    connect(m_export, &VideoExportService::clipExportStarted, this, [this](int, int current, int total) {
        m_exportCurrent = current;
        m_exportTotal = total;
        // Each clip starts at its share of the whole: clip 2 of 4 starts at (2 - 1) * 100 / 4 =
        // 25.
        emit progressPercent((current - 1) * 100 / qMax(1, total));
    });
    connect(m_export, &VideoExportService::clipExportProgress, this, [this](int, int percent) {
        // Example: clip 2 of 4 at 60% gives (100 + 60) / 4 = 40 overall.
        emit progressPercent(((m_exportCurrent - 1) * 100 + percent) / qMax(1, m_exportTotal));
    });
    // A check result opens a new entry, and the clip's finished signal that follows fills in its
    // path.
    connect(m_export, &VideoExportService::clipVerified, this, [this](int clipIndex, bool passed, const QString &reason) {
        ExportedFile file;
        file.clipIndex = clipIndex;
        file.checked = true;
        file.checkFailure = passed ? QString() : reason;
        m_files.append(file);
    });
    connect(m_export, &VideoExportService::clipExportFinished, this,
            [this](int clipIndex, bool success, const QString &outputPath) {
                // A new entry is opened unless the last one belongs to this clip and has no path
                // yet, so a clip checked first is completed rather than listed twice.
                if (m_files.isEmpty() || m_files.constLast().clipIndex != clipIndex || !m_files.constLast().path.isEmpty()) {
                    ExportedFile file;
                    file.clipIndex = clipIndex;
                    m_files.append(file);
                }
                ExportedFile &file = m_files.last();
                file.written = success;
                // A failed or stopped clip's file is removed by the service.
                file.path = success ? outputPath : QString();
            });
    connect(m_export, &VideoExportService::batchFinished, this, &VideoRoad::onBatchFinished);
}

VideoRoad::~VideoRoad() = default;

CliExitCode VideoRoad::checkMediaTools(QString *message)
{
    // ffprobe is looked for relative to the ffmpeg program, which is why ffmpeg is checked first.
    const QString ffmpeg = MediaTools::ffmpegProgram();
    if (!programAvailable(ffmpeg)) {
        *message = tr("找不到 ffmpeg：%1（请安装 FFmpeg 或在设置中指定路径）").arg(ffmpeg);
        return CliExitCode::Tool;
    }
    if (MediaTools::ffprobeProgram(ffmpeg).isEmpty()) {
        *message = tr("找不到 ffprobe（应与 ffmpeg 放在一起或位于 PATH 中）");
        return CliExitCode::Tool;
    }
    return CliExitCode::Done;
}

bool VideoRoad::useTranscriptFile(const QString &path, QString *message)
{
    QJsonObject document;
    QString text;
    // On failure the message holds the reason and the project's transcript text is not replaced.
    if (!CliJson::readObject(path, &document, message)
        || !CliJson::transcriptText(document, &text, message, &m_project->transcriptWords))
        return false;
    m_project->setTranscript(text);
    return true;
}

CliExitCode VideoRoad::importVideo(const QString &path, QString *message)
{
    const QFileInfo info(path);
    if (!info.exists() || info.isDir()) {
        *message = tr("文件不存在：%1").arg(path);
        return CliExitCode::Input;
    }
    if (!info.isReadable()) {
        *message = tr("文件不可读：%1").arg(path);
        return CliExitCode::Input;
    }
    if (const CliExitCode tools = checkMediaTools(message); tools != CliExitCode::Done)
        return tools;
    bool ok = false;
    QString importMessage;
    // The local context object ends the connection when this call returns, so later imports never
    // write to these locals.
    QObject context;
    connect(m_importer, &VideoImporter::importFinished, &context, [&](bool success, const QString &text) {
        ok = success;
        importMessage = text;
    });
    // If importFinished never arrives during the blocking import, ok stays false and the file is
    // refused as input.
    m_importer->importFileBlocking(path);
    if (!ok) {
        *message = importMessage;
        return CliExitCode::Input;
    }
    // ffprobe is there (checked above): a file it cannot read, or one without a picture, is no video.
    if (!m_project->source.valid || !m_project->source.hasVideo) {
        *message = tr("不是可用的视频文件：%1").arg(path);
        return CliExitCode::Input;
    }
    return CliExitCode::Done;
}

void VideoRoad::transcribe(const QString &engine, const QString &language)
{
    // m_busy is set first so that both the early finishes below and the service's later finished
    // signal are accepted.
    m_busy = true;
    // Only a valid source known to lack audio is refused here; an invalid one goes on to the
    // service.
    if (m_project->source.valid && !m_project->source.hasAudio) {
        finishStep(CliExitCode::Input, tr("这个视频没有音轨，无法转写语音：%1").arg(m_project->videoPath));
        return;
    }
    using Engine = TranscriptionService::Engine;
    // "local" and "cloud" force one engine; any other value means no preference, and both are
    // tried.
    const Engine preference = engine == QLatin1String("local")   ? Engine::Local
                              : engine == QLatin1String("cloud") ? Engine::Cloud
                                                                 : Engine::None;
    m_transcription->setEnginePreference(preference);
    m_transcription->setLanguageOverride(language);
    // The language code is read after the override, so it reflects --language when one is given.
    m_language = m_transcription->languageCode();
    // Example: preference Cloud makes local false; if no cloud key exists either, both are false
    // and the cloud message is chosen.
    const bool local = preference != Engine::Cloud && m_transcription->canUseLocal();
    const bool cloud = preference != Engine::Local && m_transcription->canUseCloud();
    if (!local && !cloud) {
        QString message;
        if (preference == Engine::Cloud)
            message = tr("云端转写需要 OpenAI Whisper API Key（在设置中填写）");
        else if (preference == Engine::Local)
            message = tr("本地转写未就绪：找不到 whisper-cli 或模型文件（见设置中的转写路径）");
        else
            message = tr("没有可用的语音转写：本地 whisper-cli 或模型缺失，且未设置 Whisper API Key");
        finishStep(CliExitCode::Tool, message);
        return;
    }
    QString toolProblem;
    if (const CliExitCode tools = checkMediaTools(&toolProblem); tools != CliExitCode::Done) {
        finishStep(tools, toolProblem);
        return;
    }
    m_transcription->startTranscription(m_project);
}

void VideoRoad::onTranscriptionFinished(bool ok, const QString &message)
{
    // A finished signal outside a step of this road is ignored.
    if (!m_busy)
        return;
    finishStep(ok ? CliExitCode::Done : CliExitCode::Service, ok ? QString() : tr("转写失败：%1").arg(message));
}

void VideoRoad::setAbout(const QString &about)
{
    m_api->setAbout(about);
}

void VideoRoad::analyze(const QString &idToken, int count, int minSeconds, int maxSeconds)
{
    m_busy = true;
    // A count of zero or less keeps the service's own number of clips.
    if (count > 0)
        m_api->setMaxClips(count);
    if (minSeconds > 0 || maxSeconds > 0) {
        // A missing bound is filled in from the other: only --max 20 gives 20 to 20, since
        // qMin(30, 20) = 20; only --min 45 gives 45 to 90; both given are used as they are.
        const int shortest = minSeconds > 0 ? minSeconds : qMin(30, maxSeconds);
        const int longest = maxSeconds > 0 ? maxSeconds : qMax(90, shortest);
        m_api->setClipDurationRange(shortest, longest);
    }
    // Always through the service's proxy with the session, as the window does.
    m_analysis->startAnalysis(AiAnalysisProvider::Gemini, idToken);
}

void VideoRoad::onAnalysisFinished(bool ok, const QString &message)
{
    if (!m_busy)
        return;
    finishStep(ok ? CliExitCode::Done : CliExitCode::Service, ok ? QString() : tr("分析失败：%1").arg(message));
}

void VideoRoad::exportClips(const QList<int> &clipIndices, const QString &outputDir, const ExportOptions &options)
{
    m_busy = true;
    // Cleared so that files from an earlier export do not mix into this step's results.
    m_files.clear();
    if (!QDir().mkpath(outputDir) || !VideoExportService::outputDirectoryWritable(outputDir)) {
        finishStep(CliExitCode::Output, tr("输出目录不可写：%1").arg(outputDir));
        return;
    }
    const bool following = options.framing == QLatin1String("follow") || options.framing == QLatin1String("split");
    // A false return means framing analysis is still running; the step stays busy, and
    // m_afterFraming calls exportClips again later.
    if (following && !prepareFollowFraming(clipIndices, outputDir, options))
        return;
    const bool subtitles = options.subtitles != QLatin1String("none");
    const bool blurFill = options.framing == QLatin1String("blur");
    const VideoExportService::CropMode mode =
        ExportModeRule::choose(*m_project, clipIndices, options.ratio, subtitles, blurFill, options.watermark);
    // Copying the stream is allowed only when the mode rule itself picks FastCopy; otherwise the
    // request is a usage error.
    if (options.framing == QLatin1String("copy") && mode != VideoExportService::CropMode::FastCopy) {
        finishStep(CliExitCode::Usage,
                   tr("无法直接复制视频流：需要画面比例与源视频一致、不烧录字幕和水印，且源视频为方形像素 8 位 SDR"));
        return;
    }
    m_export->setLoudnessNormalisation(options.loudness, options.loudnessTarget);
    m_export->setCaptionLook(options.safeArea, options.emphasis);
    // With subtitles "none", the style passed is "classic" but burning is switched off.
    m_export->startBatchExport(m_project, clipIndices, outputDir, options.ratio,
                               subtitles ? options.subtitles : QStringLiteral("classic"), subtitles, mode, blurFill,
                               options.watermark);
}

bool VideoRoad::prepareFollowFraming(const QList<int> &clipIndices, const QString &outputDir,
                                     const ExportOptions &options)
{
    // Any continuation left from an earlier request is dropped before a new one may be set.
    m_afterFraming = nullptr;
    const int width = m_project->width;
    const int height = m_project->height;
    // When following does not apply to this ratio and source size, the export goes on with the
    // plain crop.
    if (!FramingAnalyzer::followApplies(options.ratio, width, height))
        return true; // the plain crop
    bool waiting = false;
    // Out-of-range indices are skipped; each request is registered, and waiting becomes true if
    // any result is not in yet.
    for (const int index : clipIndices) {
        if (index < 0 || index >= m_project->clips.size())
            continue;
        const QString key = m_framing->request(
            FramingAnalyzer::requestFor(m_project->videoPath, width, height, m_project->clips.at(index)));
        waiting = waiting || !m_framing->contains(key);
    }
    if (waiting) {
        emit progressText(tr("正在分析人物位置…"));
        // The closure holds its own copies of the arguments. It returns early while any in-range
        // clip lacks a result, then clears itself and re-enters exportClips, which now finds every
        // result and sets the paths.
        m_afterFraming = [this, clipIndices, outputDir, options] {
            for (const int index : clipIndices) {
                if (index >= 0 && index < m_project->clips.size()
                    && !m_framing->contains(FramingAnalyzer::keyOf(FramingAnalyzer::requestFor(
                        m_project->videoPath, m_project->width, m_project->height, m_project->clips.at(index)))))
                    return;
            }
            m_afterFraming = nullptr;
            exportClips(clipIndices, outputDir, options);
        };
        return false;
    }
    // A range whose analysis failed gets no path: the centred crop (the analyser logged why).
    QHash<int, FramingPath> paths;
    // The split flag asks the analyser for a split-screen path rather than a single following
    // crop.
    for (const int index : clipIndices) {
        if (index >= 0 && index < m_project->clips.size())
            paths.insert(index, m_framing->pathFor(m_project->videoPath, width, height, m_project->clips.at(index),
                                                   options.ratio, options.framing == QLatin1String("split")));
    }
    m_export->setFramingPaths(paths);
    return true;
}

void VideoRoad::onBatchFinished(int successCount, int failCount, const QString &outputDir, int failureKind)
{
    Q_UNUSED(successCount);
    if (!m_busy)
        return;
    // An interrupted batch reports Interrupted whatever the clip counts say.
    if (m_interrupted) {
        finishStep(CliExitCode::Interrupted, tr("已中断"));
        return;
    }
    QStringList checkFailures;
    for (const ExportedFile &file : std::as_const(m_files)) {
        if (file.checked && !file.checkFailure.isEmpty())
            checkFailures << tr("片段 %1：%2").arg(QString::number(file.clipIndex + 1), file.checkFailure);
    }
    // No failed clip means success, whatever successCount holds.
    if (failCount == 0) {
        finishStep(CliExitCode::Done, QString());
    } else if (!checkFailures.isEmpty() || failureKind == 4) {
        finishStep(CliExitCode::Check, tr("导出的文件没有通过检查，已被删除：%1").arg(checkFailures.join(QStringLiteral("; "))));
    } else if (const QStringList refused = m_export->refusedOutputs(); !refused.isEmpty()) {
        finishStep(CliExitCode::Output,
                   tr("输出文件与输入的视频是同一个文件，已拒绝覆盖：%1").arg(refused.join(QStringLiteral("; "))));
    } else if (failureKind == 1) {
        finishStep(CliExitCode::Output, tr("输出目录不可写：%1").arg(outputDir));
    } else if (failureKind == 2) {
        finishStep(CliExitCode::Tool, tr("无法启动 ffmpeg"));
    } else {
        finishStep(CliExitCode::Service, tr("ffmpeg 导出失败（%1 个片段），详见日志").arg(failCount));
    }
}

void VideoRoad::interrupt()
{
    m_interrupted = true;
    m_afterFraming = nullptr;
    m_framing->cancelAll();
    // The cancelled batch still sends batchFinished, and the handler turns it into Interrupted
    // through m_interrupted.
    if (m_export->isRunning()) {
        // Ends the batch at once: the clip in flight is removed, finished files stay.
        m_export->cancelExport();
        return;
    }
    // Transcription and analysis stop when the road is destroyed (their processes are killed,
    // their requests dropped).
    if (m_busy)
        finishStep(CliExitCode::Interrupted, tr("已中断"));
}

void VideoRoad::finishStep(CliExitCode code, const QString &message)
{
    // m_busy is cleared before the signal, so a handler may start the next step, and late signals
    // from the ended one are ignored.
    m_busy = false;
    emit stepFinished(code, message);
}
