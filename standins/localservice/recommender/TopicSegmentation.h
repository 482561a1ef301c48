#pragma once

// Sentences and topics of a transcript for the offline clip finder: sentences from the segments,
// boundary scores between them (lexical cohesion, announced parts, pauses), the topics they start
// and the runs clips are taken from. Internal to the finder.
#include <QList>
#include <QString>

#include "ClipRecommender.h"
#include "RecommenderText.h"

namespace recommender {

struct Unit
{
    qint64 startMs = 0;
    qint64 endMs = 0;
    QString text;
    Features features;
    QList<int> terms;
    double opener = 0.0;
    bool dependent = false;
};

struct Region
{
    int first = 0;
    int last = 0;
    int topic = 0;
    // The region is proposed as it stands (one clip from its first sentence to its last); otherwise
    // its best stretch within the lengths is.
    bool whole = false;
};

QString joinTexts(const QString &a, const QString &b);
// Whole sentences from the segments: a sentence ends at end punctuation (when the transcript has
// any), at a long pause, or before it would outgrow the longest clip. Fills the vocabulary's
// document counts.
QList<Unit> buildUnits(QList<TranscriptSegment> segments, const ClipRecommender::Bounds &b,
                       Vocabulary *vocabulary);
// Boundary strength before every sentence (index 0 unused).
QList<double> boundaryScores(const QList<Unit> &units);
// Indices of the sentences that open a topic, the first sentence excluded.
QList<int> topicStartUnits(const QList<Unit> &units, const QList<double> &scores);
// The runs clips are taken from; a clip never crosses a topic boundary.
QList<Region> clipRegions(const QList<Unit> &units, const QList<int> &starts, const QList<double> &scores,
                          const ClipRecommender::Bounds &b);

} // namespace recommender
