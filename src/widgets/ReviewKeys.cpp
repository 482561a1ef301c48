/*
 * Holds the fixed key-to-action table, the playhead arithmetic for the moving actions and the
 * translated help lines, keeping no state of its own.
 */
#include "ReviewKeys.h"

#include <algorithm>
#include <cmath>

QList<ReviewKeys::Binding> ReviewKeys::bindings()
{
    return {
        {QKeySequence(Qt::Key_Space), Action::PlayPause},
        {QKeySequence(Qt::Key_I), Action::SetIn},
        {QKeySequence(Qt::Key_O), Action::SetOut},
        {QKeySequence(Qt::Key_Left), Action::SecondBack},
        {QKeySequence(Qt::Key_Right), Action::SecondForward},
        {QKeySequence(Qt::SHIFT | Qt::Key_Left), Action::FrameBack},
        {QKeySequence(Qt::SHIFT | Qt::Key_Right), Action::FrameForward},
        {QKeySequence(Qt::Key_Home), Action::ClipStart},
        {QKeySequence(Qt::Key_End), Action::ClipEnd},
    };
}

qint64 ReviewKeys::movedPosition(Action action, qint64 position, qint64 startMs, qint64 endMs, double fps)
{
    // One frame in whole milliseconds, at least 1: 25 fps gives 40, 30 fps gives llround(33.33) =
    // 33, and a zero or negative rate falls back to 25 fps.
    const qint64 frameMs = std::max<qint64>(1, std::llround(1000.0 / (fps > 0 ? fps : 25.0)));
    qint64 target = position;
    switch (action) {
    case Action::SecondBack:
        target = position - 1000;
        break;
    case Action::SecondForward:
        target = position + 1000;
        break;
    case Action::FrameBack:
        target = position - frameMs;
        break;
    case Action::FrameForward:
        target = position + frameMs;
        break;
    case Action::ClipStart:
        target = startMs;
        break;
    case Action::ClipEnd:
        // The last frame of the clip, not the first one after it.
        target = endMs - frameMs;
        break;
    case Action::PlayPause:
    case Action::SetIn:
    case Action::SetOut:
        // These do not move the playhead, so the position comes back unclamped.
        return position;
    }
    // Keeps the target inside the clip; the max keeps clamp's upper bound from falling below
    // startMs when the end lies before the start. E.g. position 500 in [0, 10000] with SecondBack
    // gives -500, clamped to 0.
    return std::clamp(target, startMs, std::max(startMs, endMs));
}

QString ReviewKeys::helpText()
{
    return QStringList{tr("空格：播放 / 暂停"), tr("I / O：把片段的入点 / 出点设在播放头"),
                       tr("← / →：播放头移动 1 秒（按住 Shift：1 帧）"), tr("Home / End：跳到片段开头 / 结尾"),
                       tr("双击预览或点 ⤢：放大预览（Esc 退出）")}
        .join(QLatin1Char('\n'));
}
