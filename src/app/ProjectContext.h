#pragma once

#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include "app/MediaProbeInfo.h"
#include "app/TimedWord.h"

// A hand correction of the follow-speaker framing: in the shot that shows source time `time`
// (seconds), the window is centred on `centre` (a share of the picture's width), or on the face
// nearest to it. In a picture split for two it can also force the shot's layout.
struct FramingCorrection
{
    enum class Layout { AsFound, OneFace, Split };

    double time = 0.0;
    double centre = 0.5;
    Layout layout = Layout::AsFound;

    bool operator==(const FramingCorrection &) const = default;
};

// One recommended clip: its current (trimmed) range and the range the analysis recommended.
struct ClipInfo
{
    QString clipId;
    double startTime = 0.0;
    double endTime = 0.0;
    double aiStartTime = 0.0;
    double aiEndTime = 0.0;
    bool userTrimmed = false;
    QString title;
    QString description;
    int viralityScore = 0;
    QString category;
    QStringList hashtags;
    QStringList bestPlatforms;
    bool selected = false;
    // The last export of this clip was written and passed its check.
    bool exportVerified = false;
    // Hand corrections of the follow-speaker framing, one per corrected shot.
    QList<FramingCorrection> framingCorrections;

    // "mm:ss - mm:ss" of the current range; minutes are not capped at 59.
    QString timeRangeText() const;

    // A range within this many seconds of the recommendation still counts as the recommendation.
    static constexpr double kTrimTolerance = 0.05;

    bool hasRecommendedRange() const;
    // Stores a new current range and recomputes userTrimmed.
    void commitTrim(double start, double end);
    // Returns to the recommended range; returns false (and changes nothing) without one.
    bool resetToRecommendation();
};

// How the ticked clips are exported, as the export panel shows it; kept with the project.
struct ExportChoices
{
    QString aspectRatio;   // "9:16", "16:9", "1:1", "4:5"; empty: the panel's default
    QString subtitleStyle; // a subtitle style key; empty: the panel's default
    bool blurFill = false;
    bool subtitles = true;
    bool watermark = true;
    bool loudness = false;

    bool operator==(const ExportChoices &) const = default;
};

// What a project holds, as plain values that copy freely and can be filled on any thread: the
// video's facts, the transcript, the clips and the export choices.
struct ProjectData
{
    QString videoPath;
    QString fileName;
    qint64 fileSize = 0;
    int durationSec = 0;
    int width = 0;
    int height = 0;
    double fps = 0.0;
    QString codecName;
    QString codecLongName;
    // Everything the import probe found; width and height above are its displayed size.
    MediaProbeInfo source;
    QString transcript;
    // The recognised words of the transcript with their times, where the recogniser gave them.
    // Kept beside the transcript: a segment whose text is edited loses its words, and captions
    // then split its span evenly.
    QList<TimedWord> transcriptWords;
    QList<ClipInfo> clips;
    // Export choices of this project (restored with a saved project; the panel owns the live ones).
    ExportChoices exportChoices;
};

// The one shared record of the video being worked on: file facts, transcript, clips and stage.
// The data members are ProjectData's, public; writers assign them and raise the matching signal.
class ProjectContext final : public QObject, public ProjectData
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ProjectContext)

public:
    enum class Stage { Idle, Importing, Transcribing, Analyzing, Ready, Exporting, Completed, Error };
    Q_ENUM(Stage)

    explicit ProjectContext(QObject *parent = nullptr);

    Stage stage() const { return m_stage; }
    void setStage(Stage stage);
    void setTranscript(const QString &text);
    void reset();
    // Replaces every data member at once; raises no signal (the caller decides what to refresh).
    void assign(const ProjectData &data) { static_cast<ProjectData &>(*this) = data; }

signals:
    void stageChanged(ProjectContext::Stage newStage);
    void clipsUpdated();
    void videoInfoReady();
    void transcriptUpdated();

private:
    Stage m_stage = Stage::Idle;
};
