#pragma once

#include <QImage>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QProcess>
#include <QString>

// Still images from the imported video: a strip of evenly spaced thumbnails made by one
// asynchronous ffmpeg run into a private temporary directory, and a blocking cover frame.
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

    static QStringList stripArguments(const QString &videoPath, int intervalSec, int width,
                                      int height, const QString &directory);
    static QStringList coverArguments(const QString &videoPath, int width, int height,
                                      const QString &outputPath);

    void setStartTimeoutMs(int ms) { m_startTimeoutMs = ms; }
    void setStopWaitMs(int ms) { m_stopWaitMs = ms; }
    static int coverFrameTimeoutMs();
    static void setCoverFrameTimeoutMs(int ms);

signals:
    void finished(bool success);
    void progressMessage(const QString &text);

private:
    friend class ThumbnailServiceTestAccess;

    void onProcessFinished(int exitCode, QProcess::ExitStatus status);
    void cleanUp();

    bool m_running = false;
    QPointer<QProcess> m_process;
    QString m_tempDirPath;
    QList<QImage> m_thumbnails;
    int m_thumbWidth = 160;
    int m_thumbHeight = 90;
    int m_startTimeoutMs = 8000;
    int m_stopWaitMs = 2000;
};
