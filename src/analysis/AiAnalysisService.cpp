/*
 * Turns a model's clip proposals for the project's transcript into ClipInfo entries stored on the
 * shared ProjectContext. startAnalysis sets the project stage and hands the transcript to
 * ApiService, with callbacks that hold a guarded pointer to this service and the video path taken
 * when the request was made. When the answer comes, the success handler converts the JSON with
 * jsonToClipList, which sorts by score, and trims the clips with sanitizeClipsToVideoDuration. If
 * no clip survives for a video of known length, it falls back to one whole-video clip, then stores
 * the clips, sets the stage to Ready and emits clipsUpdated. Either handler compares the video
 * path first, so an answer that arrives after a new import does not overwrite the current video's
 * clips or stage.
 */
#include "AiAnalysisService.h"

#include <QDebug>
#include <QJsonObject>
#include <QRegularExpression>

#include <algorithm>

#include "analysis/ApiService.h"
#include "app/AppSettings.h"
#include "diagnostics/AppLogger.h"

namespace {

// Category tag used for every log line written from this file.
const QString kCategory = QStringLiteral("AiAnalysis");

QString stringOf(const QJsonObject &object, const QString &key)
{
    return object.value(key).toString();
}

// Anything other than an array yields an empty list; non-string elements become empty strings
// rather than being skipped.
QStringList stringsOf(const QJsonObject &object, const QString &key)
{
    QStringList result;
    const QJsonValue value = object.value(key);
    if (!value.isArray())
        return result;
    for (const QJsonValue &element : value.toArray())
        result << element.toString();
    return result;
}

// Only a whole JSON number within int range is accepted: 87 gives 87, while 87.5, "87" or 1e12
// give 0.
int wholeNumberOf(const QJsonObject &object, const QString &key)
{
    const QJsonValue value = object.value(key);
    if (!value.isDouble())
        return 0;
    const double number = value.toDouble();
    if (number != std::trunc(number) || number < INT_MIN || number > INT_MAX)
        return 0;
    return int(number);
}

// Sorts highest score first; std::sort is not stable, so clips with equal scores may come out in
// any order.
void sortByScore(QList<ClipInfo> &clips)
{
    std::sort(clips.begin(), clips.end(), [](const ClipInfo &a, const ClipInfo &b) {
        return a.viralityScore > b.viralityScore;
    });
}

} // namespace

AiAnalysisService::AiAnalysisService(ProjectContext *project, ApiService *api, QObject *parent)
    : QObject(parent)
    , m_project(project)
    , m_api(api)
{
}

// analysisStarted and the Analyzing stage come before the transcript check, so an empty transcript
// still ends with stage Error and analysisFinished(false).
void AiAnalysisService::startAnalysis(AiAnalysisProvider provider, const QString &credential)
{
    AppLogger *log = AppLogger::instance();
    log->log(kCategory, tr("startAnalysis 开始，提供方=%1").arg(AppSettings::providerDisplayName(provider)));
    emit analysisStarted();
    m_project->setStage(ProjectContext::Stage::Analyzing);

    // Trimmed first, so a transcript of only whitespace counts as missing.
    const QString transcript = m_project->transcript.trimmed();
    if (transcript.isEmpty()) {
        log->log(kCategory, tr("缺少文字稿，中止 AI 分析"));
        m_project->setStage(ProjectContext::Stage::Error);
        emit analysisFinished(false, tr("缺少文字稿，无法进行分析。"));
        return;
    }

    emit analysisProgress(tr("正在调用 AI 分析文字稿…"));
    log->log(kCategory, tr("使用 ProjectContext 文字稿，长度=%1 字符").arg(transcript.size()));

    // The answer belongs to this video; a new import meanwhile must not receive it.
    const QString videoPath = m_project->videoPath;
    const QPointer<AiAnalysisService> self(this);
    // The duration sent is at least 1, even when the project's length is 0 or unknown; if this
    // service is destroyed before the answer, both callbacks do nothing.
    m_api->analyzeTranscript(
        transcript, std::max(1, m_project->durationSec), provider, credential,
        [self, videoPath](const QJsonArray &array) {
            if (self)
                self->onAnalysisSucceeded(array, videoPath);
        },
        [self, videoPath](const QString &message) {
            if (self)
                self->onAnalysisFailed(message, videoPath);
        });
}

// The request is always cancelled, but the stage is reset only while Analyzing, so the Ready or
// Error state of an analysis that already ended is kept.
void AiAnalysisService::cancel()
{
    m_api->cancel();
    if (m_project->stage() == ProjectContext::Stage::Analyzing) {
        AppLogger::instance()->log(kCategory, tr("AI 分析已取消"));
        m_project->setStage(ProjectContext::Stage::Idle);
    }
}

// The path passed in is the one captured when the request started.
bool AiAnalysisService::videoChangedSince(const QString &videoPath) const
{
    return m_project->videoPath != videoPath;
}

void AiAnalysisService::onAnalysisSucceeded(const QJsonArray &array, const QString &videoPath)
{
    AppLogger *log = AppLogger::instance();
    // A stale answer is reported as a failure but leaves the current clips and stage untouched.
    if (videoChangedSince(videoPath)) {
        const QString message = tr("分析结果属于之前导入的视频，已丢弃。");
        log->warn(kCategory, message);
        emit analysisFinished(false, message);
        return;
    }

    // Asked for a subject that nothing in the talk answers: say so instead of proposing the
    // whole video.
    if (array.isEmpty() && !m_api->about().isEmpty()) {
        // Goes through the failure path so the stage becomes Error only when the video has not
        // changed.
        onAnalysisFailed(tr("视频里没有找到与“%1”相关的内容，未生成片段。请换个说法，或清空后再试。").arg(m_api->about()),
                         videoPath);
        return;
    }
    const int duration = m_project->durationSec;
    QList<ClipInfo> clips = sanitizeClipsToVideoDuration(jsonToClipList(array), duration);
    // With a duration of 0 or less nothing is trimmed, so an empty list here is kept as is and the
    // stage still becomes Ready.
    if (clips.isEmpty() && duration > 0) {
        log->log(kCategory, tr("模型返回的片段均超出视频时长或无效，回退为整段视频一条"));
        clips.append(makeFullTimelineClip());
    }
    // The clips are stored before the stage change and clipsUpdated, so listeners already see the
    // new list.
    m_project->clips = clips;
    m_project->setStage(ProjectContext::Stage::Ready);
    emit m_project->clipsUpdated();

    log->log(kCategory, tr("分析成功，生成 ClipInfo 数量=%1").arg(clips.size()));
    emit analysisFinished(true, tr("分析完成，找到 %1 个推荐片段").arg(clips.size()));
}

void AiAnalysisService::onAnalysisFailed(const QString &message, const QString &videoPath)
{
    qWarning().noquote() << "[AiAnalysis] 分析失败:" << message;
    AppLogger::instance()->log(kCategory, tr("分析失败: %1").arg(message));
    // A failure of an earlier video's request leaves the current video's stage alone.
    if (!videoChangedSince(videoPath))
        m_project->setStage(ProjectContext::Stage::Error);
    emit analysisFinished(false, message);
}

// The pattern may match anywhere in the text and hours are optional: "01:02:03.5" gives 3723.5,
// "2:30" gives 150, and "90" has no match and gives 0. A part too large for int counts as 0.
double AiAnalysisService::parseTimeToSeconds(const QString &text)
{
    static const QRegularExpression pattern(
        QStringLiteral("(?:(\\d+):)?(\\d+):(\\d+)(?:\\.(\\d+))?"));
    const QRegularExpressionMatch match = pattern.match(text);
    if (!match.hasMatch())
        return 0.0;
    const auto number = [&match](int group) {
        bool ok = false;
        const int value = match.captured(group).toInt(&ok);
        return ok ? value : 0;
    };
    double fraction = 0.0;
    const QString digits = match.captured(4);
    // Fraction digits are read as written: ".05" adds 0.05, not 0.5.
    if (!digits.isEmpty())
        fraction = QStringLiteral("0.%1").arg(digits).toDouble();
    return number(1) * 3600.0 + number(2) * 60.0 + number(3) + fraction;
}

// A non-object element becomes a clip with empty fields and zero times, which
// sanitizeClipsToVideoDuration later drops; aiStartTime and aiEndTime keep the model's values even
// after startTime and endTime are trimmed.
QList<ClipInfo> AiAnalysisService::jsonToClipList(const QJsonArray &array) const
{
    QList<ClipInfo> clips;
    clips.reserve(array.size());
    for (const QJsonValue &value : array) {
        const QJsonObject object = value.toObject();
        ClipInfo clip;
        clip.clipId = stringOf(object, QStringLiteral("clip_id"));
        clip.startTime = clip.aiStartTime = parseTimeToSeconds(stringOf(object, QStringLiteral("start_time")));
        clip.endTime = clip.aiEndTime = parseTimeToSeconds(stringOf(object, QStringLiteral("end_time")));
        clip.title = stringOf(object, QStringLiteral("title"));
        clip.description = stringOf(object, QStringLiteral("description"));
        clip.viralityScore = wholeNumberOf(object, QStringLiteral("virality_score"));
        clip.category = stringOf(object, QStringLiteral("category"));
        clip.hashtags = stringsOf(object, QStringLiteral("hashtags"));
        clip.bestPlatforms = stringsOf(object, QStringLiteral("best_platforms"));
        clips.append(clip);
    }
    sortByScore(clips);
    return clips;
}

// With a duration of 600: 590–700 becomes 590–600, -5–10 becomes 0–10, and 600–650 is dropped.
// 100–100.05 is dropped for being no longer than 0.05 s, and a clip whose start and end are both 0
// or less is dropped. A duration of 0 or less returns the input unchanged and unsorted.
QList<ClipInfo> AiAnalysisService::sanitizeClipsToVideoDuration(QList<ClipInfo> clips,
                                                                int durationSec) const
{
    if (durationSec <= 0)
        return clips;
    const double d = durationSec;
    QList<ClipInfo> kept;
    for (const ClipInfo &clip : std::as_const(clips)) {
        double s = clip.startTime;
        double e = clip.endTime;
        if (s <= 0 && e <= 0)
            continue;
        s = std::max(0.0, s);
        if (s >= d)
            continue;
        e = std::min(d, std::max(0.0, e));
        if (e <= s + 0.05)
            continue;
        ClipInfo copy = clip;
        copy.startTime = s;
        copy.endTime = e;
        kept.append(copy);
    }
    sortByScore(kept);
    // A log line is written only when clips were dropped; trimming alone does not log.
    if (kept.size() != clips.size()) {
        AppLogger::instance()->log(kCategory,
                                   tr("时长校验：原片段数=%1，裁剪到视频长度后=%2（视频时长=%3 s）")
                                       .arg(QString::number(clips.size()), QString::number(kept.size()),
                                            QString::number(durationSec)));
    }
    return kept;
}

ClipInfo AiAnalysisService::makeFullTimelineClip() const
{
    // A duration under 2, including 0 or a negative value, gives a one-second clip.
    const int d = m_project->durationSec < 2 ? 1 : m_project->durationSec;
    ClipInfo clip;
    clip.clipId = QStringLiteral("clip_full");
    clip.startTime = clip.aiStartTime = 0.0;
    clip.endTime = clip.aiEndTime = d;
    clip.title = tr("整段视频");
    clip.description = tr("与当前视频时长对齐的整条素材（无有效子片段时的回退）。");
    clip.viralityScore = 50;
    clip.category = QStringLiteral("full_span");
    return clip;
}
