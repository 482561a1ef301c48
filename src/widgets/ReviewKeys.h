#pragma once

#include <QCoreApplication>
#include <QKeySequence>
#include <QList>
#include <QString>

// The keys of the clip review: what each does, where a move takes the playhead, and the help text
// the preview's tool tip and the Help menu show. Pure; the preview widget binds them.
class ReviewKeys final
{
    Q_DECLARE_TR_FUNCTIONS(ReviewKeys)

public:
    ReviewKeys() = delete;

    enum class Action {
        PlayPause,
        SetIn,
        SetOut,
        SecondBack,
        SecondForward,
        FrameBack,
        FrameForward,
        ClipStart,
        ClipEnd,
    };

    struct Binding
    {
        QKeySequence keys;
        Action action;
    };

    static QList<Binding> bindings();

    // The playhead (ms) after a move from position inside the clip [startMs, endMs]; a frame is
    // 1/fps s (25 fps when the rate is unknown). Actions that do not move give the position.
    static qint64 movedPosition(Action action, qint64 position, qint64 startMs, qint64 endMs, double fps);

    // One line per key group, for a tool tip or a message box.
    static QString helpText();
};
