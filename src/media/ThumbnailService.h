#pragma once

#include <QImage>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QProcess>
#include <QString>

// Still images from the imported video: a strip of evenly spaced thumbnails made by one
// asynchronous ffmpeg run into a private temporary directory, and a blocking cover frame.
// With a cache folder set, a strip once made is kept there under the video's content key and
// used again (no decode) while the file's fingerprint, the interval and the size are the same.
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

    // Where strips are kept between runs; empty (the default) keeps none.
    void setCacheDirectory(const QString &directory) { m_cacheDirectory = directory; }
    QString cacheDirectory() const { return m_cacheDirectory; }
    static constexpr int kMaxCachedStrips = 40;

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

    static constexpr quint32 kCacheMagic = 0x54565354; // "TVST"
    static constexpr int kCacheFormat = 1;
    static constexpr int kMaxCachedFrames = 20000;
    static constexpr qint64 kMaxCacheBytes = 256LL * 1024 * 1024;

    // A kept strip for this video, looked up (and read when it matches) on any thread.
    struct CachedStrip
    {
        QString file;
        QByteArray stamp;
        QList<QImage> images; // empty when there is none that matches
    };
    static CachedStrip readStripCache(const QString &videoPath, const QString &directory,
                                      int intervalSec, int width, int height);
    static bool writeStripCache(const QString &path, const QByteArray &stamp,
                                const QList<QByteArray> &pictures);

    void startProcess(const QString &videoPath, int durationSec, int intervalSec);
    void onProcessFinished(int exitCode, QProcess::ExitStatus status);
    void cleanUp();
    void writeCache();

    bool m_running = false;
    QPointer<QProcess> m_process;
    QString m_tempDirPath;
    QList<QImage> m_thumbnails;
    QString m_cacheDirectory;
    QString m_cacheFile;     // where the strip being made goes once it is made
    QByteArray m_cacheStamp; // what it must match to be used again
    quint64 m_serial = 0;    // a cache answer for an older request is dropped
    int m_thumbWidth = 160;
    int m_thumbHeight = 90;
    int m_startTimeoutMs = 8000;
    int m_stopWaitMs = 2000;
};
