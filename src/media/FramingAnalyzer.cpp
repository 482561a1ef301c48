/*
 * Runs face analysis of clips one at a time on a worker thread, keeps each result under a key
 * built from path, times and size, and turns a stored result into a crop path for a clip.
 * request() queues work unless its key is already stored or pending, and startNext() starts a
 * worker for the head of the queue with a fresh Link and serial number. The worker reports
 * progress and its result only through that Link, as queued calls that run on this object's
 * thread. onWorkerDone() drops reports whose serial is stale, stores the result and starts the
 * next request. cancelAll() empties the queue, raises the serial, detaches the link and waits for
 * the running thread.
 */
#include "FramingAnalyzer.h"

#include <QMutex>
#include <QMutexLocker>
#include <QThread>

#include <cmath>
#include <utility>

#include "app/ProjectContext.h"
#include "diagnostics/AppLogger.h"
#include "media/FaceTracker.h"
#include "media/MediaTools.h"
#include "media/VideoExportService.h"

namespace {

const QString kCategory = QStringLiteral("Framing");

// The default job when no test job is set; if the tracker cannot load, a default-constructed
// analysis comes back, with the error filled in by load().
FramingAnalysis analyseWithTracker(const FaceTracker::Request &request, const std::function<void(int)> &progress,
                                   const std::atomic_bool *cancel, QString *error)
{
    FaceTracker tracker;
    if (!tracker.load(error))
        return {};
    return tracker.analyse(request, progress, cancel, error);
}

} // namespace

// The only way a worker reaches its analyzer. Stopping the run detaches it under the lock, so a
// report is either queued before the stop (and dropped by the serial check or with the object) or
// not made at all: the worker never touches the analyzer itself.
struct FramingAnalyzer::Link
{
    QMutex mutex;
    FramingAnalyzer *owner = nullptr;
    std::atomic_bool cancel{false};

    explicit Link(FramingAnalyzer *analyzer)
        : owner(analyzer)
    {
    }

    // The flag is set before the lock is taken, so a worker that is busy analysing sees the cancel
    // without waiting for a post in progress.
    void detach()
    {
        cancel.store(true);
        const QMutexLocker lock(&mutex);
        owner = nullptr;
    }

    // The lock is held through the queuing, so detach() cannot finish between the owner check and
    // invokeMethod; once detached, every later post does nothing.
    void post(std::function<void(FramingAnalyzer *)> call)
    {
        const QMutexLocker lock(&mutex);
        if (!owner)
            return;
        FramingAnalyzer *target = owner;
        QMetaObject::invokeMethod(target, [target, call = std::move(call)] { call(target); }, Qt::QueuedConnection);
    }
};

void FramingAnalyzerTestAccess::setJob(FramingAnalyzer &analyzer, FramingAnalyzer::Job job)
{
    analyzer.m_job = std::move(job);
}

FramingAnalyzer::FramingAnalyzer(QObject *parent)
    : QObject(parent)
{
}

FramingAnalyzer::~FramingAnalyzer()
{
    cancelAll();
}

// Times are rounded to whole milliseconds, so start 1.5, end 4.0 and size 1920x1080 give
// "path|1500|4000|1920x1080", and nearby floating values share a key.
QString FramingAnalyzer::keyOf(const Request &request)
{
    return QStringLiteral("%1|%2|%3|%4x%5")
        .arg(request.videoPath, QString::number(std::llround(request.start * 1000.0)),
             QString::number(std::llround(request.end * 1000.0)), QString::number(request.width),
             QString::number(request.height));
}

// A negative start is clamped to 0; pathFor builds its key through this too, so it looks up the
// same key that was requested.
FramingAnalyzer::Request FramingAnalyzer::requestFor(const QString &videoPath, int width, int height,
                                                     const ClipInfo &clip)
{
    return {videoPath, std::max(clip.startTime, 0.0), clip.endTime, width, height};
}

bool FramingAnalyzer::followApplies(const QString &aspectRatio, int width, int height)
{
    const QSize out = VideoExportService::resolveOutputSize(aspectRatio, width, height);
    // A window within 2 % of the picture's width has nowhere to go.
    return FramingPlanner::windowWidth(width, height, out.width(), out.height()) < 0.98;
}

bool FramingAnalyzer::splitApplies(const QString &aspectRatio, int width, int height)
{
    return aspectRatio == QLatin1String("9:16") && followApplies(aspectRatio, width, height);
}

bool FramingAnalyzer::isPending(const QString &key) const
{
    // The current key only counts while a worker thread exists.
    if (key == m_currentKey && m_thread)
        return true;
    return std::any_of(m_queue.cbegin(), m_queue.cend(),
                       [&key](const Request &r) { return keyOf(r) == key; });
}

QString FramingAnalyzer::request(const Request &request)
{
    const QString key = keyOf(request);
    // A duplicate request queues nothing but still returns the key, so callers can match the later
    // signals.
    if (contains(key) || isPending(key))
        return key;
    m_queue.append(request);
    startNext();
    return key;
}

void FramingAnalyzer::cancelAll()
{
    m_queue.clear();
    // Raising the serial makes onWorkerDone ignore a result the old worker has already queued.
    ++m_serial;
    if (m_link) {
        m_link->detach();
        m_link.reset();
    }
    if (m_thread) {
        // No time limit: the worker looks at the flag between frames and while it waits on ffmpeg,
        // and a thread let go here could outlive this object.
        m_thread->wait();
        m_thread = nullptr;
    }
    m_currentKey.clear();
}

FramingPath FramingAnalyzer::pathFor(const QString &videoPath, int width, int height,
                                     const ClipInfo &clip, const QString &aspectRatio, bool split) const
{
    // An empty path means the centred crop: used when following cannot move the window, or when no
    // successful analysis is stored.
    if (!followApplies(aspectRatio, width, height))
        return {};
    const QString key = keyOf(requestFor(videoPath, width, height, clip));
    const auto found = m_results.constFind(key);
    if (found == m_results.cend() || !found->ok)
        return {};
    const QSize out = VideoExportService::resolveOutputSize(aspectRatio, width, height);
    const double window = FramingPlanner::windowWidth(width, height, out.width(), out.height());
    if (split && splitApplies(aspectRatio, width, height))
        return FramingPlanner::planSplitPicture(*found, window, clip.framingCorrections, std::max(clip.startTime, 0.0));
    return FramingPlanner::plan(*found, window, clip.framingCorrections, std::max(clip.startTime, 0.0));
}

void FramingAnalyzer::startNext()
{
    // Only one worker runs at a time; the next starts from onWorkerDone.
    if (m_thread || m_queue.isEmpty())
        return;
    const Request next = m_queue.takeFirst();
    const QString key = keyOf(next);
    m_currentKey = key;
    const quint64 serial = ++m_serial;
    m_link = std::make_shared<Link>(this);

    FaceTracker::Request job;
    job.program = MediaTools::ffmpegProgram();
    job.videoPath = next.videoPath;
    job.start = next.start;
    // An end before the start gives a duration of 0, not a negative one.
    job.duration = std::max(next.end - next.start, 0.0);
    job.displayWidth = next.width;
    job.displayHeight = next.height;
    job.samplesPerSecond = m_samplesPerSecond;

    const std::shared_ptr<Link> link = m_link;
    // A job set through the test access replaces the real tracker.
    const Job run = m_job ? m_job : Job(analyseWithTracker);
    QThread *thread = QThread::create([link, run, job, key, serial] {
        QString error;
        int lastPercent = -1;
        const FramingAnalysis analysis = run(
            job,
            [&link, &key, &lastPercent](int percent) {
                // Repeated percentages are skipped so the event queue is not filled with identical
                // progress reports.
                if (percent == lastPercent)
                    return;
                lastPercent = percent;
                link->post([key, percent](FramingAnalyzer *owner) { emit owner->analysisProgress(key, percent); });
            },
            &link->cancel, &error);
        // The last report carries the analysis and error by value, because the worker's locals are
        // gone by the time it runs.
        link->post([serial, key, analysis, error](FramingAnalyzer *owner) {
            owner->onWorkerDone(serial, key, analysis, error);
        });
    });
    // A child, so that a thread object whose finished() was never delivered goes with this one.
    thread->setParent(this);
    m_thread = thread;
    connect(thread, &QThread::finished, thread, &QObject::deleteLater);
    AppLogger::instance()->log(kCategory, QStringLiteral("Face analysis started: %1 %2-%3 s")
                                              .arg(next.videoPath, QString::number(next.start, 'f', 2),
                                                   QString::number(next.end, 'f', 2)));
    thread->start(QThread::LowPriority);
}

void FramingAnalyzer::onWorkerDone(quint64 serial, const QString &key, const FramingAnalysis &analysis,
                                   const QString &error)
{
    if (serial != m_serial)
        return;
    // Waiting here is short: the worker's last step was this post, and it is only returning.
    if (m_thread)
        m_thread->wait(); // it has posted its last word and is returning
    m_thread = nullptr;
    m_link.reset();
    m_currentKey.clear();
    // Failed analyses are stored too; pathFor checks ok and falls back to the centred crop for
    // them.
    m_results.insert(key, analysis);
    if (analysis.ok) {
        int withFace = 0;
        for (const FramingSample &sample : analysis.samples)
            withFace += sample.faces.isEmpty() ? 0 : 1;
        AppLogger::instance()->log(kCategory, QStringLiteral("Face analysis finished: %1 frames, %2 with a face")
                                                  .arg(analysis.samples.size())
                                                  .arg(withFace));
    } else {
        AppLogger::instance()->log(kCategory,
                                   QStringLiteral("Face analysis failed, the centred crop is used: %1").arg(error));
    }
    emit analysisFinished(key, analysis.ok);
    // Starting the next request after the signal lets listeners see this result finished before
    // the next one begins.
    startNext();
}
