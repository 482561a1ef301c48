#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

#include <memory>

class ProjectContext;
struct MediaProbeInfo;

// Turns a file the user chose into the project's video facts: checks the file, clears what
// belonged to the previous video and measures the new one, read in the process with FFmpeg's
// libraries, else with ffprobe, falling back to ffmpeg's banner and then to an estimate from the
// file size. The fallback stands in for tools that say nothing (missing, hanging, crashing); a
// file the readers open and refuse, whose banner has no duration either, is refused. The checks and the clearing happen at once; the measurement runs on the thread pool
// (a file on a stalled share must not hold the window), and importFinished follows from the
// event loop. Only the answer of the latest import is applied.
class VideoImporter final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(VideoImporter)

public:
    explicit VideoImporter(ProjectContext *context, QObject *parent = nullptr);
    ~VideoImporter() override;

    static QStringList supportedExtensions();
    static bool isSupportedFormat(const QString &path);

    void importFile(const QString &path);
    // The same with the measurement on the calling thread: importFinished has come when it
    // returns (the command line, which has no window to keep answering).
    void importFileBlocking(const QString &path);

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
    struct Measurement;
    // What the project held before the import began, given back when the file is refused late.
    struct PreviousVideo;
    // The checks and the clearing of the project; false (importFinished sent) when the file is
    // refused.
    bool beginImport(const QString &path);
    // What the measurement needs, read here (the settings are not read on another thread).
    struct Request
    {
        QString path;
        QString ffmpeg;
        QString ffprobe;
        int timeoutMs = 0;
        bool inProcess = true;
    };
    Request requestFor(const QString &path) const;
    static Measurement measure(const Request &request);
    void finishImport(const Measurement &measurement);

    ProjectContext *m_context = nullptr;
    std::unique_ptr<PreviousVideo> m_previous;
    quint64 m_importSerial = 0;
    int m_probeTimeoutMs = 20000;
    bool m_inProcessReading = true;
};
