// Review: the clip list follows the project's clips; the chosen clip is shown in the preview with
// the export look, and its trims and resets go into the project at once.
#include "MainWindow.h"

#include "widgets/ClipListPanel.h"
#include "app/ProjectContext.h"
#include "diagnostics/AppLogger.h"
#include "media/TranscriptExcerpt.h"
#include "widgets/ExportSettingsPanel.h"
#include "widgets/VideoPreviewWidget.h"

namespace {

const QString kTrimCategory = QStringLiteral("ClipTrim");

// The mark "exported; the file passed its check" belongs to the range that was exported: any
// change of the range takes it away.
void forgetExportIfRangeChanged(ClipInfo &clip, double oldStart, double oldEnd)
{
    if (clip.startTime != oldStart || clip.endTime != oldEnd)
        clip.exportVerified = false;
}

// A trimmed clip is described by what is said in its new range (kept when nothing is found there).
void describeFromTranscript(ClipInfo &clip, const QString &transcript)
{
    const QString spoken = TranscriptExcerpt::textInRange(transcript, clip.startTime, clip.endTime);
    if (!spoken.isEmpty())
        clip.description = spoken;
}

} // namespace

void MainWindow::onClipsUpdated()
{
    m_clipList->setClips(m_project->clips);
    if (!m_project->clips.isEmpty()) {
        onClipSelected(0);
    } else {
        m_currentClipIndex = -1;
        m_preview->clearPreview();
    }
}

void MainWindow::updatePreviewOptions()
{
    VideoPreviewWidget::ExportPreviewOptions options;
    const QString ratio = m_exportPanel->selectedAspectRatio();
    if (!ratio.isEmpty())
        options.aspectRatio = ratio;
    options.burnSubtitles = m_exportPanel->subtitlesEnabled();
    const QString style = m_exportPanel->selectedSubtitleStyle();
    if (!style.isEmpty())
        options.subtitleStyle = style;
    options.blurFill = m_exportPanel->blurBackgroundEnabled();
    options.watermark = m_exportPanel->watermarkEnabled();
    options.captionSafeArea = m_exportPanel->safeAreaEnabled();
    options.emphasis = m_exportPanel->emphasisEnabled();
    m_preview->setExportPreviewOptions(options);
}

void MainWindow::onClipSelected(int index)
{
    if (index < 0 || index >= m_project->clips.size())
        return;
    m_currentClipIndex = index;
    m_clipList->setCurrentIndex(index);
    updatePreviewOptions();
    m_preview->showClipDetail(m_project->clips.at(index));
}

void MainWindow::onClipTrimCommitted(double start, double end)
{
    const int index = m_currentClipIndex;
    if (index < 0 || index >= m_project->clips.size())
        return;
    ClipInfo &clip = m_project->clips[index];
    const double oldStart = clip.startTime;
    const double oldEnd = clip.endTime;
    clip.commitTrim(start, end);
    forgetExportIfRangeChanged(clip, oldStart, oldEnd);
    describeFromTranscript(clip, m_project->transcript);
    m_preview->setDescription(clip.description);
    m_clipList->updateClipAt(index, clip);
    scheduleProjectSave();
    AppLogger::instance()->log(kTrimCategory,
                               tr("片段 #%1 裁剪已更新: %2").arg(QString::number(index + 1), clip.timeRangeText()));
}

void MainWindow::onClipTrimReset()
{
    const int index = m_currentClipIndex;
    if (index < 0 || index >= m_project->clips.size())
        return;
    ClipInfo &clip = m_project->clips[index];
    const double oldStart = clip.startTime;
    const double oldEnd = clip.endTime;
    if (!clip.resetToRecommendation())
        return;
    forgetExportIfRangeChanged(clip, oldStart, oldEnd);
    describeFromTranscript(clip, m_project->transcript);
    m_preview->showClipDetail(clip);
    m_clipList->updateClipAt(index, clip);
    scheduleProjectSave();
    AppLogger::instance()->log(kTrimCategory, tr("片段 #%1 已重置为 AI 建议").arg(index + 1));
}
