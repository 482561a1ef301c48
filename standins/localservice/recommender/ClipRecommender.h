#pragma once

#include <QJsonArray>
#include <QList>
#include <QString>

// One line of the timestamped transcript: "[hh:mm:ss.mmm --> hh:mm:ss.mmm] text".
struct TranscriptSegment
{
    qint64 startMs = 0;
    qint64 endMs = 0;
    QString text;
};

// What the caller asks for. Values are taken as sent and bounded by normalized().
struct RecommendOptions
{
    int durationSec = 0; // media length; 0 or less means "the end of the last segment"
    int minClipSec = 30;
    int maxClipSec = 90;
    int maxClips = 20;
    // What the user asks the clips to be about; empty for no preference.
    QString about;
};

// A deterministic offline stand-in for the clip-proposing language model.
//
// The transcript is cut into sentences, the sentences into topics (lexical cohesion between
// neighbouring windows, TextTiling-style, strengthened by discourse openers such as "first",
// "finally", "首先", "最后"), and each topic offers its best stretch of whole sentences within the
// requested lengths. A clip stays inside its topic unless the topic is shorter than the shortest
// clip. The number of clips grows with the length of the speech. Titles are the strongest sentence
// of the clip, hashtags its distinctive content words (tf-idf against the whole transcript; Chinese
// by character n-grams), the description its own text. A request ("about") keeps the topics that
// answer it, best first, and proposes nothing when none does.
class ClipRecommender final
{
public:
    ClipRecommender() = delete;

    static QList<TranscriptSegment> parseTranscript(const QString &transcript);

    // Media length in ms, shortest and longest clip in ms and clip count after the same bounding
    // the application's prompt builder applies (longest <= media, shortest <= longest, >= 1 s).
    struct Bounds
    {
        qint64 durationMs = 0;
        qint64 minMs = 0;
        qint64 maxMs = 0;
        int maxClips = 0;
    };
    static Bounds normalized(const RecommendOptions &options,
                             const QList<TranscriptSegment> &segments);

    static QJsonArray recommend(const QList<TranscriptSegment> &segments,
                                const RecommendOptions &options);
    static QJsonArray recommend(const QString &transcript, const RecommendOptions &options);

    // Where new topics begin: the start times (ms) of the sentences that open a topic, the first
    // topic excluded, ascending.
    static QList<qint64> topicStarts(const QList<TranscriptSegment> &segments,
                                     const RecommendOptions &options);

    // How well each text answers the request, by BM25 over the request's search terms (0: not at
    // all), one score per text.
    static QList<double> relevance(const QStringList &texts, const QString &request);

    // How many clips a transcript of this much speech gets: about one per two and a half minutes,
    // at least two past a minute, at most the asked-for count.
    static int proposalCount(qint64 speechMs, int maxClips);

    // A title made from one sentence: filler openers dropped, the first letter capitalised, cut at a
    // word boundary to fit a card (60 characters, 24 for Chinese).
    static QString cleanTitle(const QString &sentence);

    // "HH:MM:SS.mmm" (hours at least two digits).
    static QString formatTimestamp(qint64 ms);
    static qint64 parseTimestamp(const QString &text, bool *ok = nullptr);
};
