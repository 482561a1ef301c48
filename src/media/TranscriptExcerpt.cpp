/*
 * Parses the transcript into timed segments and joins the trimmed text of those whose midpoint
 * lies inside the range.
 */
#include "TranscriptExcerpt.h"

#include "media/SubtitleGenerator.h"

namespace {

bool isCjk(QChar c)
{
    const char16_t u = c.unicode();
    return (u >= 0x3000 && u <= 0x9FFF) || (u >= 0xF900 && u <= 0xFAFF) || (u >= 0xFF00 && u <= 0xFFEF);
}

} // namespace

QString TranscriptExcerpt::textInRange(const QString &transcript, double start, double end)
{
    QString text;
    for (const SubtitleSegment &segment : SubtitleGenerator::parseTranscript(transcript)) {
        const double middle = (segment.start + segment.end) / 2.0;
        const QString piece = segment.text.trimmed();
        if (middle < start || middle > end || piece.isEmpty())
            continue;
        // Pieces join with a space only when neither touching character is CJK, so two Latin words
        // get one and two Chinese pieces join directly.
        if (!text.isEmpty() && !isCjk(text.back()) && !isCjk(piece.front()))
            text += QLatin1Char(' ');
        text += piece;
    }
    return text;
}
