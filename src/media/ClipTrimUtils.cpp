/*
 * Keeps a trim range valid. Each public call first rejects a non-positive or NaN duration or
 * minimum length, returning the inputs unchanged with ok false, and otherwise passes the range
 * through normalise. The adjust calls normalise the current range before moving one end and again
 * after it. The nudges are adjust calls with one end moved by a delta.
 */
#include "ClipTrimUtils.h"

#include <algorithm>
#include <utility>

namespace {

// Lets rounding in e - s pass a range that is exactly minLength long.
constexpr double kLengthTolerance = 1e-6;

double clampInto(double value, double duration)
{
    return std::max(std::min(value, duration), 0.0);
}

bool invalidInputs(double duration, double minLength)
{
    return !(duration > 0) || !(minLength > 0);
}

// Both ends inside the video, in order, and at least minLength apart where the video allows it:
// the end is extended first, and the range shifted back from the video's end when needed.
TrimResult normalise(double start, double end, double duration, double minLength)
{
    double s = clampInto(start, duration);
    double e = clampInto(end, duration);
    if (s > e)
        std::swap(s, e);
    if (e - s < minLength) {
        e = s + minLength;
        if (e > duration) {
            e = duration;
            // E.g. duration 10, minLength 3, range 9 to 9.5: the end would be 12, so the range
            // becomes 7 to 10; a video shorter than minLength gives 0 to duration with ok false.
            s = duration - minLength <= 0 ? 0.0 : duration - minLength;
        }
    }
    return {s, e, e - s >= minLength - kLengthTolerance};
}

} // namespace

TrimResult ClipTrimUtils::clampTrim(double start, double end, double videoDuration, double minLength)
{
    if (invalidInputs(videoDuration, minLength))
        return {start, end, false};
    return normalise(start, end, videoDuration, minLength);
}

TrimResult ClipTrimUtils::adjustStart(double start, double end, double newStart,
                                      double videoDuration, double minLength)
{
    if (invalidInputs(videoDuration, minLength))
        return {start, end, false};
    const TrimResult current = normalise(start, end, videoDuration, minLength);
    if (!current.ok)
        return current;
    // The start stops minLength before the end, so dragging it past the end pushes it back: end 5,
    // minLength 1, newStart 6 gives start 4.
    const double s = clampInto(std::min(newStart, current.end - minLength), videoDuration);
    return normalise(s, current.end, videoDuration, minLength);
}

TrimResult ClipTrimUtils::adjustEnd(double start, double end, double newEnd, double videoDuration,
                                    double minLength)
{
    if (invalidInputs(videoDuration, minLength))
        return {start, end, false};
    const TrimResult current = normalise(start, end, videoDuration, minLength);
    if (!current.ok)
        return current;
    double e = std::min(newEnd, videoDuration);
    // start + minLength may pass the video's end; the clamp pulls it back and normalise then moves
    // the start.
    e = std::max(e, current.start + minLength);
    e = clampInto(e, videoDuration);
    return normalise(current.start, e, videoDuration, minLength);
}

TrimResult ClipTrimUtils::nudgeStart(double start, double end, double delta, double videoDuration,
                                     double minLength)
{
    return adjustStart(start, end, start + delta, videoDuration, minLength);
}

TrimResult ClipTrimUtils::nudgeEnd(double start, double end, double delta, double videoDuration,
                                   double minLength)
{
    return adjustEnd(start, end, end + delta, videoDuration, minLength);
}
