/*
 * Pulls the media length, the clip count and the clip length range out of a prompt by fixed
 * English phrases, and takes everything after the "TRANSCRIPT:" line as the transcript. Any phrase
 * that is absent leaves the matching RecommendOptions default in place.
 */
#include "AnalysisPromptReader.h"

#include <QRegularExpression>

namespace {

// Gives the fallback when the pattern does not match or the capture is not a valid int, for
// instance digits too many to fit an int.
int capturedInt(const QString &text, const QRegularExpression &re, int capture, int fallback)
{
    const QRegularExpressionMatch m = re.match(text);
    if (!m.hasMatch())
        return fallback;
    bool ok = false;
    const int value = m.captured(capture).toInt(&ok);
    return ok ? value : fallback;
}

} // namespace

AnalysisPromptReader::Result AnalysisPromptReader::read(const QString &prompt)
{
    static const QRegularExpression duration(
        QStringLiteral("media duration is exactly (\\d+) seconds"));
    static const QRegularExpression count(QStringLiteral("propose up to (\\d+) clips"));
    static const QRegularExpression lengths(QStringLiteral("roughly (\\d+)\\s*-\\s*(\\d+) seconds"));
    static const QString marker = QStringLiteral("TRANSCRIPT:\n");

    Result result;
    // The transcript comes last, so only the text before the marker is searched for limits.
    const qsizetype at = prompt.indexOf(marker);
    const QString head = at >= 0 ? prompt.left(at) : prompt;
    if (at >= 0) {
        result.hasTranscript = true;
        result.transcript = prompt.mid(at + marker.size());
    }
    // Falls back to 0, which RecommendOptions reads as "the end of the last segment".
    result.options.durationSec = capturedInt(head, duration, 1, 0);
    result.options.maxClips = capturedInt(head, count, 1, result.options.maxClips);
    // Both ends of the range come from the same match, so a prompt with "roughly 20-45 seconds"
    // gives 20 and 45.
    result.options.minClipSec = capturedInt(head, lengths, 1, result.options.minClipSec);
    result.options.maxClipSec = capturedInt(head, lengths, 2, result.options.maxClipSec);
    return result;
}
