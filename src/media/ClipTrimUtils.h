#pragma once

// A trimmed range; callers apply it only when ok is true.
struct TrimResult
{
    double start = 0.0;
    double end = 0.0;
    bool ok = false;
};

// The arithmetic behind trimming a clip: keeps a start-end range inside the video and at least a
// minimum length long while one end is dragged or nudged. Times are seconds.
class ClipTrimUtils final
{
public:
    ClipTrimUtils() = delete;

    static TrimResult clampTrim(double start, double end, double videoDuration, double minLength);
    static TrimResult adjustStart(double start, double end, double newStart, double videoDuration,
                                  double minLength);
    static TrimResult adjustEnd(double start, double end, double newEnd, double videoDuration,
                                double minLength);
    static TrimResult nudgeStart(double start, double end, double delta, double videoDuration,
                                 double minLength);
    static TrimResult nudgeEnd(double start, double end, double delta, double videoDuration,
                               double minLength);
};
