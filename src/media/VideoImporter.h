#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

class ProjectContext;
struct MediaProbeInfo;

// Turns a file the user chose into the project's video facts: checks the file, clears what
// belonged to the previous video and measures the new one, read in the process with FFmpeg's
// libraries, else with ffprobe, falling back to ffmpeg's banner and then to an estimate from the
// file size. Runs synchronously on the calling thread.
class VideoImporter final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(VideoImporter)

public:
    explicit VideoImporter(ProjectContext *context, QObject *parent = nullptr);

    static QStringList supportedExtensions();
    static bool isSupportedFormat(const QString &path);

    void importFile(const QString &path);

    // Time limit of each probing child process.
    int probeTimeoutMs() const { return m_probeTimeoutMs; }
    void setProbeTimeoutMs(int ms) { m_probeTimeoutMs = ms; }
    // Reading the file in the process before any program runs (on unless a test looks at the
    // program road).
    void setInProcessReading(bool on) { m_inProcessReading = on; }

    // Pure steps of the measurement, public for tests.
    // Frame rate from an ffprobe rate text ("30000/1001", "25", "0/0"); 0 when unusable.
    static double parseFrameRate(const QString &text);
    // Whole seconds rounded up, at least 1; 0 for a duration that is not positive.
    static int roundUpSeconds(double seconds);
    // Duration estimate for a stream of 5 MiB bits per second, at least 1.
    static int estimateDurationFromSize(qint64 bytes);
    // Seconds from the first "Duration:" line of ffmpeg's banner, rounded up; 0 when none.
    static int durationFromBanner(const QString &standardError);
    // Fills the project's video fields from ffprobe's JSON; returns success (a positive duration)
    // and sets message to the summary line or the parse error.
    static bool applyProbeJson(const QByteArray &json, ProjectContext *project, QString *message);
    // The same from a probe record (read in the process or from the JSON).
    static bool applyProbeInfo(const MediaProbeInfo &info, ProjectContext *project, QString *message);

signals:
    void importFinished(bool success, const QString &message);

private:
    // *read: the libraries opened the file (a program would say no more about it).
    bool probeInProcess(const QString &path, QString *message, bool *read);
    bool probeWithFfprobe(const QString &path, QString *message);
    int probeWithFfmpegBanner(const QString &path, QString *message);

    ProjectContext *m_context = nullptr;
    int m_probeTimeoutMs = 20000;
    bool m_inProcessReading = true;
};
