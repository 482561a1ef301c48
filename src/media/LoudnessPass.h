#pragma once

#include <QByteArray>
#include <QCoreApplication>
#include <QString>
#include <QStringList>

// Brings an exported clip's sound to the loudness short-video platforms play at (EBU R128, as
// ffmpeg's ebur128 measures it): a first run measures the clip's range of the source; the export
// applies one linear gain, with a limiter that keeps the true peak at or below kTruePeakDb. When
// the gain drives peaks into the limiter (speech often peaks 15-20 dB above its loudness), the
// limiter takes loudness too, and more the harder it works: the gain is then searched for with
// measurements through the same gain and limiter (a secant step from the last two) until the
// result lands within kSettledLu of the target. The finished file is measured again by its check.
// A silent source is left as it is. Stateless.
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
    // A gain measured through the limiter this close to the target is kept.
    static constexpr double kSettledLu = 0.25;
    // Measurements through gain and limiter for one clip; the last step's gain is used unmeasured.
    static constexpr int kMaxSearchMeasurements = 3;

    struct Measurement
    {
        bool valid = false;
        double integrated = -70.0; // LUFS
        double truePeak = -99.0;   // dBTP; -99 for none
        double range = 0.0;        // LU
    };

    // The search for the gain that lands on the target through the limiter.
    struct GainSearch
    {
        bool active = false;
        double gainDb = 0.0;     // the gain being measured (or, when done, to use)
        double previousGainDb = 0.0;
        double previousLufs = 0.0;
        int measurements = 0;    // through gain and limiter, so far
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
    // Takes the figures measured through search->gainDb: true when a further measurement through
    // the (changed) search->gainDb is due; false when search->gainDb is the gain to use.
    static bool searchStep(GainSearch *search, const Measurement &throughChain, double targetLufs = kTargetLufs);
    // The export's audio filter: the gain, then the peak limiter, at 48 kHz (a limiter that works on
    // samples misses the peaks between the samples of a low rate).
    static QString gainFilter(double gainDb);
    // The bit rate the sound is encoded at when the filter applies: the AAC encoder's default for
    // mono (64 kbit/s) puts peaks of limited speech back up by as much as 2-4 dB.
    static QString audioBitrate();
    // Why a finished clip's figures miss the target; empty when they are within the tolerance.
    static QString checkFailure(const Measurement &output, double targetLufs = kTargetLufs);
    // A target as the command line gives it: "off" (false, *target untouched) or LUFS within
    // -70 ... -5.
    static bool parseTarget(const QString &text, bool *on, double *target);
};
