/*
 * Saves the project in the background after edits. schedule arms a single-shot timer. saveNow
 * snapshots the project as JSON on the owner's thread and hands the write to a one-thread pool.
 * The worker reports back through saved or saveFailed, queued to the owner. Worker and owner share
 * a mutex-guarded record holding the cached fingerprint, any explicit save path and the autosave
 * path chosen for the fingerprint's key.
 */
#include "ProjectAutosaver.h"

#include <QFileInfo>
#include <QMetaObject>
#include <QMutex>
#include <QThreadPool>
#include <QTimer>

#include "app/ProjectContext.h"
#include "app/ProjectStore.h"

// State the worker and the owner share: the fingerprint is worked out once per video path.
struct ProjectAutosaver::Shared
{
    QMutex mutex;
    // The video path the cached fingerprint belongs to; a different path makes the worker compute
    // a new fingerprint.
    QString fingerprintVideo;
    ProjectStore::Fingerprint fingerprint;
    // When this is not empty, saves go here instead of to the autosave location.
    QString explicitPath;
    QString currentPath;
    // The autosave file found or reserved for this content key: looked up once, not at every save.
    QString autosaveKey;
    QString autosavePath;
};

ProjectAutosaver::ProjectAutosaver(ProjectContext *project, QObject *parent)
    : QObject(parent)
    , m_project(project)
    , m_timer(new QTimer(this))
    , m_pool(std::make_unique<QThreadPool>())
    , m_shared(std::make_shared<Shared>())
{
    m_pool->setMaxThreadCount(1); // writes land in the order they were asked for
    m_timer->setSingleShot(true);
    m_timer->setInterval(kDefaultDelayMs);
    connect(m_timer, &QTimer::timeout, this, &ProjectAutosaver::saveNow);
}

ProjectAutosaver::~ProjectAutosaver()
{
    m_pool->waitForDone();
}

void ProjectAutosaver::setDelayMs(int ms)
{
    m_timer->setInterval(ms);
}

void ProjectAutosaver::schedule()
{
    // Not restarted by later changes: a stream of edits still saves every delay.
    if (!m_timer->isActive())
        m_timer->start();
}

// A pending save starts at once instead of waiting for the timer. waitForDone then lets it and any
// earlier writes finish before returning.
void ProjectAutosaver::flush()
{
    if (m_timer->isActive()) {
        m_timer->stop();
        saveNow();
    }
    m_pool->waitForDone();
}

void ProjectAutosaver::cancelPending()
{
    m_timer->stop();
}

bool ProjectAutosaver::isPending() const
{
    return m_timer->isActive();
}

QString ProjectAutosaver::currentPath() const
{
    QMutexLocker lock(&m_shared->mutex);
    return m_shared->currentPath;
}

void ProjectAutosaver::setExplicitPath(const QString &path)
{
    QMutexLocker lock(&m_shared->mutex);
    m_shared->explicitPath = path;
    // An empty path clears the explicit target but leaves currentPath as it is until the next save
    // sets it.
    if (!path.isEmpty())
        m_shared->currentPath = path;
}

void ProjectAutosaver::setKnownFingerprint(const QString &videoPath,
                                           const ProjectStore::Fingerprint &fingerprint)
{
    QMutexLocker lock(&m_shared->mutex);
    m_shared->fingerprintVideo = videoPath;
    m_shared->fingerprint = fingerprint;
}

void ProjectAutosaver::saveNow()
{
    // A project without a video is not saved and emits neither signal.
    if (m_project->videoPath.isEmpty())
        return;
    // The project's content is read here, on its own thread; the rest runs on the worker.
    const QJsonObject content = ProjectStore::toJsonObject(*m_project);
    const QString videoPath = m_project->videoPath;
    const QString videoName =
        m_project->fileName.isEmpty() ? QFileInfo(videoPath).fileName() : m_project->fileName;
    const std::shared_ptr<Shared> shared = m_shared;
    // The destructor waits for the worker, so the worker may post back to this object.
    ProjectAutosaver *self = this;
    m_pool->start([content, videoPath, videoName, shared, self] {
        ProjectStore::Fingerprint fingerprint;
        QString path;
        {
            QMutexLocker lock(&shared->mutex);
            // The cached fingerprint is used only when it belongs to this same video and is not
            // null.
            if (shared->fingerprintVideo == videoPath && !shared->fingerprint.isNull())
                fingerprint = shared->fingerprint;
        }
        // On a cache miss, fingerprintOf runs with the lock released. Its result is cached for
        // later saves of the same video, even when it is null.
        if (fingerprint.isNull()) {
            fingerprint = ProjectStore::fingerprintOf(videoPath);
            QMutexLocker lock(&shared->mutex);
            shared->fingerprintVideo = videoPath;
            shared->fingerprint = fingerprint;
        }
        {
            QMutexLocker lock(&shared->mutex);
            path = shared->explicitPath;
        }
        // An explicit path wins. Otherwise the autosave path is reused while the fingerprint's key
        // is unchanged, and autosavePath is called only when the key differs.
        if (path.isEmpty() && !fingerprint.isNull()) {
            const QString key = fingerprint.key();
            {
                QMutexLocker lock(&shared->mutex);
                if (shared->autosaveKey == key)
                    path = shared->autosavePath;
            }
            if (path.isEmpty()) {
                path = ProjectStore::autosavePath(fingerprint, videoName);
                QMutexLocker lock(&shared->mutex);
                shared->autosaveKey = key;
                shared->autosavePath = path;
            }
        }
        {
            QMutexLocker lock(&shared->mutex);
            // currentPath is set before the write, so it names the target even when the write then
            // fails.
            shared->currentPath = path;
        }
        QString error;
        // A null fingerprint means no write is attempted, and the failure message names the video
        // path.
        const bool ok = fingerprint.isNull()
                            ? false
                            : ProjectStore::writeAtomically(ProjectStore::toJson(content, fingerprint),
                                                            path, &error);
        if (fingerprint.isNull())
            error = QStringLiteral("video not readable: ") + videoPath;
        // The result is posted to the owner's thread, so saved and saveFailed are emitted there,
        // not on the worker.
        QMetaObject::invokeMethod(self, [self, ok, path, error] {
            if (ok)
                emit self->saved(path);
            else
                emit self->saveFailed(error);
        }, Qt::QueuedConnection);
    });
}
