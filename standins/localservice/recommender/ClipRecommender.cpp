/*
 * Turns a timestamped transcript into a JSON array of clip proposals. recommend bounds the
 * options, builds sentence units and a vocabulary, groups the units into topics and regions, and
 * scores runs of whole sentences in each region with windowScore. It then takes non-overlapping
 * candidates in three passes (best per topic, best per region, then all) until the wanted count is
 * reached. Each chosen candidate becomes an object with a title, a description, a category,
 * hashtags and platforms. A non-empty "about" request keeps only topics with positive BM25
 * relevance and ranks by that relevance first.
 */
#include "ClipRecommender.h"

#include <QHash>
#include <QJsonObject>
#include <QMap>
#include <QRegularExpression>
#include <QSet>
#include <QStringList>

#include <algorithm>
#include <cmath>

#include "RecommenderText.h"
#include "TopicSegmentation.h"

using namespace recommender;

namespace {

// One proposal per this much speech.
constexpr qint64 kSpeechPerProposalMs = 150000;
// Title length caps in characters, passed to cutToLength; the result, ellipsis included, never
// exceeds them.
constexpr int kTitleLatinChars = 60;
constexpr int kTitleCjkChars = 24;
// Content-word tags kept before the category fallback tag may be added.
constexpr int kMaxHashtags = 3;

// A run of units first..last, both inclusive; the clip bounds may reach into the silence around
// the run to meet the shortest length.
struct Candidate
{
    int first = 0;
    int last = 0;
    qint64 clipStartMs = 0;
    qint64 clipEndMs = 0;
    double score = 0;
};

// Base 30 plus capped per-minute rates. For example, 30 s of core gives perMinute 2, so 3 hooks
// add min(22, 3*2*3) = 18. Words per second times 3 add at most 10, and the last term adds up to
// 10 for using the full longest length.
double windowScore(const Features &f, qint64 coreMs, qint64 maxMs)
{
    // A core under one second counts as one second, so the rates cannot divide by zero or grow
    // without limit.
    const double seconds = std::max<qint64>(coreMs, 1000) / 1000.0;
    const double perMinute = 60.0 / seconds;
    double score = 30.0;
    score += std::min(22.0, f.hooks * perMinute * 3.0);
    score += std::min(12.0, f.questions * perMinute * 4.0);
    score += std::min(10.0, f.exclaims * perMinute * 4.0);
    score += std::min(8.0, f.numbers * perMinute * 2.0);
    score += std::min(8.0, f.secondPerson * perMinute * 1.5);
    score += std::min(10.0, f.words / seconds * 3.0);
    score += 10.0 * static_cast<double>(coreMs) / static_cast<double>(std::max<qint64>(maxMs, 1));
    return score;
}

// The best run of whole sentences in a region for every first sentence: within the longest
// length and, padded into the silence around it, reaching the shortest. A region proposed whole
// gives the one run from its first sentence to its last, padded the same way as far as the silence
// around it reaches.
QList<Candidate> regionCandidates(const QList<Unit> &units, const Region &region,
                                  const ClipRecommender::Bounds &b)
{
    const int n = static_cast<int>(units.size());
    QList<Candidate> candidates;
    if (region.whole) {
        Features sum;
        for (int k = region.first; k <= region.last; ++k)
            sum += units[k].features;
        const int i = region.first;
        const int j = region.last;
        const qint64 core = units[j].endMs - units[i].startMs;
        // The padding may reach back to the previous unit's end, or to 0 for the first unit; the
        // min keeps this from passing the run's own start.
        const qint64 left = std::min(i > 0 ? units[i - 1].endMs : 0, units[i].startMs);
        // Forward, the padding may reach the next unit's start, or the media end after the last
        // unit.
        const qint64 right = std::max(j + 1 < n ? units[j + 1].startMs : b.durationMs, units[j].endMs);
        const qint64 need = std::max<qint64>(b.minMs - core, 0);
        const qint64 roomRight = right - units[j].endMs;
        const qint64 roomLeft = units[i].startMs - left;
        // Half the shortfall, rounded up, goes right, the rest goes left, and whatever the left
        // cannot take goes right again, each capped by its room. For example, with need 6000,
        // roomRight 2000 and roomLeft 10000, this gives right 2000 and left 4000.
        const qint64 addRight0 = std::min(roomRight, (need + 1) / 2);
        const qint64 addLeft = std::min(roomLeft, need - addRight0);
        const qint64 addRight = std::min(roomRight, need - addLeft);
        const double score = windowScore(sum, core, b.maxMs) + 4.0 - (units[i].dependent ? 6.0 : 0.0);
        candidates.append(Candidate{i, j, units[i].startMs - addLeft, units[j].endMs + addRight, score});
        return candidates;
    }
    // One candidate per first sentence i: the highest-scoring run that starts at i.
    for (int i = region.first; i <= region.last; ++i) {
        Features sum;
        Candidate best;
        bool found = false;
        const qint64 left = std::min(i > 0 ? units[i - 1].endMs : 0, units[i].startMs);
        double startBonus = 0.0;
        if (i == region.first || units[i].opener > 0)
            startBonus += 4.0; // a clip that opens where the speaker opens stands on its own
        if (units[i].dependent)
            startBonus -= 6.0;
        for (int j = i; j <= region.last; ++j) {
            const qint64 core = units[j].endMs - units[i].startMs;
            // Runs only lengthen as j grows, so the first run beyond the longest length ends the
            // search for this i.
            if (core > b.maxMs)
                break;
            sum += units[j].features;
            const qint64 right = std::max(j + 1 < n ? units[j + 1].startMs : b.durationMs, units[j].endMs);
            // Skips runs that cannot reach the shortest length even with all the silence on both
            // sides.
            if (right - left < b.minMs)
                continue;
            const double score = windowScore(sum, core, b.maxMs) + startBonus;
            // Only a strictly higher score replaces the best run, so on a tie the shorter run is
            // kept.
            if (found && score <= best.score)
                continue;
            const qint64 need = std::max<qint64>(b.minMs - core, 0);
            const qint64 roomRight = right - units[j].endMs;
            const qint64 roomLeft = units[i].startMs - left;
            const qint64 addRight0 = std::min(roomRight, (need + 1) / 2);
            const qint64 addLeft = std::min(roomLeft, need - addRight0);
            // The check at the top of this iteration ensures the room on both sides covers need,
            // so this stays within roomRight without a cap.
            const qint64 addRight = need - addLeft;
            best = Candidate{i, j, units[i].startMs - addLeft, units[j].endMs + addRight, score};
            found = true;
        }
        if (found)
            candidates.append(best);
    }
    return candidates;
}

// The topic of the region a candidate was taken from.
int topicOf(const QList<Region> &regions, const Candidate &c)
{
    // Gives the first region that holds the whole candidate, or -1 when no region does.
    for (const Region &region : regions) {
        if (c.first >= region.first && c.last <= region.last)
            return region.topic;
    }
    return -1;
}

// Orders by higher score, with an earlier clip start breaking a tie, so sorting is deterministic.
bool betterCandidate(const Candidate &x, const Candidate &y)
{
    if (x.score != y.score)
        return x.score > y.score;
    return x.clipStartMs < y.clipStartMs;
}

// Keeps maxChars-1 characters plus an ellipsis. For example, with maxChars 60 and the last space
// at 52 (past 30), the title is cut to 52 characters before trailing punctuation is dropped.
QString cutToLength(const QString &text, int maxChars, bool cjk)
{
    if (text.size() <= maxChars)
        return text;
    QString cut = text.left(maxChars - 1);
    if (!cjk) {
        const qsizetype space = cut.lastIndexOf(QLatin1Char(' '));
        if (space > maxChars / 2)
            cut.truncate(space);
    } else {
        // Chinese text breaks at the last fullwidth or ideographic comma instead of a space.
        const qsizetype comma = std::max(cut.lastIndexOf(QChar(0xFF0C)), cut.lastIndexOf(QChar(0x3001)));
        if (comma > maxChars / 2)
            cut.truncate(comma);
    }
    // Drops trailing spaces and punctuation so the ellipsis does not follow a comma or a stop.
    while (!cut.isEmpty() && QStringLiteral(" ,;:-.\u3002\uFF0C\u3001").contains(cut.back()))
        cut.chop(1);
    return cut + QChar(0x2026);
}

QStringList splitSentences(const QString &text)
{
    static const QString terminals = QStringLiteral(".!?\u3002\uFF01\uFF1F\u2026");
    QStringList sentences;
    qsizetype begin = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (!terminals.contains(text.at(i)))
            continue;
        // A full stop inside a number or a word ("3.5", "e.g") does not end the sentence.
        const bool latinStop = text.at(i) == QLatin1Char('.') || text.at(i) == QLatin1Char('!')
                               || text.at(i) == QLatin1Char('?');
        // A Latin stop ends a sentence only when whitespace or the end of the text follows it, so
        // "3.5 percent. Next" splits once, after "percent.". CJK terminals always split.
        if (latinStop && i + 1 < text.size() && !text.at(i + 1).isSpace())
            continue;
        const QString s = text.mid(begin, i + 1 - begin).trimmed();
        if (!s.isEmpty())
            sentences.append(s);
        begin = i + 1;
    }
    // Text after the last terminal becomes the final sentence.
    const QString rest = text.mid(begin).trimmed();
    if (!rest.isEmpty())
        sentences.append(rest);
    return sentences;
}

// Computes log((documents+1)/df) with df at least 1. With 9 units, a term in one unit scores log
// 10 ≈ 2.30, and a term in all nine scores about 0.105.
double idfOf(const Vocabulary &vocabulary, int id, int documents)
{
    return std::log((documents + 1.0) / std::max(vocabulary.documentCount[id], 1));
}

// The sentence a viewer would quote: hooks, questions, numbers and distinctive words, at a length
// a title can carry.
QString strongestSentence(const QString &text, const Vocabulary &vocabulary, int documents)
{
    const QStringList sentences = splitSentences(text);
    QString best;
    double bestScore = -1e9;
    for (const QString &s : sentences) {
        const QStringList words = latinWords(s);
        const Features f = featuresOf(s, words);
        double content = 0;
        for (int id : knownTerms(s, words, vocabulary))
            content += idfOf(vocabulary, id, documents);
        const double length = std::max(f.words, 1.0);
        // Content is divided by the square root of the length so that long sentences do not win
        // just by summing more terms.
        double score = f.hooks * 3.0 + f.questions * 2.0 + f.exclaims * 1.5 + f.numbers
                       + content / std::sqrt(length);
        if (length < 4)
            score -= 3.0;
        // Each word past 20 costs 0.2, so a 30-word sentence loses 2.
        if (length > 20)
            score -= (length - 20) * 0.2;
        if (startsDependent(s))
            score -= 1.0;
        // A strict comparison keeps the earlier sentence on a tie.
        if (score > bestScore) {
            bestScore = score;
            best = s;
        }
    }
    // The whole text is used when it has no sentence at all.
    return best.isEmpty() ? text : best;
}

// Each rule scores its English word hits plus occurrences of its Chinese keywords. A rule wins
// only with a strictly higher count, so the earlier rule wins a tie and core_insight stays when
// nothing matches.
QString categoryOf(const QString &text, const QStringList &words)
{
    int bestCount = 0;
    QString best = QStringLiteral("core_insight");
    for (const CategoryRule &rule : categoryRules()) {
        int count = 0;
        for (const QString &w : words)
            count += rule.english.contains(w) ? 1 : 0;
        for (const QString &k : rule.chinese)
            count += static_cast<int>(text.count(k));
        if (count > bestCount) {
            bestCount = count;
            best = QString::fromLatin1(rule.name);
        }
    }
    return best;
}

// The clip's distinctive content words by tf-idf against the whole transcript: terms the clip
// repeats and the rest of the talk seldom uses. A term counts once it occurs twice in the clip;
// lone occurrences fill in only long English words or Chinese trigrams. Too few terms and the
// category's tag, in the transcript's language, completes the list.
QJsonArray hashtagsOf(const QList<Unit> &units, const Candidate &c, const Vocabulary &vocabulary,
                      const QString &category, bool chinese)
{
    QHash<int, int> counts;
    // Terms are kept in first-appearance order, so equal scores keep that order through the stable
    // sort.
    QList<int> order;
    for (int k = c.first; k <= c.last; ++k) {
        for (int id : units[k].terms) {
            if (!counts.contains(id))
                order.append(id);
            ++counts[id];
        }
    }
    const int documents = static_cast<int>(units.size());
    struct Scored
    {
        int id;
        double score;
    };
    QList<Scored> scored;
    for (int id : std::as_const(order)) {
        const int tf = counts.value(id);
        const QString &surface = vocabulary.surfaces[id];
        // A single occurrence is enough only for CJK terms of 3 or more characters or Latin terms
        // of 6 or more.
        const bool lone = vocabulary.cjk[id] ? surface.size() >= 3 : surface.size() >= 6;
        if (tf < 2 && !lone)
            continue;
        // Latin terms shorter than 4 characters never become tags, even when repeated.
        if (!vocabulary.cjk[id] && surface.size() < 4)
            continue;
        // Repeated terms are weighted by their count and lone ones by 0.5. With idf 2, tf 3 scores
        // 6 and a lone term scores 1.
        scored.append({id, (tf >= 2 ? tf : 0.5) * idfOf(vocabulary, id, documents)});
    }
    std::stable_sort(scored.begin(), scored.end(), [](const Scored &x, const Scored &y) {
        return x.score > y.score;
    });
    QStringList picked;
    for (const Scored &s : std::as_const(scored)) {
        if (picked.size() >= kMaxHashtags)
            break;
        const QString &surface = vocabulary.surfaces[s.id];
        // Skips a term that contains, or is contained in, a tag already picked.
        const bool overlaps = std::any_of(picked.cbegin(), picked.cend(), [&](const QString &p) {
            return p.contains(surface) || surface.contains(p);
        });
        if (!overlaps)
            picked.append(surface);
    }
    QJsonArray tags;
    for (const QString &p : std::as_const(picked))
        tags.append(QString(QLatin1Char('#') + p));
    // With fewer than two tags, the category's tag is added, or #insight / #洞见 when no rule has
    // the category's name.
    if (tags.size() < 2) {
        QString fallback = chinese ? QStringLiteral("#洞见") : QStringLiteral("#insight");
        for (const CategoryRule &rule : categoryRules()) {
            if (category == QLatin1String(rule.name))
                fallback = QString::fromUtf8(chinese ? rule.chineseTag : rule.englishTag);
        }
        if (!tags.contains(fallback))
            tags.append(fallback);
    }
    return tags;
}

// Keys the application maps to names ("tiktok" → TikTok); LinkedIn has no mapping and is written
// as LinkedIn writes itself.
QJsonArray platformsOf(qint64 lengthMs, const QString &category)
{
    // tiktok and instagram_reels are always listed, youtube_shorts only for clips up to 60 s, and
    // LinkedIn only for three categories.
    QJsonArray platforms{QStringLiteral("tiktok")};
    if (lengthMs <= 60000)
        platforms.append(QStringLiteral("youtube_shorts"));
    platforms.append(QStringLiteral("instagram_reels"));
    if (category == QLatin1String("how_to") || category == QLatin1String("core_insight")
        || category == QLatin1String("actionable"))
        platforms.append(QStringLiteral("LinkedIn"));
    return platforms;
}

QJsonObject clipObject(const QList<Unit> &units, const Candidate &c, int number,
                       const Vocabulary &vocabulary, bool chinese)
{
    QString text;
    for (int k = c.first; k <= c.last; ++k)
        text = joinTexts(text, units[k].text);
    const QStringList words = latinWords(text);
    const QString category = categoryOf(text, words);
    // Rounds the score and clamps it into 1..100, e.g. 103.6 becomes 100.
    const int score = std::clamp(static_cast<int>(std::lround(c.score)), 1, 100);
    const QString title = ClipRecommender::cleanTitle(
        strongestSentence(text, vocabulary, static_cast<int>(units.size())));
    return QJsonObject{
        {QStringLiteral("clip_id"), QStringLiteral("clip_%1").arg(number, 3, 10, QLatin1Char('0'))},
        {QStringLiteral("start_time"), ClipRecommender::formatTimestamp(c.clipStartMs)},
        {QStringLiteral("end_time"), ClipRecommender::formatTimestamp(c.clipEndMs)},
        {QStringLiteral("title"), title},
        {QStringLiteral("description"), text},
        {QStringLiteral("virality_score"), score},
        {QStringLiteral("category"), category},
        {QStringLiteral("hashtags"), hashtagsOf(units, c, vocabulary, category, chinese)},
        {QStringLiteral("best_platforms"), platformsOf(c.clipEndMs - c.clipStartMs, category)},
    };
}

// Counts CJK characters against all other letters; a tie counts as not Chinese.
bool mostlyChinese(const QList<Unit> &units)
{
    qsizetype cjk = 0;
    qsizetype latin = 0;
    for (const Unit &u : units) {
        for (const QChar ch : u.text) {
            if (isCjk(ch))
                ++cjk;
            else if (ch.isLetter())
                ++latin;
        }
    }
    return cjk > latin;
}

} // namespace

// Accepts H:M:S with an optional fraction after '.' or ','. Minutes and seconds are not
// range-checked. For example, "01:02:03,4" gives ((1*60+2)*60+3)*1000+400 = 3723400.
qint64 ClipRecommender::parseTimestamp(const QString &text, bool *ok)
{
    static const QRegularExpression re(
        // Hours up to seven digits: a longer number is no time of any media (and would overflow).
        QStringLiteral("^\\s*([0-9]{1,7}):([0-9]{1,2}):([0-9]{1,2})(?:[.,]([0-9]{1,3}))?\\s*$"));
    const QRegularExpressionMatch m = re.match(text);
    if (ok)
        *ok = m.hasMatch();
    if (!m.hasMatch())
        return 0;
    // The fraction is padded on the right, so ".5" means 500 ms and ".05" means 50 ms.
    QString millis = m.captured(4);
    while (millis.size() < 3)
        millis.append(QLatin1Char('0'));
    return ((m.captured(1).toLongLong() * 60 + m.captured(2).toLongLong()) * 60
            + m.captured(3).toLongLong()) * 1000
        + millis.toLongLong();
}

// Negative input is clamped to 0. For example, 3723400 gives "01:02:03.400", and hours past 99
// simply take more digits.
QString ClipRecommender::formatTimestamp(qint64 ms)
{
    ms = std::max<qint64>(ms, 0);
    const qint64 seconds = ms / 1000;
    return QStringLiteral("%1:%2:%3.%4")
        .arg(seconds / 3600, 2, 10, QLatin1Char('0'))
        .arg((seconds % 3600) / 60, 2, 10, QLatin1Char('0'))
        .arg(seconds % 60, 2, 10, QLatin1Char('0'))
        .arg(ms % 1000, 3, 10, QLatin1Char('0'));
}

QList<TranscriptSegment> ClipRecommender::parseTranscript(const QString &transcript)
{
    static const QRegularExpression line(
        QStringLiteral("^\\s*\\[([^\\]]*?)\\s*-->\\s*([^\\]]*?)\\]\\s*(.*)$"));
    QList<TranscriptSegment> segments;
    const QStringList lines = transcript.split(QLatin1Char('\n'));
    // Lines that do not match, lines with an unparsable time and lines with empty text are
    // dropped. Segment order and start <= end are not checked.
    for (const QString &raw : lines) {
        const QRegularExpressionMatch m = line.match(raw);
        if (!m.hasMatch())
            continue;
        bool okStart = false;
        bool okEnd = false;
        TranscriptSegment seg;
        seg.startMs = parseTimestamp(m.captured(1), &okStart);
        seg.endMs = parseTimestamp(m.captured(2), &okEnd);
        seg.text = m.captured(3).trimmed();
        if (okStart && okEnd && !seg.text.isEmpty())
            segments.append(seg);
    }
    return segments;
}

ClipRecommender::Bounds ClipRecommender::normalized(const RecommendOptions &options,
                                                    const QList<TranscriptSegment> &segments)
{
    Bounds b;
    // Without a positive duration, the latest segment end stands in for the media length. With no
    // segments as well, everything comes out 0, and recommend returns nothing.
    if (options.durationSec > 0) {
        b.durationMs = qint64(options.durationSec) * 1000;
    } else {
        for (const TranscriptSegment &s : segments)
            b.durationMs = std::max(b.durationMs, s.endMs);
    }
    // The longest clip is at least 1 s but never past the media, and the shortest is never past
    // the longest. For example, media of 45 s with 30-90 gives minMs 30000 and maxMs 45000.
    b.maxMs = std::min(qint64(std::max(options.maxClipSec, 1)) * 1000, b.durationMs);
    b.minMs = std::min(qint64(std::max(options.minClipSec, 1)) * 1000, b.maxMs);
    b.maxClips = std::clamp(options.maxClips, 0, 1000);
    return b;
}

QList<double> ClipRecommender::relevance(const QStringList &texts, const QString &request)
{
    constexpr double k1 = 1.2;
    constexpr double b = 0.75;
    QList<double> scores(texts.size(), 0.0);
    QStringList query = searchTerms(request);
    // Duplicate query terms are removed so that repeating a word in the request does not count it
    // twice.
    query.removeDuplicates();
    if (query.isEmpty() || texts.isEmpty())
        return scores;
    QList<QHash<QString, int>> counts;
    QList<double> lengths;
    double total = 0;
    for (const QString &text : texts) {
        QHash<QString, int> count;
        const QStringList terms = searchTerms(text);
        for (const QString &term : terms)
            ++count[term];
        counts.append(count);
        lengths.append(double(terms.size()));
        total += double(terms.size());
    }
    const double n = double(texts.size());
    // The average length is floored at 1 so that texts without terms cannot divide by zero.
    const double average = std::max(total / n, 1.0);
    for (const QString &term : std::as_const(query)) {
        double holding = 0;
        for (const auto &count : std::as_const(counts))
            holding += count.contains(term) ? 1 : 0;
        if (holding == 0)
            continue;
        // This idf form stays positive even for a term in most texts. With 4 texts and one holder,
        // idf is log(1 + 3.5/1.5) ≈ 1.20, and one occurrence in a text of average length adds
        // exactly that.
        const double idf = std::log(1.0 + (n - holding + 0.5) / (holding + 0.5));
        for (qsizetype i = 0; i < counts.size(); ++i) {
            const double f = counts.at(i).value(term);
            if (f > 0)
                scores[i] += idf * f * (k1 + 1) / (f + k1 * (1 - b + b * lengths.at(i) / average));
        }
    }
    return scores;
}

int ClipRecommender::proposalCount(qint64 speechMs, int maxClips)
{
    if (maxClips <= 0)
        return 0;
    // One proposal per 150 s, rounded, at least one: 400 s gives 3. Past a minute there are at
    // least two, so 90 s gives 2 rather than 1.
    int count = std::max(1, static_cast<int>(std::lround(double(speechMs) / kSpeechPerProposalMs)));
    if (speechMs > 60000)
        count = std::max(count, 2);
    return std::min(count, maxClips);
}

QString ClipRecommender::cleanTitle(const QString &sentence)
{
    static const QString leading = QStringLiteral(" ,.;:-\u2014\u2026\uFF0C\u3002\u3001\uFF1B\uFF1A");
    QString title = sentence.simplified();
    // Leading punctuation and a filler phrase are stripped again and again until a pass removes
    // nothing. A filler is removed only when text would remain after it.
    for (bool stripped = true; stripped;) {
        stripped = false;
        while (!title.isEmpty() && leading.contains(title.front()))
            title.remove(0, 1);
        const QString lowered = title.left(20).toLower();
        for (const QString &filler : titleFillers()) {
            if (startsWithPhrase(lowered, filler) && title.size() > filler.size()) {
                title.remove(0, filler.size());
                stripped = true;
                break;
            }
        }
    }
    // A sentence made only of punctuation falls back to its simplified original.
    if (title.isEmpty())
        title = sentence.simplified();
    const bool cjk = hasCjk(title);
    title = cutToLength(title, cjk ? kTitleCjkChars : kTitleLatinChars, cjk);
    // The ellipsis added by cutToLength is not in this set, so it stays at the end.
    while (!title.isEmpty() && QStringLiteral(".,;:\u3002\uFF0C\u3001").contains(title.back()))
        title.chop(1);
    if (!title.isEmpty())
        title[0] = title[0].toUpper();
    return title;
}

QJsonArray ClipRecommender::recommend(const QString &transcript, const RecommendOptions &options)
{
    return recommend(parseTranscript(transcript), options);
}

// Uses the same bounding as recommend but ignores maxClips, so starts are given even when no clips
// are wanted.
QList<qint64> ClipRecommender::topicStarts(const QList<TranscriptSegment> &segments,
                                           const RecommendOptions &options)
{
    const Bounds b = normalized(options, segments);
    if (b.durationMs <= 0 || b.maxMs <= 0)
        return {};
    Vocabulary vocabulary;
    const QList<Unit> units = buildUnits(segments, b, &vocabulary);
    QList<qint64> starts;
    for (int s : topicStartUnits(units, boundaryScores(units)))
        starts.append(units[s].startMs);
    return starts;
}

QJsonArray ClipRecommender::recommend(const QList<TranscriptSegment> &segments,
                                      const RecommendOptions &options)
{
    const Bounds b = normalized(options, segments);
    // Nothing is proposed without a media length, a clip length or a positive clip count.
    if (b.durationMs <= 0 || b.maxMs <= 0 || b.maxClips <= 0)
        return {};
    Vocabulary vocabulary;
    const QList<Unit> units = buildUnits(segments, b, &vocabulary);
    if (units.isEmpty())
        return {};

    const QList<double> scores = boundaryScores(units);
    const QList<Region> regions = clipRegions(units, topicStartUnits(units, scores), scores, b);

    // Each region's best stretch first, strongest first; then the next best stretches anywhere,
    // until the count for this much speech is reached, and at least one clip per topic.
    QSet<int> topics;
    for (const Region &region : regions)
        topics.insert(region.topic);
    // Sets the wanted count to at least one per topic and at least proposalCount for the speech
    // span, capped by maxClips. For example, 5 min of speech in 4 topics wants 4 when maxClips is
    // 4 or more.
    const int wanted = std::min(b.maxClips,
                                std::max(proposalCount(units.last().endMs - units.first().startMs, b.maxClips),
                                         static_cast<int>(topics.size())));
    QList<Candidate> all;
    QList<Candidate> regionBest;
    QHash<int, Candidate> topicBest;
    // Each region's candidates are sorted once; the first of them feeds regionBest and competes
    // for its topic's slot in topicBest.
    for (const Region &region : regions) {
        QList<Candidate> candidates = regionCandidates(units, region, b);
        if (candidates.isEmpty())
            continue;
        std::stable_sort(candidates.begin(), candidates.end(), betterCandidate);
        regionBest.append(candidates.first());
        const auto known = topicBest.constFind(region.topic);
        if (known == topicBest.constEnd() || betterCandidate(candidates.first(), known.value()))
            topicBest.insert(region.topic, candidates.first());
        all.append(candidates);
    }
    QList<Candidate> firstPerTopic = topicBest.values();

    // A request keeps the topics that answer it and ranks them before anything else.
    QHash<int, double> topicRelevance;
    const bool asked = !options.about.trimmed().isEmpty();
    if (asked) {
        // A QMap keeps the topics sorted, so values() and keys() line up index by index with the
        // scores.
        QMap<int, QString> topicTexts;
        for (const Region &region : regions) {
            for (int u = region.first; u <= region.last; ++u)
                topicTexts[region.topic] = joinTexts(topicTexts.value(region.topic), units.at(u).text);
        }
        const QList<double> scores = relevance(topicTexts.values(), options.about);
        const QList<int> keys = topicTexts.keys();
        for (qsizetype i = 0; i < keys.size(); ++i) {
            if (scores.at(i) > 0)
                topicRelevance.insert(keys.at(i), scores.at(i));
        }
        // When no topic answers the request, nothing is proposed.
        if (topicRelevance.isEmpty())
            return {};
        const auto unanswered = [&](const Candidate &c) { return !topicRelevance.contains(topicOf(regions, c)); };
        firstPerTopic.removeIf(unanswered);
        regionBest.removeIf(unanswered);
        all.removeIf(unanswered);
    }
    // When there is a request, topic relevance decides first and betterCandidate breaks ties; this
    // also fixes the order of topicBest's values.
    const auto ranked = [&](const Candidate &x, const Candidate &y) {
        if (asked) {
            const double rx = topicRelevance.value(topicOf(regions, x));
            const double ry = topicRelevance.value(topicOf(regions, y));
            if (rx != ry)
                return rx > ry;
        }
        return betterCandidate(x, y);
    };
    std::stable_sort(firstPerTopic.begin(), firstPerTopic.end(), ranked);
    std::stable_sort(regionBest.begin(), regionBest.end(), ranked);
    std::stable_sort(all.begin(), all.end(), ranked);

    QList<Candidate> chosen;
    // A candidate is refused once the wanted count is reached, or when it overlaps a chosen clip.
    // Intervals are half-open, so [10 s, 40 s) and [40 s, 70 s) can both be taken. Because the
    // same candidate appears in all three lists, a repeat overlaps its own earlier copy and is
    // skipped.
    auto take = [&](const Candidate &c) {
        if (chosen.size() >= wanted)
            return;
        const bool overlaps = std::any_of(chosen.cbegin(), chosen.cend(), [&](const Candidate &o) {
            return c.clipStartMs < o.clipEndMs && o.clipStartMs < c.clipEndMs;
        });
        if (!overlaps)
            chosen.append(c);
    };
    for (const Candidate &c : std::as_const(firstPerTopic))
        take(c);
    for (const Candidate &c : std::as_const(regionBest))
        take(c);
    for (const Candidate &c : std::as_const(all))
        take(c);
    // Output is in rank order, not time order, and clip numbers follow that rank.
    std::stable_sort(chosen.begin(), chosen.end(), ranked);

    // The transcript's main script picks the language of the fallback hashtag.
    const bool chinese = mostlyChinese(units);
    QJsonArray clips;
    for (int k = 0; k < chosen.size(); ++k)
        clips.append(clipObject(units, chosen[k], k + 1, vocabulary, chinese));
    return clips;
}
