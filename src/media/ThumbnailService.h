#pragma once

#include <QImage>
#include <QList>
#include <QObject>
#include <QString>

#include <memory>

class QThreadPool;

// Still images from the imported video: a strip of evenly spaced thumbnails, decoded in the
// process on two worker threads of its own (each picture from the keyframe before its time), and
// a blocking cover frame made by ffmpeg.
class ThumbnailService final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ThumbnailService)

public:
    explicit ThumbnailService(QObject *parent = nullptr);
    ~ThumbnailService() override;

    void generateThumbnails(const QString &videoPath, int durationSec, int intervalSec, int width,
                            int height);
    void cancel();
    bool isRunning() const { return m_running; }

    // Images of the last successful strip run.
    const QList<QImage> &thumbnails() const { return m_thumbnails; }

    // Blocks for at most coverFrameTimeoutMs(); a null image on any failure.
    static QImage extractCoverFrame(const QString &videoPath, int width, int height);

    static QStringList coverArguments(const QString &videoPath, int width, int height,
                                      const QString &outputPath);

    static int coverFrameTimeoutMs();
    static void setCoverFrameTimeoutMs(int ms);

signals:
    void finished(bool success);
    void progressMessage(const QString &text);

private:
    friend class ThumbnailServiceTestAccess;
    struct Run;

    void onWorkerDone(const std::shared_ptr<Run> &run);
    // Worker threads still decoding, of any service (they end soon after a cancel).
    static int activeWorkers();

    bool m_running = false;
    std::shared_ptr<Run> m_run;
    // The strip's own two workers, so that a long strip never holds up the shared pool; waited
    // for when the service goes.
    QThreadPool *m_pool = nullptr;
    QList<QImage> m_thumbnails;
    int m_thumbWidth = 160;
    int m_thumbHeight = 90;
};
