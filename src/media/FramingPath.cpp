#include "FramingPath.h"

#include <algorithm>
#include <cmath>

namespace {

QString number(double value)
{
    // Four decimals: a ten-thousandth of the free width is under a pixel at any size we write.
    QString text = QString::number(value, 'f', 4);
    if (text == QLatin1String("-0.0000"))
        text = QStringLiteral("0.0000");
    return text;
}

} // namespace

bool FramingPath::isEmpty() const
{
    return keys.isEmpty() || windowWidth >= 1.0 - 1e-6 || windowWidth <= 0.0;
}

double FramingPath::positionAt(double t) const
{
    if (keys.isEmpty())
        return 0.5;
    if (t <= keys.constFirst().time)
        return keys.constFirst().position;
    for (qsizetype i = keys.size() - 1; i >= 0; --i) {
        const FramingKeyframe &key = keys.at(i);
        if (key.time > t)
            continue;
        if (i + 1 >= keys.size())
            return key.position;
        const FramingKeyframe &next = keys.at(i + 1);
        const double span = next.time - key.time;
        if (span <= 0.0)
            return next.position;
        return key.position + (next.position - key.position) * (t - key.time) / span;
    }
    return keys.constFirst().position;
}

double FramingPath::centreAt(double t) const
{
    const double w = std::clamp(windowWidth, 0.0, 1.0);
    return w / 2.0 + positionAt(t) * (1.0 - w);
}

int FramingPath::shotIndexAt(double t) const
{
    int index = 0;
    for (int i = 0; i < shotStarts.size(); ++i) {
        if (shotStarts.at(i) <= t)
            index = i;
    }
    return index;
}

QString FramingPath::cropXExpression(double timeShift) const
{
    if (keys.isEmpty())
        return QStringLiteral("(iw-ow)/2");
    const QString time = std::abs(timeShift) < 1e-6
                             ? QStringLiteral("t")
                             : QStringLiteral("(t+%1)").arg(QString::number(timeShift, 'f', 3));
    // A sum of clipped ramps and steps rather than nested ifs: one term per move, no nesting depth.
    QString sum = number(std::clamp(keys.constFirst().position, 0.0, 1.0));
    for (qsizetype i = 0; i + 1 < keys.size(); ++i) {
        const FramingKeyframe &a = keys.at(i);
        const FramingKeyframe &b = keys.at(i + 1);
        const double delta = std::clamp(b.position, 0.0, 1.0) - std::clamp(a.position, 0.0, 1.0);
        if (std::abs(delta) < 1e-5)
            continue;
        sum += delta < 0 ? QLatin1Char('-') : QLatin1Char('+');
        sum += number(std::abs(delta)) + QLatin1Char('*');
        const double span = b.time - a.time;
        if (span <= 1e-6) {
            sum += QStringLiteral("gte(%1\\,%2)").arg(time, number(a.time));
        } else {
            sum += QStringLiteral("clip((%1-%2)/%3\\,0\\,1)").arg(time, number(a.time), number(span));
        }
    }
    return QStringLiteral("(iw-ow)*(") + sum + QLatin1Char(')');
}

QString FramingPath::cropFilter(int outW, int outH, const FramingPath &path, double timeShift)
{
    const QString width = QString::number(outW);
    const QString height = QString::number(outH);
    QString crop = QStringLiteral("crop=min(iw\\,ih*%1/%2):min(ih\\,iw*%2/%1)").arg(width, height);
    if (!path.isEmpty())
        crop += QStringLiteral(":x=") + path.cropXExpression(timeShift);
    return crop + QStringLiteral(",scale=%1:%2:flags=lanczos").arg(width, height);
}
