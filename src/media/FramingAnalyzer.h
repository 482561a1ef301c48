#pragma once

#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

#include <atomic>
#include <functional>
#include <memory>

#include "media/FaceTracker.h"
#include "media/FramingPath.h"
#include "media/FramingPlanner.h"

class QThread;
struct ClipInfo;

// Runs the face analysis of clip ranges in the background, one at a time, and keeps the results
// for each range (a trimmed clip is a new range). A failed analysis is remembered as failed and
// logged: its clip is then exported with the centred crop. Stopping (cancelAll, the destructor)
// waits for the worker in flight, which stops within a frame or so; nothing it reports after the
// stop reaches this object.
class FramingAnalyzer final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(FramingAnalyzer)

public:
    struct Request
    {
        QString videoPath;
        double start = 0.0;
        double end = 0.0;
        int width = 0;   // displayed picture size
        int height = 0;
    };

    explicit FramingAnalyzer(QObject *parent = nullptr);
    ~FramingAnalyzer() override;

    static QString keyOf(const Request &request);
    static Request requestFor(const QString &videoPath, int width, int height, const ClipInfo &clip);
    // Whether following can do more than the centred crop for this ratio and picture.
    static bool followApplies(const QString &aspectRatio, int width, int height);
    // Whether a picture split for two can be made: 9:16 of a picture wider than that.
    static bool splitApplies(const QString &aspectRatio, int width, int height);

    // Known (done or failed) for this range.
    bool contains(const QString &key) const { return m_results.contains(key); }
    bool isPending(const QString &key) const;
    FramingAnalysis analysis(const QString &key) const { return m_results.value(key); }

    // Queues the range unless it is known or queued; returns its key.
    QString request(const Request &request);
    // Drops the queue and stops the analysis in flight (it is not remembered).
    void cancelAll();

    // The planned path of a clip for a ratio; empty (the centred crop) when following does not
    // apply or the range was not analysed successfully. `split`: the picture split for two where
    // it applies (shots with two people stacked), else the follow path.
    FramingPath pathFor(const QString &videoPath, int width, int height, const ClipInfo &clip,
                        const QString &aspectRatio, bool split = false) const;

    void setSamplesPerSecond(double value) { m_samplesPerSecond = value; }

signals:
    void analysisProgress(const QString &key, int percent);
    void analysisFinished(const QString &key, bool ok);

private:
    friend class FramingAnalyzerTestAccess;
    // What a worker runs for one range: the face tracker, unless a test hands in another.
    using Job = std::function<FramingAnalysis(const FaceTracker::Request &request,
                                              const std::function<void(int)> &progress,
                                              const std::atomic_bool *cancel, QString *error)>;
    struct Link;

    void startNext();
    void onWorkerDone(quint64 serial, const QString &key, const FramingAnalysis &analysis,
                      const QString &error);

    QHash<QString, FramingAnalysis> m_results;
    QList<Request> m_queue;
    QString m_currentKey;
    QPointer<QThread> m_thread;
    std::shared_ptr<Link> m_link; // the way back from the worker in flight
    Job m_job;
    quint64 m_serial = 0;
    double m_samplesPerSecond = 5.0;
};

// Test seam: run something else than the face tracker in the worker.
class FramingAnalyzerTestAccess
{
public:
    static void setJob(FramingAnalyzer &analyzer, FramingAnalyzer::Job job);
};
