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
};

// A deterministic offline stand-in for the clip-proposing language model. It keeps whole
// sentences, keeps every clip within the requested lengths and inside the media, and derives the
// score, title, category, hashtags and platforms from the words of the clip.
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

    // "HH:MM:SS.mmm" (hours at least two digits).
    static QString formatTimestamp(qint64 ms);
    static qint64 parseTimestamp(const QString &text, bool *ok = nullptr);
};
