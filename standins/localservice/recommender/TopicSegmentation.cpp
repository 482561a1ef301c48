#include "TopicSegmentation.h"

#include <QHash>

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace recommender {

namespace {

// A pause this long ends a sentence even without punctuation.
constexpr qint64 kSentenceGapMs = 1500;
// Topic windows: at least this many sentences and this much time on each side of a gap, at most
// kTopicWindowMaxUnits sentences.
constexpr int kTopicWindowMinUnits = 3;
constexpr int kTopicWindowMaxUnits = 8;
constexpr qint64 kTopicWindowMs = 30000;
// No topic is shorter than this, and a long transcript has at most one topic per kTopicMeanMs.
constexpr qint64 kMinTopicMs = 20000;
constexpr qint64 kTopicMeanMs = 45000;
// A pause this long before a sentence makes a topic change there a little more likely.
constexpr qint64 kTopicPauseMs = 2500;
// A boundary needs at least this score (lexical depth plus opener and pause cues).
constexpr double kBoundaryFloor = 0.35;
// Announced boundaries (opener weight kAnnouncementWeight or more) may lie this close to their
// neighbours and are not counted against the one-topic-per-kTopicMeanMs limit.
constexpr qint64 kMinAnnouncedTopicMs = 8000;
// A topic shorter than the shortest clip is still proposed on its own down to this share of it.
constexpr double kShortTopicShare = 0.8;
// One proposal per this much speech.

} // namespace

bool endsSentence(const QString &text)
{
    static const QString closers = QStringLiteral("\"'\u201D\u2019\u300D\u300F)\uFF09]");
    static const QString terminals = QStringLiteral(".!?\u3002\uFF01\uFF1F\u2026");
    QString t = text.trimmed();
    while (!t.isEmpty() && closers.contains(t.back()))
        t.chop(1);
    return !t.isEmpty() && terminals.contains(t.back());
}

QString joinTexts(const QString &a, const QString &b)
{
    if (a.isEmpty())
        return b;
    if (b.isEmpty())
        return a;
    if (isCjk(a.back()) || isCjk(b.front()))
        return a + b;
    return a + QLatin1Char(' ') + b;
}

// Whole sentences from the segments: a sentence ends at end punctuation (when the transcript has
// any), at a long pause, or before it would outgrow the longest clip.
QList<Unit> buildUnits(QList<TranscriptSegment> segments, const ClipRecommender::Bounds &b,
                       Vocabulary *vocabulary)
{
    std::stable_sort(segments.begin(), segments.end(),
                     [](const TranscriptSegment &x, const TranscriptSegment &y) {
                         return x.startMs < y.startMs;
                     });
    const bool punctuated = std::any_of(segments.cbegin(), segments.cend(),
                                        [](const TranscriptSegment &s) { return endsSentence(s.text); });
    QList<Unit> units;
    Unit current;
    bool open = false;
    auto close = [&] {
        if (open) {
            const QStringList words = latinWords(current.text);
            current.features = featuresOf(current.text, words);
            current.terms = contentTerms(current.text, words, vocabulary);
            current.opener = openerWeight(current.text);
            current.dependent = startsDependent(current.text);
            units.append(current);
        }
        open = false;
    };
    for (const TranscriptSegment &seg : std::as_const(segments)) {
        const QString text = seg.text.simplified();
        if (text.isEmpty() || seg.startMs < 0 || seg.startMs >= b.durationMs || seg.endMs < seg.startMs)
            continue;
        const qint64 end = std::min(seg.endMs, b.durationMs);
        if (open && (seg.startMs - current.endMs >= kSentenceGapMs || end - current.startMs > b.maxMs))
            close();
        if (!open) {
            current = Unit{seg.startMs, end, text, {}, {}, 0.0, false};
            open = true;
        } else {
            current.endMs = std::max(current.endMs, end);
            current.text = joinTexts(current.text, text);
        }
        if (!punctuated || endsSentence(text))
            close();
    }
    close();

    // Document frequencies: in how many sentences each term occurs.
    for (const Unit &u : std::as_const(units)) {
        QList<int> distinct = u.terms;
        std::sort(distinct.begin(), distinct.end());
        distinct.erase(std::unique(distinct.begin(), distinct.end()), distinct.end());
        for (int id : std::as_const(distinct))
            ++vocabulary->documentCount[id];
    }
    return units;
}

using TermVector = QHash<int, double>;

void addTerms(TermVector *vector, const Unit &unit)
{
    for (int id : unit.terms)
        (*vector)[id] += 1.0;
}

double cosine(const TermVector &a, const TermVector &b)
{
    const TermVector &small = a.size() <= b.size() ? a : b;
    const TermVector &large = a.size() <= b.size() ? b : a;
    double dot = 0;
    for (auto it = small.cbegin(); it != small.cend(); ++it)
        dot += it.value() * large.value(it.key(), 0.0);
    if (dot <= 0)
        return 0.0;
    double na = 0;
    double nb = 0;
    for (const double v : a)
        na += v * v;
    for (const double v : b)
        nb += v * v;
    return dot / std::sqrt(na * nb);
}

// Boundary strength before every sentence (index 0 unused): how deep the lexical similarity of the
// windows on both sides dips there (TextTiling's depth score), plus discourse openers and pauses.
QList<double> boundaryScores(const QList<Unit> &units)
{
    const int n = static_cast<int>(units.size());
    QList<double> similarity(n, 0.0);
    for (int g = 1; g < n; ++g) {
        TermVector left;
        TermVector right;
        int count = 0;
        for (int k = g - 1; k >= 0 && count < kTopicWindowMaxUnits; --k, ++count) {
            if (count >= kTopicWindowMinUnits && units[g - 1].endMs - units[k].endMs >= kTopicWindowMs)
                break;
            addTerms(&left, units[k]);
        }
        count = 0;
        for (int k = g; k < n && count < kTopicWindowMaxUnits; ++k, ++count) {
            if (count >= kTopicWindowMinUnits && units[k].startMs - units[g].startMs >= kTopicWindowMs)
                break;
            addTerms(&right, units[k]);
        }
        similarity[g] = cosine(left, right);
    }
    QList<double> scores(n, 0.0);
    for (int g = 1; g < n; ++g) {
        double leftPeak = similarity[g];
        for (int k = g - 1; k >= 1 && similarity[k] >= leftPeak; --k)
            leftPeak = similarity[k];
        double rightPeak = similarity[g];
        for (int k = g + 1; k < n && similarity[k] >= rightPeak; ++k)
            rightPeak = similarity[k];
        double score = (leftPeak - similarity[g]) + (rightPeak - similarity[g]) + units[g].opener;
        if (units[g].startMs - units[g - 1].endMs >= kTopicPauseMs)
            score += 0.1;
        scores[g] = score;
    }
    return scores;
}

// Indices of the sentences that open a topic, the first sentence excluded.
QList<int> topicStartUnits(const QList<Unit> &units, const QList<double> &scores)
{
    const int n = static_cast<int>(units.size());
    if (n < 3)
        return {};
    double mean = 0;
    for (int g = 1; g < n; ++g)
        mean += scores[g];
    mean /= (n - 1);
    double variance = 0;
    for (int g = 1; g < n; ++g)
        variance += (scores[g] - mean) * (scores[g] - mean);
    const double threshold = std::max(kBoundaryFloor, mean + 0.5 * std::sqrt(variance / (n - 1)));

    QList<int> peaks;
    for (int g = 1; g < n; ++g) {
        const bool peak = (g == 1 || scores[g] >= scores[g - 1]) && (g == n - 1 || scores[g] >= scores[g + 1]);
        if (peak && scores[g] > threshold)
            peaks.append(g);
    }
    std::stable_sort(peaks.begin(), peaks.end(), [&](int x, int y) { return scores[x] > scores[y]; });

    const qint64 first = units.first().startMs;
    const qint64 last = units.last().endMs;
    const qsizetype limit = std::max<qint64>((last - first) / kTopicMeanMs, 0);
    auto announced = [&](int g) { return units[g].opener >= kAnnouncementWeight; };
    // Announced boundaries first: the speaker says where the parts begin, and a short introduction
    // or closing is a part of its own.
    std::stable_partition(peaks.begin(), peaks.end(), announced);
    QList<int> accepted;
    qsizetype lexical = 0;
    for (int g : std::as_const(peaks)) {
        const bool strong = announced(g);
        if (!strong && lexical >= limit)
            continue;
        const qint64 gap = strong ? kMinAnnouncedTopicMs : kMinTopicMs;
        const qint64 at = units[g].startMs;
        if (at - first < gap || last - at < gap)
            continue;
        const bool crowded = std::any_of(accepted.cbegin(), accepted.cend(), [&](int a) {
            return std::llabs(units[a].startMs - at) < std::max(gap, announced(a) ? kMinAnnouncedTopicMs : kMinTopicMs);
        });
        if (crowded)
            continue;
        accepted.append(g);
        if (!strong)
            ++lexical;
    }
    std::sort(accepted.begin(), accepted.end());
    return accepted;
}


qint64 spanOf(const QList<Unit> &units, int first, int last)
{
    return units[last].endMs - units[first].startMs;
}

// Topics as runs of sentences; a topic shorter than the shortest clip joins the neighbour it is
// less clearly separated from. Used only when no topic is long enough to stand alone.
QList<Region> mergedRegions(const QList<Unit> &units, const QList<int> &starts, const QList<double> &scores,
                            qint64 minMs)
{
    QList<Region> regions;
    int first = 0;
    for (int s : starts) {
        regions.append({first, s - 1});
        first = s;
    }
    regions.append({first, static_cast<int>(units.size()) - 1});
    auto span = [&](const Region &r) { return spanOf(units, r.first, r.last); };
    while (regions.size() > 1) {
        int shortest = -1;
        for (int r = 0; r < regions.size(); ++r) {
            if (span(regions[r]) < minMs && (shortest < 0 || span(regions[r]) < span(regions[shortest])))
                shortest = r;
        }
        if (shortest < 0)
            break;
        int other = shortest == 0 ? 1 : shortest - 1;
        if (shortest > 0 && shortest + 1 < regions.size()
            && scores[regions[shortest + 1].first] < scores[regions[shortest].first])
            other = shortest + 1;
        const int left = std::min(shortest, other);
        regions[left].last = regions[left + 1].last;
        regions.removeAt(left + 1);
    }
    for (int r = 0; r < regions.size(); ++r)
        regions[r].topic = r;
    return regions;
}

// Cuts a run longer than the longest clip at its strongest inner pause (the longest silence between
// two sentences; a stronger topic score, then the middle, break ties) where both sides reach the
// shortest clip, again on each side until every piece fits. A run with no such pause stays whole
// and offers its best stretch.
void splitAtPauses(const QList<Unit> &units, const QList<double> &scores, Region region,
                   const ClipRecommender::Bounds &b, QList<Region> *out)
{
    if (spanOf(units, region.first, region.last) <= b.maxMs) {
        region.whole = true;
        out->append(region);
        return;
    }
    const qint64 middle = (units[region.first].startMs + units[region.last].endMs) / 2;
    int cut = -1;
    for (int k = region.first + 1; k <= region.last; ++k) {
        if (spanOf(units, region.first, k - 1) < b.minMs || spanOf(units, k, region.last) < b.minMs)
            continue;
        if (cut < 0) {
            cut = k;
            continue;
        }
        const qint64 pause = units[k].startMs - units[k - 1].endMs;
        const qint64 best = units[cut].startMs - units[cut - 1].endMs;
        if (pause != best) {
            if (pause > best)
                cut = k;
        } else if (scores[k] != scores[cut]) {
            if (scores[k] > scores[cut])
                cut = k;
        } else if (std::llabs(units[k].startMs - middle) < std::llabs(units[cut].startMs - middle)) {
            cut = k;
        }
    }
    if (cut < 0) {
        region.whole = false;
        out->append(region);
        return;
    }
    splitAtPauses(units, scores, Region{region.first, cut - 1, region.topic, false}, b, out);
    splitAtPauses(units, scores, Region{cut, region.last, region.topic, false}, b, out);
}

// The runs clips are taken from. A clip never crosses a topic boundary: a topic down to a little
// under the shortest clip is proposed alone, a shorter one (a greeting, a sign-off) is left out,
// and a topic longer than the longest clip is cut at its pauses. Only when no topic is long enough
// to stand alone do short topics join their neighbours.
QList<Region> clipRegions(const QList<Unit> &units, const QList<int> &starts, const QList<double> &scores,
                          const ClipRecommender::Bounds &b)
{
    QList<Region> topics;
    int first = 0;
    for (int s : starts) {
        topics.append({first, s - 1, static_cast<int>(topics.size())});
        first = s;
    }
    topics.append({first, static_cast<int>(units.size()) - 1, static_cast<int>(topics.size())});
    const qint64 shortest = static_cast<qint64>(std::ceil(kShortTopicShare * static_cast<double>(b.minMs)));
    const bool anyStandsAlone = std::any_of(topics.cbegin(), topics.cend(), [&](const Region &r) {
        return spanOf(units, r.first, r.last) >= shortest;
    });
    if (!anyStandsAlone)
        return mergedRegions(units, starts, scores, b.minMs);
    QList<Region> regions;
    for (const Region &topic : std::as_const(topics)) {
        if (spanOf(units, topic.first, topic.last) >= shortest)
            splitAtPauses(units, scores, topic, b, &regions);
    }
    return regions;
}

} // namespace recommender
