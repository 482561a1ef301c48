#pragma once

#include <QByteArray>
#include <QCoreApplication>
#include <QString>
#include <QStringList>

// Brings an exported clip's sound to the loudness short-video platforms play at (EBU R128, as
// ffmpeg's ebur128 measures it): a first run measures the clip's range of the source; the export
// applies one linear gain, with a limiter that keeps the true peak at or below kTruePeakDb. When
// the gain drives peaks into the limiter (speech often peaks 15-20 dB above its loudness), a
// second measurement through gain and limiter tells what the limiter took, and the gain makes up
// for it. The finished file is measured again by its check. A silent source is left as it is.
// Stateless.
class LoudnessPass final
{
    Q_DECLARE_TR_FUNCTIONS(LoudnessPass)

public:
    LoudnessPass() = delete;

    static constexpr double kTargetLufs = -14.0;
    static constexpr double kTruePeakDb = -1.0;
    static constexpr double kLoudnessRange = 11.0;
    // A finished clip further than this from the target fails its check.
    static constexpr double kToleranceLu = 1.5;
    // Integrated loudness at or below this is silence (the measurement's absolute gate).
    static constexpr double kSilenceLufs = -70.0;

    // Gains are capped: a whisper is not made a shout.
    static constexpr double kMaxGainDb = 30.0;

    struct Measurement
    {
        bool valid = false;
        double integrated = -70.0; // LUFS
        double truePeak = -99.0;   // dBTP; -99 for none
        double range = 0.0;        // LU
    };

    // ffmpeg arguments that measure the sound of [start, start + duration) of a file (the whole
    // file when duration is not positive), after the given audio filter (none when empty), and
    // print the summary on standard error.
    static QStringList measureArgs(const QString &path, double start, double duration,
                                   const QString &filter = QString());
    // The figures of such a run's summary; invalid when none was printed.
    static Measurement parseMeasurement(const QByteArray &standardError);
    static bool isSilent(const Measurement &measurement);
    // The gain that brings the measured loudness to the target.
    static double gainFor(const Measurement &measurement, double targetLufs = kTargetLufs);
    // Whether that gain lifts the true peak over the limit (then the limiter's share is measured).
    static bool reachesLimiter(const Measurement &measurement, double gainDb);
    // The export's audio filter: the gain, then the peak limiter.
    static QString gainFilter(double gainDb);
    // Why a finished clip's figures miss the target; empty when they are within the tolerance.
    static QString checkFailure(const Measurement &output, double targetLufs = kTargetLufs);
    // A target as the command line gives it: "off" (false, *target untouched) or LUFS within
    // -70 ... -5.
    static bool parseTarget(const QString &text, bool *on, double *target);
};
