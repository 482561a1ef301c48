/*
 * Connects a FramingAnalyzer to the clip list, preview, export settings and export service. Clip
 * selection, settings changes, stored trims and project updates all lead to refreshPreview, which
 * requests an analysis of the current clip and hands its path to the preview when that path
 * differs from the one last shown. The analyzer's progress and finish signals update the matching
 * clip cards, refresh the preview and resume an export that is waiting. Drags in the preview and
 * layouts forced from the strip become per-shot corrections stored in the clip. runExport holds
 * the start callback until every requested clip's analysis is present.
 */
#include "FramingController.h"

#include <QTimer>

#include "widgets/ClipCardWidget.h"
#include "widgets/ClipListPanel.h"
#include "app/ProjectContext.h"
#include "media/FramingAnalyzer.h"
#include "media/VideoExportService.h"
#include "widgets/ExportSettingsPanel.h"
#include "widgets/FramingStripWidget.h"
#include "widgets/VideoPreviewWidget.h"

namespace {

// A field-by-field comparison that refreshPreview uses to skip pushing an unchanged path to the
// preview.
bool samePath(const FramingPath &a, const FramingPath &b)
{
    return a.keys == b.keys && a.windowWidth == b.windowWidth && a.shotStarts == b.shotStarts && a.layout == b.layout
           && a.topKeys == b.topKeys && a.bottomKeys == b.bottomKeys;
}

} // namespace

FramingController::FramingController(ProjectContext *project, ClipListPanel *clips, VideoPreviewWidget *preview,
                                     ExportSettingsPanel *panel, VideoExportService *exporter, QObject *parent)
    : QObject(parent)
    , m_project(project)
    , m_clips(clips)
    , m_preview(preview)
    , m_panel(panel)
    , m_exporter(exporter)
    , m_analyzer(new FramingAnalyzer(this))
{
    connect(m_analyzer, &FramingAnalyzer::analysisProgress, this, &FramingController::onProgress);
    connect(m_analyzer, &FramingAnalyzer::analysisFinished, this, &FramingController::onFinished);
    connect(m_clips, &ClipListPanel::clipSelected, this, &FramingController::refreshPreview);
    connect(m_panel, &ExportSettingsPanel::settingsChanged, this, &FramingController::refreshPreview);
    // After the window has stored a trim or shown a new list.
    connect(m_preview, &VideoPreviewWidget::clipTrimCommitted, this, &FramingController::refreshPreview,
            Qt::QueuedConnection);
    connect(m_preview, &VideoPreviewWidget::framingCorrected, this, &FramingController::onCorrected);
    // Queued, like the trim signal, so the refresh runs after the handlers connected directly to
    // the update have finished.
    connect(m_project, &ProjectContext::clipsUpdated, this, &FramingController::refreshPreview, Qt::QueuedConnection);
    // The strip under the preview also forces a shot's layout in a picture split for two.
    if (auto *strip = m_preview->findChild<FramingStripWidget *>())
        connect(strip, &FramingStripWidget::layoutRequested, this, &FramingController::onLayoutForced);
}

// m_project is a QPointer, so a destroyed project reads as null and turns following off; either
// mode also needs the analyzer to accept the ratio for the project's source size.
bool FramingController::following(const QString &aspectRatio) const
{
    return m_project && (m_panel->followSpeakerEnabled() || m_panel->splitForTwoEnabled())
           && FramingAnalyzer::followApplies(aspectRatio, m_project->width, m_project->height);
}

QString FramingController::keyOf(int clipIndex) const
{
    // An index outside the clips gives an empty key, which callers either match against analyzer
    // keys or skip.
    if (!m_project || clipIndex < 0 || clipIndex >= m_project->clips.size())
        return {};
    return FramingAnalyzer::keyOf(FramingAnalyzer::requestFor(m_project->videoPath, m_project->width,
                                                              m_project->height, m_project->clips.at(clipIndex)));
}

FramingPath FramingController::pathOf(int clipIndex, const QString &aspectRatio) const
{
    if (!m_project || clipIndex < 0 || clipIndex >= m_project->clips.size())
        return {};
    return m_analyzer->pathFor(m_project->videoPath, m_project->width, m_project->height,
                               m_project->clips.at(clipIndex), aspectRatio, m_panel->splitForTwoEnabled());
}

void FramingController::refreshPreview()
{
    const int index = m_clips->currentIndex();
    const QString ratio = m_panel->selectedAspectRatio();
    FramingPath path;
    // When not following, path stays empty; the preview receives that empty path once, and later
    // calls are stopped by samePath.
    if (following(ratio) && index >= 0 && index < m_project->clips.size()) {
        // The first time the clip's range is needed: analyse it in the background.
        m_analyzer->request(FramingAnalyzer::requestFor(m_project->videoPath, m_project->width,
                                                        m_project->height, m_project->clips.at(index)));
        // This is read at once even though the analysis may still be running; onFinished calls
        // refreshPreview again when the current clip's key completes.
        path = pathOf(index, ratio);
    }
    if (samePath(path, m_shownPath))
        return;
    m_shownPath = path;
    m_preview->setFramingPath(path);
}

void FramingController::onProgress(const QString &key, int percent)
{
    const QList<ClipCardWidget *> &cards = m_clips->cards();
    // Every card whose clip maps to this key is updated, not only the first match.
    for (ClipCardWidget *card : cards) {
        if (keyOf(card->index()) == key)
            card->setFramingProgress(percent);
    }
}

void FramingController::onFinished(const QString &key)
{
    // -1 goes to the matching cards as the finished value; the preview is refreshed only when the
    // finished key belongs to the current clip.
    onProgress(key, -1);
    if (keyOf(m_clips->currentIndex()) == key)
        refreshPreview();
    // This may have been the last analysis a pending export was waiting for.
    startPendingExport();
}

void FramingController::onCorrected(double sourceTime, double centre)
{
    // AsFound lets addCorrection keep a layout that was forced earlier in the same shot, so a drag
    // does not undo it.
    addCorrection({sourceTime, centre, FramingCorrection::Layout::AsFound});
}

void FramingController::onLayoutForced(double clipTime, FramingCorrection::Layout layout)
{
    const int index = m_clips->currentIndex();
    if (!m_project || index < 0 || index >= m_project->clips.size())
        return;
    // The shown window's centre names the face a shot forced to one picture keeps.
    const double clipStart = std::max(m_project->clips.at(index).startTime, 0.0);
    addCorrection({clipStart + clipTime, m_shownPath.centreAt(clipTime), layout});
}

void FramingController::addCorrection(const FramingCorrection &correctionIn)
{
    FramingCorrection added = correctionIn;
    const double sourceTime = added.time;
    const int index = m_clips->currentIndex();
    // Without a shown path there are no shots to match, so nothing is stored.
    if (!m_project || index < 0 || index >= m_project->clips.size() || m_shownPath.isEmpty())
        return;
    ClipInfo &clip = m_project->clips[index];
    const double clipStart = std::max(clip.startTime, 0.0);
    // One correction per shot: the new one replaces any other in the same shot.
    const int shot = m_shownPath.shotIndexAt(sourceTime - clipStart);
    QList<FramingCorrection> kept;
    for (const FramingCorrection &correction : std::as_const(clip.framingCorrections)) {
        // Times are made clip-relative. Corrections outside 0..clip length are kept whatever shot
        // they would map to. Example: start 10, end 40 and a new correction at 25 in shot 2 drop
        // an old one at 27 in shot 2 but keep one at 45.
        const double at = correction.time - clipStart;
        const bool inClip = at >= 0.0 && at <= clip.endTime - clipStart;
        if (!inClip || m_shownPath.shotIndexAt(at) != shot)
            kept.append(correction);
        else if (added.layout == FramingCorrection::Layout::AsFound)
            added.layout = correction.layout; // a drag keeps a layout forced before
    }
    kept.append(added);
    clip.framingCorrections = kept;
    // An earlier export check no longer holds once the framing has changed.
    clip.exportVerified = false;
    // The preview is refreshed before listeners are told, so it already shows the correction when
    // the clip is saved.
    refreshPreview();
    emit clipChanged(index);
}

void FramingController::runExport(const QList<int> &clipIndices, const QString &aspectRatio,
                                  const std::function<void()> &start)
{
    // An export still waiting for analyses is dropped; only the latest call can start.
    m_pendingStart = nullptr;
    if (!following(aspectRatio)) {
        // An empty path set makes the export service run without per-clip paths.
        m_exporter->setFramingPaths({});
        start();
        return;
    }
    m_pendingClips = clipIndices;
    m_pendingRatio = aspectRatio;
    m_pendingStart = start;
    // Invalid indices get no request; startPendingExport skips them because their key is empty.
    for (const int index : clipIndices) {
        if (index >= 0 && index < m_project->clips.size())
            m_analyzer->request(FramingAnalyzer::requestFor(m_project->videoPath, m_project->width,
                                                            m_project->height, m_project->clips.at(index)));
    }
    // Starts at once if every analysis is already present; otherwise onFinished tries again after
    // each analysis.
    startPendingExport();
}

void FramingController::startPendingExport()
{
    if (!m_pendingStart || !m_project)
        return;
    QHash<int, FramingPath> paths;
    for (const int index : std::as_const(m_pendingClips)) {
        const QString key = keyOf(index);
        if (key.isEmpty())
            continue;
        // The first clip still being analysed stops the whole check, so nothing starts until all
        // are done.
        if (!m_analyzer->contains(key))
            return; // still analysing
        paths.insert(index, pathOf(index, m_pendingRatio));
    }
    // The member is cleared before the call, so a later onFinished or a call reached again during
    // start cannot run the same export twice.
    const std::function<void()> start = m_pendingStart;
    m_pendingStart = nullptr;
    m_exporter->setFramingPaths(paths);
    start();
}
