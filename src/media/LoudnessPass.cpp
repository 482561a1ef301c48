#include "LoudnessPass.h"

#include <QCoreApplication>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>
#include <cmath>

namespace {

QString figure(double value, int decimals = 2)
{
    return QString::number(value, 'f', decimals);
}

// loudnorm prints its figures as strings, "-inf" for silence.
double number(const QJsonObject &object, const char *key, double fallback)
{
    const QString text = object.value(QLatin1String(key)).toString().trimmed();
    bool ok = false;
    const double value = text.toDouble(&ok);
    return ok && std::isfinite(value) ? value : fallback;
}

} // namespace

QStringList LoudnessPass::measureArgs(const QString &path, double start, double duration, double targetLufs)
{
    QStringList args{QStringLiteral("-hide_banner"), QStringLiteral("-nostdin")};
    if (duration > 0)
        args << QStringLiteral("-ss") << figure(std::max(start, 0.0), 3);
    args << QStringLiteral("-i") << path;
    if (duration > 0)
        args << QStringLiteral("-t") << figure(duration, 3);
    args << QStringLiteral("-vn") << QStringLiteral("-sn") << QStringLiteral("-dn") << QStringLiteral("-af")
         << QStringLiteral("loudnorm=I=%1:TP=%2:LRA=%3:print_format=json")
                .arg(figure(targetLufs, 1), figure(kTruePeakDb, 1), figure(kLoudnessRange, 1))
         << QStringLiteral("-f") << QStringLiteral("null") << QStringLiteral("-");
    return args;
}

LoudnessPass::Measurement LoudnessPass::parseMeasurement(const QByteArray &standardError)
{
    Measurement m;
    const qsizetype marker = standardError.lastIndexOf("Parsed_loudnorm");
    if (marker < 0)
        return m;
    const qsizetype open = standardError.indexOf('{', marker);
    const qsizetype close = open < 0 ? -1 : standardError.indexOf('}', open);
    if (close < 0)
        return m;
    const QJsonDocument document = QJsonDocument::fromJson(standardError.mid(open, close - open + 1));
    const QJsonObject object = document.object();
    if (!object.contains(QStringLiteral("input_i")))
        return m;
    m.valid = true;
    m.integrated = number(object, "input_i", -99.0);
    m.truePeak = number(object, "input_tp", -99.0);
    m.range = number(object, "input_lra", 0.0);
    m.threshold = number(object, "input_thresh", -70.0);
    m.offset = number(object, "target_offset", 0.0);
    return m;
}

bool LoudnessPass::isSilent(const Measurement &measurement)
{
    return measurement.valid && measurement.integrated <= kSilenceLufs;
}

QString LoudnessPass::applyFilter(const Measurement &m, double targetLufs)
{
    // A range wider than the target would make loudnorm compress instead of applying one gain.
    const double range = std::clamp(std::ceil(m.range + 1.0), kLoudnessRange, 50.0);
    return QStringLiteral("loudnorm=I=%1:TP=%2:LRA=%3:measured_I=%4:measured_TP=%5:measured_LRA=%6:"
                          "measured_thresh=%7:offset=%8:linear=true,aresample=48000")
        .arg(figure(targetLufs, 1), figure(kTruePeakDb, 1), figure(range, 1),
             figure(std::clamp(m.integrated, -99.0, 0.0)), figure(std::clamp(m.truePeak, -99.0, 99.0)),
             figure(std::clamp(m.range, 0.0, 99.0)), figure(std::clamp(m.threshold, -99.0, 0.0)),
             figure(std::clamp(m.offset, -99.0, 99.0)));
}

QString LoudnessPass::checkFailure(const Measurement &output, double targetLufs)
{
    if (!output.valid)
        return tr("无法测量导出文件的响度");
    if (std::abs(output.integrated - targetLufs) > kToleranceLu) {
        return tr("响度为 %1 LUFS，应为 %2 LUFS（±%3 LU）")
            .arg(figure(output.integrated, 1), figure(targetLufs, 1), figure(kToleranceLu, 1));
    }
    return {};
}

bool LoudnessPass::parseTarget(const QString &text, bool *on, double *target)
{
    const QString value = text.trimmed().toLower();
    if (value == QLatin1String("off")) {
        *on = false;
        return true;
    }
    bool ok = false;
    const double lufs = value.toDouble(&ok);
    if (!ok || !std::isfinite(lufs) || lufs < -70.0 || lufs > -5.0)
        return false;
    *on = true;
    *target = lufs;
    return true;
}
