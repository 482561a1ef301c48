#pragma once

#include <memory>

#include <QObject>
#include <QString>

#include "app/ProjectStore.h"

class QThreadPool;
class QTimer;
class ProjectContext;

// Keeps the open project saved: a change asks for a save, which happens at most a fixed delay
// (two seconds) later. The project is turned into bytes on the caller's thread, which is quick;
// the fingerprint of the video and the write run on a worker thread, one write after the other.
// A project without a video is never saved.
class ProjectAutosaver final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ProjectAutosaver)

public:
    static constexpr int kDefaultDelayMs = 2000;

    explicit ProjectAutosaver(ProjectContext *project, QObject *parent = nullptr);
    ~ProjectAutosaver() override;

    void setDelayMs(int ms);
    // Asks for a save within the delay; further requests before it runs join it.
    void schedule();
    // Saves now if a save is pending, and waits until every write has ended.
    void flush();
    // Drops a pending save (a new video is being opened).
    void cancelPending();
    bool isPending() const;

    // The file the last save went to (or will go to); empty until the first save.
    QString currentPath() const;
    // Saves go to this file from now on instead of the fingerprint's autosave path.
    void setExplicitPath(const QString &path);

    // The fingerprint a saved project recorded for its video: saves keep it while the file is
    // away or being located, instead of reading the video again.
    void setKnownFingerprint(const QString &videoPath, const ProjectStore::Fingerprint &fingerprint);

signals:
    void saved(const QString &path);
    void saveFailed(const QString &message);

private:
    void saveNow();

    ProjectContext *m_project = nullptr;
    QTimer *m_timer = nullptr;
    std::unique_ptr<QThreadPool> m_pool;
    struct Shared;
    std::shared_ptr<Shared> m_shared;
};
