#include "SubtitleGenerator.h"

#include <QFile>
#include <QRegularExpression>

#include <algorithm>
#include <cmath>

namespace {

// Writes the whole text and reports whether every byte reached the file. Text mode gives the
// platform's line ends.
bool writeTextFile(const QString &path, const QString &text)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Text))
        return false;
    const QByteArray bytes = text.toUtf8();
    const bool written = file.write(bytes) == bytes.size() && file.flush()
                         && file.error() == QFileDevice::NoError;
    file.close();
    return written && file.error() == QFileDevice::NoError;
}

QString pad(qint64 value, int width)
{
    return QStringLiteral("%1").arg(value, width, 10, QLatin1Char('0'));
}

} // namespace

double SubtitleGenerator::timestampSeconds(const QString &text)
{
    static const QRegularExpression pattern(QStringLiteral("^(\\d+):(\\d{2}):(\\d{2})[.,](\\d{1,3})$"));
    const QRegularExpressionMatch match = pattern.match(text.trimmed());
    if (!match.hasMatch())
        return 0.0;
    const QString fraction = match.captured(4).leftJustified(3, QLatin1Char('0'));
    return match.captured(1).toLongLong() * 3600.0 + match.captured(2).toInt() * 60.0
           + match.captured(3).toInt() + fraction.toInt() / 1000.0;
}

QList<SubtitleSegment> SubtitleGenerator::parseTranscript(const QString &transcript)
{
    QList<SubtitleSegment> segments;
    if (transcript.isEmpty())
        return segments;
    static const QRegularExpression line(QStringLiteral(
        "\\[(\\d{2}:\\d{2}:\\d{2}\\.\\d{3})\\s*-->\\s*(\\d{2}:\\d{2}:\\d{2}\\.\\d{3})\\]\\s*(.*)"));
    const QStringList parts = transcript.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    for (const QString &part : parts) {
        const QRegularExpressionMatch match = line.match(part.trimmed());
        if (!match.hasMatch())
            continue;
        SubtitleSegment segment;
        segment.start = timestampSeconds(match.captured(1));
        segment.end = timestampSeconds(match.captured(2));
        segment.text = match.captured(3).trimmed();
        if (!segment.text.isEmpty() && segment.start < segment.end)
            segments.append(segment);
    }
    return segments;
}

QList<SubtitleSegment> SubtitleGenerator::segmentsForClip(const QList<SubtitleSegment> &segments,
                                                          double clipStart, double clipEnd)
{
    QList<SubtitleSegment> result;
    for (const SubtitleSegment &segment : segments) {
        if (segment.end <= clipStart)
            continue;
        if (segment.start >= clipEnd)
            break;
        SubtitleSegment cut = segment;
        cut.start = std::max(clipStart, segment.start);
        cut.end = std::min(segment.end, clipEnd);
        if (cut.end > cut.start)
            result.append(cut);
    }
    return result;
}

QString SubtitleGenerator::secondsToSrtTime(double seconds)
{
    if (seconds < 0)
        return QStringLiteral("00:00:00,000");
    const auto total = static_cast<qint64>(std::llround(seconds * 1000.0));
    return QStringLiteral("%1:%2:%3,%4")
        .arg(pad(total / 3600000, 2), pad((total % 3600000) / 60000, 2),
             pad((total % 60000) / 1000, 2), pad(total % 1000, 3));
}

QString SubtitleGenerator::secondsToAssTime(double seconds)
{
    if (seconds < 0)
        return QStringLiteral("0:00:00.00");
    const auto total = static_cast<qint64>(std::llround(seconds * 100.0));
    return QStringLiteral("%1:%2:%3.%4")
        .arg(QString::number(total / 360000), pad((total % 360000) / 6000, 2),
             pad((total % 6000) / 100, 2), pad(total % 100, 2));
}

QString SubtitleGenerator::assStyleBlock(const QString &style, int width, int height)
{
    Q_UNUSED(width)
    const int fontSize = height < 396 ? 18 : std::min(height / 22, 72);
    const int defaultOutline = height < 704 ? 1 : fontSize / 16;
    const int marginV = height / 14;

    QString fontName = QStringLiteral("Arial");
    QString primary = QStringLiteral("&H00FFFFFF");
    QString outlineColour = QStringLiteral("&H00000000");
    QString back = QStringLiteral("&H00000000");
    int borderStyle = 1;
    int outline = defaultOutline;
    int alignment = 2;
    if (style == QLatin1String("classic")) {
        outline = fontSize < 36 ? 2 : fontSize / 12;
    } else if (style == QLatin1String("bold")) {
        fontName = QStringLiteral("Impact");
        primary = QStringLiteral("&H0000D7FF");
        back = QStringLiteral("&H80000000");
        borderStyle = 3;
    } else if (style == QLatin1String("modern")) {
        outlineColour = QStringLiteral("&H00ED3A7C");
        outline = fontSize < 30 ? 2 : fontSize / 10;
        alignment = 5;
    } else if (style == QLatin1String("minimal")) {
        back = QStringLiteral("&H80000000");
        borderStyle = 3;
        outline = 0;
    }

    return QStringLiteral("[V4+ Styles]\n")
           + QStringLiteral("Format: Name, Fontname, Fontsize, PrimaryColour, SecondaryColour, "
                            "OutlineColour, BackColour, Bold, Italic, Underline, StrikeOut, ScaleX, "
                            "ScaleY, Spacing, Angle, BorderStyle, Outline, Shadow, Alignment, "
                            "MarginL, MarginR, MarginV, Encoding\n")
           + QStringLiteral("Style: Default,%1,%2,%3,&H00FFFFFF,%4,%5,%6,0,0,0,100,100,0,0,%7,%8,%9,"
                            "%10,20,20,%11,1\n\n")
                 .arg(fontName, QString::number(fontSize), primary, outlineColour, back,
                      QString::number(1), QString::number(borderStyle), QString::number(outline),
                      QString::number(0), QString::number(alignment), QString::number(marginV));
}

bool SubtitleGenerator::writeAss(const QString &path, const QList<SubtitleSegment> &segments,
                                 double clipStart, const QString &style, int width, int height)
{
    QString text = QStringLiteral("[Script Info]\n") + QStringLiteral("ScriptType: v4.00+\n")
                   + QStringLiteral("PlayResX: ") + QString::number(width) + QStringLiteral("\n")
                   + QStringLiteral("PlayResY: ") + QString::number(height) + QStringLiteral("\n")
                   + QStringLiteral("WrapStyle: 0\n") + QStringLiteral("ScaledBorderAndShadow: yes\n\n")
                   + assStyleBlock(style, width, height) + QStringLiteral("[Events]\n")
                   + QStringLiteral("Format: Layer, Start, End, Style, Name, MarginL, MarginR, "
                                    "MarginV, Effect, Text\n");
    for (const SubtitleSegment &segment : segments) {
        const double s = std::max(0.0, segment.start - clipStart);
        const double e = segment.end - clipStart;
        if (s >= e)
            continue;
        QString lineText = segment.text;
        lineText.replace(QLatin1Char('\n'), QStringLiteral("\\N"));
        text += QStringLiteral("Dialogue: 0,") + secondsToAssTime(s) + QLatin1Char(',')
                + secondsToAssTime(e) + QStringLiteral(",Default,,0,0,0,,") + lineText
                + QLatin1Char('\n');
    }
    return writeTextFile(path, text);
}

bool SubtitleGenerator::writeSrt(const QString &path, const QList<SubtitleSegment> &segments,
                                 double clipStart)
{
    QString text;
    int counter = 1;
    for (const SubtitleSegment &segment : segments) {
        const double s = std::max(0.0, segment.start - clipStart);
        const double e = segment.end - clipStart;
        if (s >= e)
            continue;
        text += QString::number(counter) + QLatin1Char('\n') + secondsToSrtTime(s)
                + QStringLiteral(" --> ") + secondsToSrtTime(e) + QLatin1Char('\n') + segment.text
                + QStringLiteral("\n\n");
        ++counter;
    }
    return writeTextFile(path, text);
}
