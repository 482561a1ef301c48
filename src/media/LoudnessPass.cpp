/*
 * Builds the ffmpeg runs of the loudness pass and reads their results. measureArgs makes an
 * ebur128 measurement run and parseMeasurement reads its summary. gainFor, reachesLimiter and
 * searchStep then settle the gain that gainFilter applies before a slow limiter at 48 kHz.
 * checkFailure judges the finished file's measurement against the target, and parseTarget reads
 * the target from the command line. Every function is pure, working only on its arguments and the
 * constants here.
 */
#include "LoudnessPass.h"

#include <QCoreApplication>
#include <QRegularExpression>

#include <algorithm>
#include <cmath>

namespace {

QString figure(double value, int decimals = 2)
{
    return QString::number(value, 'f', decimals);
}

// The limiter's ceiling, in sample values at 48 kHz: under the true-peak limit by what is left
// between the samples and by the AAC encoder's overshoot. A slow attack and release keep the
// limiter from adding the distortion that the encoder turns into new peaks.
constexpr double kLimiterCeilingDb = -2.0;
constexpr int kLimiterAttackMs = 20;
constexpr int kLimiterReleaseMs = 100;
constexpr int kLimiterRate = 48000;
// The least and most loudness one dB of gain is taken to add, through the limiter.
constexpr double kMinSlope = 0.25;
// A slope of 1 is the plain step: the gain moves by the whole error, as if the limiter took
// nothing.
constexpr double kMaxSlope = 1.0;

} // namespace

QStringList LoudnessPass::measureArgs(const QString &path, double start, double duration, const QString &filter)
{
    QStringList args{QStringLiteral("-hide_banner"), QStringLiteral("-nostdin")};
    // With -ss before -i the input itself is sought, and -t then counts from that point; with no
    // positive duration both are left out and the whole file is measured.
    if (duration > 0)
        args << QStringLiteral("-ss") << figure(std::max(start, 0.0), 3);
    args << QStringLiteral("-i") << path;
    if (duration > 0)
        args << QStringLiteral("-t") << figure(duration, 3);
    const QString measure = QStringLiteral("ebur128=peak=true");
    // Video, subtitles and data are dropped and the result goes to the null muxer; the caller's
    // filter runs before ebur128, so the figures describe what that filter produces.
    args << QStringLiteral("-vn") << QStringLiteral("-sn") << QStringLiteral("-dn") << QStringLiteral("-af")
         << (filter.isEmpty() ? measure : filter + QLatin1Char(',') + measure) << QStringLiteral("-f")
         << QStringLiteral("null") << QStringLiteral("-");
    return args;
}

LoudnessPass::Measurement LoudnessPass::parseMeasurement(const QByteArray &standardError)
{
    Measurement m;
    // The last "Summary:" is taken, so anything printed earlier with the same word does not count.
    const qsizetype summary = standardError.lastIndexOf("Summary:");
    if (summary < 0)
        return m;
    const QString text = QString::fromUtf8(standardError.mid(summary));
    static const QRegularExpression integrated(QStringLiteral("\\bI:\\s*(-?[0-9.]+|-inf)\\s*LUFS"));
    static const QRegularExpression range(QStringLiteral("\\bLRA:\\s*(-?[0-9.]+)\\s*LU"));
    static const QRegularExpression peak(QStringLiteral("\\bPeak:\\s*(-?[0-9.]+|-inf)\\s*dBFS"));
    const QRegularExpressionMatch i = integrated.match(text);
    // Without an integrated figure the measurement stays invalid; a missing range or peak only
    // falls back to its default.
    if (!i.hasMatch())
        return m;
    const auto value = [](const QRegularExpressionMatch &match, double fallback) {
        bool ok = false;
        const double v = match.captured(1).toDouble(&ok);
        return ok && std::isfinite(v) ? v : fallback;
    };
    m.valid = true;
    m.integrated = value(i, -70.0);
    m.range = value(range.match(text), 0.0);
    m.truePeak = value(peak.match(text), -99.0);
    return m;
}

bool LoudnessPass::isSilent(const Measurement &measurement)
{
    return measurement.valid && measurement.integrated <= kSilenceLufs;
}

double LoudnessPass::gainFor(const Measurement &measurement, double targetLufs)
{
    // Capped at kMaxGainDb: a clip at -23 LUFS aimed at -14 gets 9 dB, one at -50 gets 30 rather
    // than 36; a clip louder than the target gets a negative gain.
    return std::min(targetLufs - measurement.integrated, kMaxGainDb);
}

bool LoudnessPass::reachesLimiter(const Measurement &measurement, double gainDb)
{
    // A true peak of -6 dBTP with 5 dB of gain reaches -1, over the -2 dB ceiling, so the limiter
    // would act; a peak of -99 (none measured) never reaches it.
    return measurement.truePeak + gainDb > kLimiterCeilingDb;
}

bool LoudnessPass::searchStep(GainSearch *search, const Measurement &throughChain, double targetLufs)
{
    if (!throughChain.valid)
        return false; // keep the gain being tried
    ++search->measurements;
    const double error = targetLufs - throughChain.integrated;
    // Within kSettledLu the gain just measured is kept as the one to use.
    if (std::abs(error) <= kSettledLu)
        return false;
    double slope = kMaxSlope;
    // From the second measurement on the slope comes from the last two (a secant): 6 dB and 9 dB
    // measured at -16 and -14.5 LUFS give 0.5 LU per dB.
    if (search->measurements > 1 && search->gainDb != search->previousGainDb) {
        const double measuredSlope =
            (throughChain.integrated - search->previousLufs) / (search->gainDb - search->previousGainDb);
        // Louder with less gain is noise in the measurement: the plain step then.
        if (measuredSlope > 0)
            slope = std::clamp(measuredSlope, kMinSlope, kMaxSlope);
    }
    // The error is divided by the slope: in the example, 0.5 LU short of -14 at 0.5 LU per dB
    // gives 9 + 1 = 10 dB.
    const double next = std::min(search->gainDb + error / slope, kMaxGainDb);
    if (next == search->gainDb)
        return false; // at the cap
    search->previousGainDb = search->gainDb;
    search->previousLufs = throughChain.integrated;
    search->gainDb = next;
    // Once kMaxSearchMeasurements measurements are taken, the new gain is used without being
    // measured.
    return search->measurements < kMaxSearchMeasurements;
}

QString LoudnessPass::gainFilter(double gainDb)
{
    // alimiter takes its limit as a linear amplitude, 10^(-2/20) ≈ 0.7943; level=0 keeps it from
    // raising the output back up, and the gain is capped here too.
    return QStringLiteral("aresample=%1,volume=%2dB,alimiter=limit=%3:attack=%4:release=%5:level=0")
        .arg(QString::number(kLimiterRate), figure(std::min(gainDb, kMaxGainDb)),
             QString::number(std::pow(10.0, kLimiterCeilingDb / 20.0), 'f', 4), QString::number(kLimiterAttackMs),
             QString::number(kLimiterReleaseMs));
}

QString LoudnessPass::audioBitrate()
{
    return QStringLiteral("192k");
}

QString LoudnessPass::checkFailure(const Measurement &output, double targetLufs)
{
    if (!output.valid)
        return tr("无法测量导出文件的响度");
    // The finished file is held to the wider kToleranceLu, not the search's kSettledLu.
    if (std::abs(output.integrated - targetLufs) > kToleranceLu) {
        return tr("响度为 %1 LUFS，应为 %2 LUFS（±%3 LU）")
            .arg(figure(output.integrated, 1), figure(targetLufs, 1), figure(kToleranceLu, 1));
    }
    return {};
}
bool LoudnessPass::parseTarget(const QString &text, bool *on, double *target)
{
    // Case and surrounding spaces are ignored, so " OFF " turns the pass off.
    const QString value = text.trimmed().toLower();
    if (value == QLatin1String("off")) {
        *on = false;
        return true;
    }
    bool ok = false;
    const double lufs = value.toDouble(&ok);
    // Not a number, not finite or outside -70 … -5: false, with *on and *target left untouched.
    if (!ok || !std::isfinite(lufs) || lufs < -70.0 || lufs > -5.0)
        return false;
    *on = true;
    *target = lufs;
    return true;
}
