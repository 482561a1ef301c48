/*
 * Turns a FramingPath into ffmpeg filter text and answers questions about it at a clip time.
 * Keyframe lists become one flat expression of the filter's t (keysExpression). cropFilter wraps
 * that in a single crop-and-scale, or, when the layout has a split shot, in a two-branch graph
 * whose halves take x from topKeys/bottomKeys (or keys) and y from per-shot steps. The same layout
 * drives splitAt, which the caption functions use to move ASS dialogue lines that start in a split
 * shot onto the divider.
 */
#include "FramingPath.h"

#include <algorithm>
#include <cmath>
#include <functional>

#include <QFile>
#include <QStringList>

namespace {

// Small negatives round to "-0.0000"; they are written as plain zero so no expression carries a
// stray minus.
QString number(double value)
{
    // Four decimals: a ten-thousandth of the free width is under a pixel at any size we write.
    QString text = QString::number(value, 'f', 4);
    if (text == QLatin1String("-0.0000"))
        text = QStringLiteral("0.0000");
    return text;
}

// Below a microsecond the bare t is used; 2.5 gives "(t+2.500)".
QString timeText(double timeShift)
{
    return std::abs(timeShift) < 1e-6 ? QStringLiteral("t")
                                      : QStringLiteral("(t+%1)").arg(QString::number(timeShift, 'f', 3));
}

// A piecewise-linear function of the filter's time through `keys` (values 0..1), as a sum of
// clipped ramps and steps rather than nested ifs: one term per move, no nesting depth. Commas are
// escaped for a filter-graph option.
QString keysExpression(const QList<FramingKeyframe> &keys, const QString &time)
{
    // Starts from the first value and adds each segment's change times a 0..1 ramp. Keys (0, 0.2),
    // (2, 0.6), (3, 0.6), (3, 0.1) give
    // 0.2000+0.4000*clip((t-0.0000)/2.0000\,0\,1)-0.5000*gte(t\,3.0000): the flat segment adds
    // nothing, and t = 1 gives 0.4.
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
        // Two keys at one time are a jump: a step at that time, not a ramp dividing by zero.
        if (span <= 1e-6) {
            sum += QStringLiteral("gte(%1\\,%2)").arg(time, number(a.time));
        } else {
            sum += QStringLiteral("clip((%1-%2)/%3\\,0\\,1)").arg(time, number(a.time), number(span));
        }
    }
    return sum;
}

// A value held through each shot of `layout` and jumping at its start.
QList<FramingKeyframe> stepKeys(const QList<SplitShot> &layout, const std::function<double(const SplitShot &)> &value)
{
    QList<FramingKeyframe> keys;
    for (const SplitShot &shot : layout) {
        // Each later shot repeats the held value at its start and then adds the new one at the
        // same time, making a jump. An unsplit shot from 0 and a split one from 4, with split as
        // 1, give (0, 0), (4, 0), (4, 1).
        if (!keys.isEmpty())
            keys.append({shot.start, keys.constLast().position});
        keys.append({shot.start, value(shot)});
    }
    return keys;
}

// "Dialogue: 0,0:00:01.20,..." : the start time in seconds, or -1.
double dialogueStart(const QString &line)
{
    // The second comma field after the first colon is the start, h:mm:ss.cc; "0:00:01.20" gives
    // 1.2 s. Any other shape gives -1, which the caller skips.
    const QStringList fields = line.section(QLatin1Char(':'), 1).split(QLatin1Char(','));
    if (fields.size() < 2)
        return -1.0;
    const QStringList parts = fields.at(1).trimmed().split(QLatin1Char(':'));
    if (parts.size() != 3)
        return -1.0;
    return parts.at(0).toDouble() * 3600.0 + parts.at(1).toDouble() * 60.0 + parts.at(2).toDouble();
}

} // namespace

bool FramingPath::isEmpty() const
{
    // A window as wide as the picture, or of no width, has nothing to follow, so the path means
    // the centred crop whatever its keys.
    return keys.isEmpty() || windowWidth >= 1.0 - 1e-6 || windowWidth <= 0.0;
}

double FramingPath::positionAt(double t) const
{
    if (keys.isEmpty())
        return 0.5;
    if (t <= keys.constFirst().time)
        return keys.constFirst().position;
    // Scanning from the end finds the last key at or before t, so at a jump the value after it is
    // returned. Between keys the value is linear: (1, 0.2) and (3, 0.6) give 0.4 at t = 2.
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
    // With w = 0.3, position 0 gives centre 0.15, 0.5 gives 0.5 and 1 gives 0.85.
    return w / 2.0 + positionAt(t) * (1.0 - w);
}

int FramingPath::shotIndexAt(double t) const
{
    int index = 0;
    // The last start at or before t wins, which relies on shotStarts ascending.
    for (int i = 0; i < shotStarts.size(); ++i) {
        if (shotStarts.at(i) <= t)
            index = i;
    }
    return index;
}

bool FramingPath::isSplit() const
{
    return !isEmpty() && std::any_of(layout.cbegin(), layout.cend(), [](const SplitShot &s) { return s.split; });
}

bool FramingPath::splitAt(double t) const
{
    bool split = false;
    // The last shot starting at or before t decides.
    for (const SplitShot &shot : layout) {
        if (shot.start <= t)
            split = shot.split;
    }
    return split && !isEmpty();
}

QString FramingPath::cropXExpression(double timeShift) const
{
    if (keys.isEmpty())
        return QStringLiteral("(iw-ow)/2");
    return QStringLiteral("(iw-ow)*(") + keysExpression(keys, timeText(timeShift)) + QLatin1Char(')');
}

int FramingPath::dividerThickness(int outH)
{
    // outH/240 rounded down to an even number, at least 2: 1920 gives 8, 720 gives 2.
    return std::max(2, outH / 240 / 2 * 2);
}

double FramingPath::rowPosition(double row, double halfHeight)
{
    // A full-height half cannot move, and the formula below would divide by zero. Row 0.3 with
    // halfHeight 0.5 gives (0.3 - 0.225) / 0.5 = 0.15: a window over 0.075..0.575 with the face at
    // 45 % of it.
    if (halfHeight >= 1.0 - 1e-6)
        return 0.0;
    // The face's centre at 45 % of the half: a little headroom, and the chin clear of the divider.
    return std::clamp((row - 0.45 * halfHeight) / (1.0 - halfHeight), 0.0, 1.0);
}

QString FramingPath::cropFilter(int outW, int outH, const FramingPath &path, double timeShift)
{
    const QString width = QString::number(outW);
    const QString height = QString::number(outH);
    // The crop keeps the output's ratio inside the picture, centred unless the path supplies x;
    // lanczos then scales it to outW × outH.
    if (!path.isSplit()) {
        QString crop = QStringLiteral("crop=min(iw\\,ih*%1/%2):min(ih\\,iw*%2/%1)").arg(width, height);
        if (!path.isEmpty())
            crop += QStringLiteral(":x=") + path.cropXExpression(timeShift);
        return crop + QStringLiteral(",scale=%1:%2:flags=lanczos").arg(width, height);
    }

    // Each half is the one-picture window cut to half its height: in a shot shown as one picture
    // the two halves are its top and bottom, in a split shot each stands over its own face.
    const int halfOut = outH / 2;
    const QString time = timeText(timeShift);
    // One branch: x from the half's own keys, or from the one-picture keys when it has none; y
    // steps per shot, the picture's top or bottom edge in one-picture shots and the face's row in
    // split shots.
    const auto half = [&](const QList<FramingKeyframe> &xKeys, bool top) {
        const QList<FramingKeyframe> yKeys = stepKeys(path.layout, [top](const SplitShot &shot) {
            if (!shot.split)
                return top ? 0.0 : 1.0;
            return rowPosition(top ? shot.topRow : shot.bottomRow, 0.5);
        });
        const QList<FramingKeyframe> &x = xKeys.isEmpty() ? path.keys : xKeys;
        return QStringLiteral("crop=min(iw\\,ih*%1/%2):min(ih\\,iw*%2/%1)/2:x=(iw-ow)*(%3):y=(ih-oh)*(%4),"
                              "scale=%1:%5:flags=lanczos")
            .arg(width, height, keysExpression(x, time), keysExpression(yKeys, time), QString::number(halfOut));
    };
    // A 0/1 step per shot, so the divider, centred on the join at halfOut, is drawn only while t
    // is in a split shot.
    const QList<FramingKeyframe> splitFlags =
        stepKeys(path.layout, [](const SplitShot &shot) { return shot.split ? 1.0 : 0.0; });
    const int divider = dividerThickness(outH);
    return QStringLiteral("split=2[framing_a][framing_b];[framing_a]%1[framing_top];[framing_b]%2[framing_bottom];"
                          "[framing_top][framing_bottom]vstack=inputs=2,"
                          "drawbox=x=0:y=%3:w=iw:h=%4:color=0xF2F2F2:t=fill:enable=gt(%5\\,0.5)")
        .arg(half(path.topKeys, true), half(path.bottomKeys, false), QString::number(halfOut - divider / 2),
             QString::number(divider), keysExpression(splitFlags, time));
}

QString FramingPath::captionsOnDivider(const QString &ass, int outW, int outH, double timeShift) const
{
    if (!isSplit())
        return ass;
    // \an5 centres the text on its anchor and \pos puts the anchor at the output's middle, on the
    // divider.
    const QString place = QStringLiteral("{\\an5\\pos(%1,%2)}").arg(outW / 2).arg(outH / 2);
    QStringList lines = ass.split(QLatin1Char('\n'));
    for (QString &line : lines) {
        if (!line.startsWith(QLatin1String("Dialogue:")))
            continue;
        const double start = dialogueStart(line);
        if (start < 0.0 || !splitAt(start + timeShift))
            continue;
        // The text is everything after the ninth comma.
        int at = -1;
        // The first nine Dialogue fields end in commas, so the tag goes after the ninth, at the
        // head of the text; a line with fewer commas is left alone.
        for (int commas = 0; commas < 9; ++commas) {
            at = line.indexOf(QLatin1Char(','), at + 1);
            if (at < 0)
                break;
        }
        if (at >= 0)
            line.insert(at + 1, place);
    }
    return lines.join(QLatin1Char('\n'));
}

bool FramingPath::placeCaptionsInFile(const QString &assPath, int outW, int outH, double timeShift) const
{
    // An unsplit path leaves the file untouched and succeeds. Otherwise it is read whole as UTF-8,
    // then reopened truncated for the new text; false if either open fails or the write reports an
    // error.
    if (!isSplit())
        return true;
    QFile file(assPath);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const QString placed = captionsOnDivider(QString::fromUtf8(file.readAll()), outW, outH, timeShift);
    file.close();
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    return file.write(placed.toUtf8()) >= 0;
}
