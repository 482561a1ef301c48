#pragma once

#include <QByteArray>
#include <QCoreApplication>
#include <QString>
#include <QStringList>

// Brings an exported clip's sound to the loudness short-video platforms play at (EBU R128): a
// first ffmpeg run measures the clip's range of the source, the export applies a linear gain made
// from those figures (a true-peak limit keeps the peaks at or below kTruePeakDb), and the finished
// file is measured again. A source without sound above the gate is left as it is. Stateless.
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

    struct Measurement
    {
        bool valid = false;
        double integrated = -99.0; // LUFS; -99 for silence
        double truePeak = -99.0;   // dBTP
        double range = 0.0;        // LU
        double threshold = -70.0;  // LUFS
        double offset = 0.0;       // LU
    };

    // ffmpeg arguments that measure the sound of [start, start + duration) of a file (the whole
    // file when duration is not positive) and print the figures as JSON on standard error.
    static QStringList measureArgs(const QString &path, double start, double duration,
                                   double targetLufs = kTargetLufs);
    // The figures of such a run; invalid when none were printed.
    static Measurement parseMeasurement(const QByteArray &standardError);
    static bool isSilent(const Measurement &measurement);
    // The audio filter of the export's second pass: the gain from the measured figures, then
    // back to 48 kHz.
    static QString applyFilter(const Measurement &measurement, double targetLufs = kTargetLufs);
    // Why a finished clip's figures miss the target; empty when they are within the tolerance.
    static QString checkFailure(const Measurement &output, double targetLufs = kTargetLufs);
    // A target as the command line gives it: "off" (false, *target untouched) or LUFS within
    // -70 ... -5.
    static bool parseTarget(const QString &text, bool *on, double *target);
};
