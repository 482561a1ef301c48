#pragma once

#include <QWidget>

class QLabel;
class QMouseEvent;
class QPushButton;
class TrimTrackWidget;

// Lets the user move the start and end of the selected clip: two handles on a track that stands
// for the whole video, four one-second nudge buttons, the range as text, a playhead and a button
// back to the recommended range. Every range goes through the trim arithmetic with a 3-s minimum.
class ClipTrimBarWidget final : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ClipTrimBarWidget)

public:
    static constexpr double kMinimumClipLength = 3.0;
    // Drag previews closer than this to the stored range are not emitted.
    static constexpr double kPreviewEpsilon = 0.02;
    static constexpr int kTrackMargin = 10;
    static constexpr int kHandleHitRadius = 10;

    enum class DragTarget { None, Start, End };

    explicit ClipTrimBarWidget(QWidget *parent = nullptr);

    void setVideoDuration(double seconds);
    void setTrimRange(double start, double end);
    void setAiOriginalRange(double start, double end);
    void setPlayhead(double seconds);
    void clear();
    // Moves the start (or the end) to a time, as a drag of its handle to there would, and commits
    // the result (trimCommitted) when it changed the range.
    void setInPoint(double seconds);
    void setOutPoint(double seconds);

    double videoDuration() const { return m_duration; }
    double trimStart() const { return m_start; }
    double trimEnd() const { return m_end; }
    double playhead() const { return m_playhead; }

    // Track geometry for a track of the given width.
    static int xForTime(double t, double duration, int trackWidgetWidth);
    static double timeForX(int x, double duration, int trackWidgetWidth);
    static DragTarget handleAt(int x, double start, double end, double duration, int trackWidgetWidth);
    // "mm:ss" with minutes not capped.
    static QString minutesSeconds(double seconds);

    // Called by the track widget.
    void paintTrack(QWidget *track);
    void trackPressed(QMouseEvent *event);
    void trackMoved(QMouseEvent *event);
    void trackReleased(QMouseEvent *event);

signals:
    void trimPreview(double start, double end);
    void trimCommitted(double start, double end);
    void resetRequested();

public slots:
    void onNudgeInMinus();
    void onNudgeInPlus();
    void onNudgeOutMinus();
    void onNudgeOutPlus();
    void onResetClicked();

protected:
    void changeEvent(QEvent *event) override;

private:
    friend class ClipTrimBarWidgetTestAccess;

    void commitRange(double start, double end, bool preview);
    // Moves one end by whole seconds within the video and the minimum length, then commits.
    void nudge(DragTarget handle, double deltaSeconds);
    void refreshLabels();
    void refreshResetButton();
    void retranslateUi();

    QLabel *m_titleLabel = nullptr;
    QPushButton *m_resetButton = nullptr;
    TrimTrackWidget *m_track = nullptr;
    QLabel *m_startLabel = nullptr;
    QLabel *m_durationLabel = nullptr;
    QLabel *m_endLabel = nullptr;
    QPushButton *m_inMinus = nullptr;
    QPushButton *m_inPlus = nullptr;
    QPushButton *m_outMinus = nullptr;
    QPushButton *m_outPlus = nullptr;

    double m_duration = 0.0;
    double m_start = 0.0;
    double m_end = 0.0;
    double m_aiStart = 0.0;
    double m_aiEnd = 0.0;
    double m_playhead = -1.0;
    DragTarget m_dragTarget = DragTarget::None;
    bool m_dragging = false;
};
