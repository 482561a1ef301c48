#pragma once

#include <QJsonArray>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

#include "app/AiAnalysisProvider.h"
#include "app/ProjectContext.h"

class ApiService;

// Runs one AI analysis of the project's transcript and turns the answer into the project's clips:
// mapped from JSON, ordered by virality, fitted to the video's duration, with a whole-video clip as
// the fallback when nothing usable is left.
class AiAnalysisService final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(AiAnalysisService)

public:
    AiAnalysisService(ProjectContext *project, ApiService *api, QObject *parent = nullptr);

    void startAnalysis(AiAnalysisProvider provider, const QString &credential);
    // Stops the analysis in flight: the request is dropped, the clips stay as they were and the
    // stage goes back to Idle. No analysisFinished follows (the caller asked for the end).
    void cancel();

    static double parseTimeToSeconds(const QString &text);
    QList<ClipInfo> jsonToClipList(const QJsonArray &array) const;
    QList<ClipInfo> sanitizeClipsToVideoDuration(QList<ClipInfo> clips, int durationSec) const;
    ClipInfo makeFullTimelineClip() const;

signals:
    void analysisStarted();
    void analysisProgress(const QString &message);
    void analysisFinished(bool ok, const QString &message);

private:
    void onAnalysisSucceeded(const QJsonArray &array, const QString &videoPath);
    void onAnalysisFailed(const QString &message, const QString &videoPath);
    bool videoChangedSince(const QString &videoPath) const;

    ProjectContext *m_project;
    ApiService *m_api;
};
