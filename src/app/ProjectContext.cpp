/*
 * Holds the clip-range helpers and the project record's stage, transcript and reset methods.
 * commitTrim and resetToRecommendation keep a clip's userTrimmed flag in step with its range,
 * comparing against the recommended range within kTrimTolerance. reset clears every data field and
 * then returns the record to Idle.
 */
#include "ProjectContext.h"

#include <cmath>

namespace {

QString minutesSeconds(double seconds)
{
    // Truncates toward zero: 125.9 s gives "02:05", and 3725 s gives "62:05" because minutes never
    // wrap into hours.
    const auto whole = static_cast<long long>(std::trunc(seconds));
    return QStringLiteral("%1:%2")
        .arg(whole / 60, 2, 10, QLatin1Char('0'))
        .arg(whole % 60, 2, 10, QLatin1Char('0'));
}

} // namespace

QString ClipInfo::timeRangeText() const
{
    return minutesSeconds(startTime) + QStringLiteral(" - ") + minutesSeconds(endTime);
}

bool ClipInfo::hasRecommendedRange() const
{
    // A zero or near-zero recommended span, such as 0 to 0, counts as no recommendation.
    return aiEndTime > aiStartTime + kTrimTolerance;
}

void ClipInfo::commitTrim(double start, double end)
{
    startTime = start;
    endTime = end;
    if (hasRecommendedRange()) {
        userTrimmed = std::abs(start - aiStartTime) > kTrimTolerance
                      || std::abs(end - aiEndTime) > kTrimTolerance;
    } else {
        // Without a recommendation, any committed range counts as the user's own.
        userTrimmed = true;
    }
}

bool ClipInfo::resetToRecommendation()
{
    if (!hasRecommendedRange())
        return false;
    startTime = aiStartTime;
    endTime = aiEndTime;
    userTrimmed = false;
    return true;
}

ProjectContext::ProjectContext(QObject *parent)
    : QObject(parent)
{
    static const int stageTypeId = qRegisterMetaType<ProjectContext::Stage>();
    Q_UNUSED(stageTypeId)
}

void ProjectContext::setStage(Stage stage)
{
    if (stage == m_stage)
        return;
    m_stage = stage;
    emit stageChanged(stage);
}

void ProjectContext::setTranscript(const QString &text)
{
    transcript = text;
    emit transcriptUpdated();
}

void ProjectContext::reset()
{
    videoPath.clear();
    fileName.clear();
    fileSize = 0;
    durationSec = 0;
    width = 0;
    height = 0;
    fps = 0.0;
    codecName.clear();
    codecLongName.clear();
    source = MediaProbeInfo();
    transcript.clear();
    transcriptWords.clear();
    clips.clear();
    setStage(Stage::Idle);
    emit transcriptUpdated();
}
