#pragma once

#include <QList>
#include <QObject>
#include <QPointer>

#include <functional>

#include "app/ProjectContext.h"
#include "media/FramingPath.h"

class ClipListPanel;
class ExportSettingsPanel;
class FramingAnalyzer;
class ProjectContext;
class VideoExportService;
class VideoPreviewWidget;

// The window's side of the follow-speaker framing: analyses the shown clip in the background the
// first time it is needed (progress on its card), gives the preview the planned path, keeps the
// user's corrections with the clip, and analyses the ticked clips before an export starts.
class FramingController final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(FramingController)

public:
    FramingController(ProjectContext *project, ClipListPanel *clips, VideoPreviewWidget *preview,
                      ExportSettingsPanel *panel, VideoExportService *exporter, QObject *parent = nullptr);

    FramingAnalyzer *analyzer() const { return m_analyzer; }

    // Starts an export of these clips: with "follow" chosen, once their analyses are in (the paths
    // are handed to the export service), otherwise at once with the centred crop.
    void runExport(const QList<int> &clipIndices, const QString &aspectRatio, const std::function<void()> &start);

signals:
    // A clip's framing corrections changed (the project should be saved).
    void clipChanged(int clipIndex);

private:
    bool following(const QString &aspectRatio) const;
    QString keyOf(int clipIndex) const;
    FramingPath pathOf(int clipIndex, const QString &aspectRatio) const;
    void refreshPreview();
    void onProgress(const QString &key, int percent);
    void onFinished(const QString &key);
    void onCorrected(double sourceTime, double centre);
    void onLayoutForced(double clipTime, FramingCorrection::Layout layout);
    // Keeps one correction per shot: the new one replaces any other in the same shot.
    void addCorrection(const FramingCorrection &correction);
    void startPendingExport();

    QPointer<ProjectContext> m_project;
    ClipListPanel *m_clips;
    VideoPreviewWidget *m_preview;
    ExportSettingsPanel *m_panel;
    VideoExportService *m_exporter;
    FramingAnalyzer *m_analyzer;
    FramingPath m_shownPath;
    QList<int> m_pendingClips;
    QString m_pendingRatio;
    std::function<void()> m_pendingStart;
};
