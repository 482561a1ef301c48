#include "ClipRecommender.h"

#include <QHash>
#include <QJsonObject>
#include <QRegularExpression>
#include <QStringList>

#include <algorithm>
#include <cmath>

namespace {

// A pause this long ends a sentence even without punctuation.
constexpr qint64 kSentenceGapMs = 1500;

struct Features
{
    double words = 0;
    int hooks = 0;
    int questions = 0;
    int exclaims = 0;
    int numbers = 0;
    int secondPerson = 0;

    Features &operator+=(const Features &o)
    {
        words += o.words;
        hooks += o.hooks;
        questions += o.questions;
        exclaims += o.exclaims;
        numbers += o.numbers;
        secondPerson += o.secondPerson;
        return *this;
    }
};

struct Unit
{
    qint64 startMs = 0;
    qint64 endMs = 0;
    QString text;
    Features features;
};

struct Candidate
{
    int first = 0;
    int last = 0;
    qint64 clipStartMs = 0;
    qint64 clipEndMs = 0;
    double score = 0;
};

bool isCjk(QChar c)
{
    const char16_t u = c.unicode();
    return (u >= 0x3400 && u <= 0x9FFF) || (u >= 0xF900 && u <= 0xFAFF);
}

const QStringList &englishHooks()
{
    static const QStringList words{
        QStringLiteral("secret"),    QStringLiteral("secrets"),  QStringLiteral("mistake"),
        QStringLiteral("mistakes"),  QStringLiteral("never"),    QStringLiteral("always"),
        QStringLiteral("best"),      QStringLiteral("worst"),    QStringLiteral("truth"),
        QStringLiteral("why"),       QStringLiteral("how"),      QStringLiteral("stop"),
        QStringLiteral("must"),      QStringLiteral("amazing"),  QStringLiteral("incredible"),
        QStringLiteral("shocking"),  QStringLiteral("surprising"), QStringLiteral("important"),
        QStringLiteral("biggest"),   QStringLiteral("everyone"), QStringLiteral("nobody"),
        QStringLiteral("money"),     QStringLiteral("free"),     QStringLiteral("easy"),
        QStringLiteral("problem"),   QStringLiteral("wrong"),    QStringLiteral("love"),
        QStringLiteral("hate"),      QStringLiteral("fear"),     QStringLiteral("crazy"),
        QStringLiteral("success"),   QStringLiteral("fail"),     QStringLiteral("failure"),
        QStringLiteral("changed"),   QStringLiteral("life"),     QStringLiteral("imagine")};
    return words;
}

const QStringList &chineseHooks()
{
    static const QStringList words{
        QStringLiteral("秘密"), QStringLiteral("错误"), QStringLiteral("千万"), QStringLiteral("一定"),
        QStringLiteral("最"),   QStringLiteral("为什么"), QStringLiteral("怎么"), QStringLiteral("如何"),
        QStringLiteral("真相"), QStringLiteral("竟然"), QStringLiteral("居然"), QStringLiteral("其实"),
        QStringLiteral("重要"), QStringLiteral("免费"), QStringLiteral("简单"), QStringLiteral("问题"),
        QStringLiteral("成功"), QStringLiteral("失败"), QStringLiteral("改变"), QStringLiteral("必须")};
    return words;
}

const QStringList &stopWords()
{
    static const QStringList words = QStringLiteral(
        "about,actually,also,because,been,being,came,come,could,does,doing,done,down,even,from,"
        "going,gonna,good,have,here,into,just,know,like,made,make,many,more,most,much,only,other,"
        "over,really,said,same,should,some,than,that,their,them,then,there,these,they,thing,things,"
        "think,this,those,very,want,well,went,were,what,when,where,which,while,will,with,would,"
        "yeah,your,yours,you're,it's,that's,don't,can't,i'm")
                                         .split(QLatin1Char(','));
    return words;
}

// Category keywords, in the order that breaks ties.
struct CategoryRule
{
    const char *name;
    const char *hashtag;
    QStringList english;
    QStringList chinese;
};

const QList<CategoryRule> &categoryRules()
{
    static const QList<CategoryRule> rules{
        {"tutorial", "#howto",
         QStringLiteral("how,step,steps,tip,tips,learn,guide,tutorial,first,next,use,using,try")
             .split(QLatin1Char(',')),
         QStringLiteral("如何,怎么,步骤,方法,技巧,教程,首先").split(QLatin1Char(','))},
        {"story", "#storytime",
         QStringLiteral("story,remember,happened,ago,once,yesterday,childhood,told")
             .split(QLatin1Char(',')),
         QStringLiteral("故事,记得,当时,那时,后来").split(QLatin1Char(','))},
        {"controversy", "#debate",
         QStringLiteral("wrong,myth,lie,lies,truth,disagree,unpopular,opinion,controversial,never")
             .split(QLatin1Char(',')),
         QStringLiteral("错,真相,误区,争议").split(QLatin1Char(','))},
        {"emotional", "#motivation",
         QStringLiteral("love,hate,fear,cry,heart,feel,feeling,afraid,proud,grateful,dream")
             .split(QLatin1Char(',')),
         QStringLiteral("爱,害怕,感动,梦想,心").split(QLatin1Char(','))},
        {"humor", "#funny",
         QStringLiteral("funny,laugh,joke,hilarious,lol,haha,ridiculous").split(QLatin1Char(',')),
         QStringLiteral("哈哈,搞笑,笑").split(QLatin1Char(','))},
    };
    return rules;
}

// Latin words in lower case; CJK text is not split into words.
QStringList latinWords(const QString &text)
{
    QStringList words;
    QString current;
    for (const QChar c : text) {
        if ((c.isLetterOrNumber() && !isCjk(c)) || (c == QLatin1Char('\'') && !current.isEmpty())) {
            current.append(c.toLower());
        } else if (!current.isEmpty()) {
            words.append(current);
            current.clear();
        }
    }
    if (!current.isEmpty())
        words.append(current);
    for (QString &w : words) {
        while (w.endsWith(QLatin1Char('\'')))
            w.chop(1);
    }
    return words;
}

Features featuresOf(const QString &text)
{
    Features f;
    const QStringList words = latinWords(text);
    int cjk = 0;
    for (const QChar c : text) {
        if (isCjk(c))
            ++cjk;
        else if (c == QLatin1Char('?') || c == QChar(0xFF1F))
            ++f.questions;
        else if (c == QLatin1Char('!') || c == QChar(0xFF01))
            ++f.exclaims;
    }
    // Roughly two CJK characters to a word, so speech rates compare across languages.
    f.words = words.size() + cjk / 2.0;
    for (const QString &w : words) {
        if (englishHooks().contains(w))
            ++f.hooks;
        if (w == QLatin1String("you") || w == QLatin1String("your") || w == QLatin1String("yourself"))
            ++f.secondPerson;
        if (w.front().isDigit())
            ++f.numbers;
    }
    for (const QString &h : chineseHooks())
        f.hooks += static_cast<int>(text.count(h));
    f.secondPerson += static_cast<int>(text.count(QChar(0x4F60)) + text.count(QChar(0x60A8)));
    return f;
}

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

QList<Unit> buildUnits(QList<TranscriptSegment> segments, const ClipRecommender::Bounds &b)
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
            current.features = featuresOf(current.text);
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
            current = Unit{seg.startMs, end, text, {}};
            open = true;
        } else {
            current.endMs = std::max(current.endMs, end);
            current.text = joinTexts(current.text, text);
        }
        if (!punctuated || endsSentence(text))
            close();
    }
    close();
    return units;
}

double windowScore(const Features &f, qint64 coreMs, qint64 maxMs)
{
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

QString cutAtWord(const QString &text, int maxChars)
{
    if (text.size() <= maxChars)
        return text;
    QString cut = text.left(maxChars);
    const qsizetype space = cut.lastIndexOf(QLatin1Char(' '));
    if (space > maxChars / 2)
        cut.truncate(space);
    while (!cut.isEmpty() && QStringLiteral(" ,;:-.\u3002").contains(cut.back()))
        cut.chop(1);
    return cut + QChar(0x2026);
}

QString titleFrom(const QString &sentence)
{
    const bool cjk = std::any_of(sentence.cbegin(), sentence.cend(), isCjk);
    QString title = cutAtWord(sentence, cjk ? 24 : 60);
    while (!title.isEmpty() && QStringLiteral(".,;:\u3002\uFF0C").contains(title.back()))
        title.chop(1);
    if (!title.isEmpty())
        title[0] = title[0].toUpper();
    return title;
}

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

QJsonArray hashtagsOf(const QStringList &words, const QString &category)
{
    QHash<QString, int> counts;
    QStringList order;
    for (const QString &w : words) {
        if (w.size() < 4 || stopWords().contains(w) || !std::all_of(w.cbegin(), w.cend(), [](QChar c) {
                return c.isLetter();
            }))
            continue;
        if (!counts.contains(w))
            order.append(w);
        ++counts[w];
    }
    std::stable_sort(order.begin(), order.end(),
                     [&](const QString &a, const QString &b) { return counts[a] > counts[b]; });
    QJsonArray tags;
    for (const QString &w : order.mid(0, 3))
        tags.append(QString(QLatin1Char('#') + w));
    QString categoryTag = QStringLiteral("#insight");
    for (const CategoryRule &rule : categoryRules()) {
        if (category == QLatin1String(rule.name))
            categoryTag = QString::fromLatin1(rule.hashtag);
    }
    if (!tags.contains(categoryTag))
        tags.append(categoryTag);
    return tags;
}

QJsonArray platformsOf(qint64 lengthMs, const QString &category)
{
    QJsonArray platforms{QStringLiteral("tiktok")};
    if (lengthMs <= 60000)
        platforms.append(QStringLiteral("youtube_shorts"));
    platforms.append(QStringLiteral("instagram_reels"));
    if (category == QLatin1String("tutorial") || category == QLatin1String("core_insight"))
        platforms.append(QStringLiteral("linkedin"));
    return platforms;
}

QJsonObject clipObject(const QList<Unit> &units, const Candidate &c, int number)
{
    QString text;
    int titleUnit = c.first;
    int titleWeight = -1;
    for (int k = c.first; k <= c.last; ++k) {
        text = joinTexts(text, units[k].text);
        const Features &f = units[k].features;
        const int weight = f.hooks * 3 + f.questions * 2 + f.exclaims * 2 + f.numbers;
        if (weight > titleWeight) {
            titleWeight = weight;
            titleUnit = k;
        }
    }
    const QStringList words = latinWords(text);
    const QString category = categoryOf(text, words);
    const int score = std::clamp(static_cast<int>(std::lround(c.score)), 1, 100);
    return QJsonObject{
        {QStringLiteral("clip_id"), QStringLiteral("clip_%1").arg(number, 3, 10, QLatin1Char('0'))},
        {QStringLiteral("start_time"), ClipRecommender::formatTimestamp(c.clipStartMs)},
        {QStringLiteral("end_time"), ClipRecommender::formatTimestamp(c.clipEndMs)},
        {QStringLiteral("title"), titleFrom(units[titleUnit].text)},
        {QStringLiteral("description"), cutAtWord(text, 160)},
        {QStringLiteral("virality_score"), score},
        {QStringLiteral("category"), category},
        {QStringLiteral("hashtags"), hashtagsOf(words, category)},
        {QStringLiteral("best_platforms"), platformsOf(c.clipEndMs - c.clipStartMs, category)},
    };
}

} // namespace

qint64 ClipRecommender::parseTimestamp(const QString &text, bool *ok)
{
    static const QRegularExpression re(
        QStringLiteral("^\\s*(\\d+):(\\d{1,2}):(\\d{1,2})(?:[.,](\\d{1,3}))?\\s*$"));
    const QRegularExpressionMatch m = re.match(text);
    if (ok)
        *ok = m.hasMatch();
    if (!m.hasMatch())
        return 0;
    QString millis = m.captured(4);
    while (millis.size() < 3)
        millis.append(QLatin1Char('0'));
    return ((m.captured(1).toLongLong() * 60 + m.captured(2).toLongLong()) * 60
            + m.captured(3).toLongLong()) * 1000
        + millis.toLongLong();
}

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
    if (options.durationSec > 0) {
        b.durationMs = qint64(options.durationSec) * 1000;
    } else {
        for (const TranscriptSegment &s : segments)
            b.durationMs = std::max(b.durationMs, s.endMs);
    }
    b.maxMs = std::min(qint64(std::max(options.maxClipSec, 1)) * 1000, b.durationMs);
    b.minMs = std::min(qint64(std::max(options.minClipSec, 1)) * 1000, b.maxMs);
    b.maxClips = std::clamp(options.maxClips, 0, 1000);
    return b;
}

QJsonArray ClipRecommender::recommend(const QString &transcript, const RecommendOptions &options)
{
    return recommend(parseTranscript(transcript), options);
}

QJsonArray ClipRecommender::recommend(const QList<TranscriptSegment> &segments,
                                      const RecommendOptions &options)
{
    const Bounds b = normalized(options, segments);
    if (b.durationMs <= 0 || b.maxMs <= 0 || b.maxClips <= 0)
        return {};
    const QList<Unit> units = buildUnits(segments, b);
    const int n = static_cast<int>(units.size());

    // For every first sentence, the best run of whole sentences that fits the longest length and,
    // padded into the silence around it, reaches the shortest.
    QList<Candidate> candidates;
    for (int i = 0; i < n; ++i) {
        Features sum;
        Candidate best;
        bool found = false;
        const qint64 left = std::min(i > 0 ? units[i - 1].endMs : 0, units[i].startMs);
        for (int j = i; j < n; ++j) {
            const qint64 core = units[j].endMs - units[i].startMs;
            if (core > b.maxMs)
                break;
            sum += units[j].features;
            const qint64 right =
                std::max(j + 1 < n ? units[j + 1].startMs : b.durationMs, units[j].endMs);
            if (right - left < b.minMs)
                continue;
            const double score = windowScore(sum, core, b.maxMs);
            if (found && score <= best.score)
                continue;
            const qint64 need = std::max<qint64>(b.minMs - core, 0);
            const qint64 roomRight = right - units[j].endMs;
            const qint64 roomLeft = units[i].startMs - left;
            const qint64 addRight0 = std::min(roomRight, (need + 1) / 2);
            const qint64 addLeft = std::min(roomLeft, need - addRight0);
            const qint64 addRight = need - addLeft;
            best = Candidate{i, j, units[i].startMs - addLeft, units[j].endMs + addRight, score};
            found = true;
        }
        if (found)
            candidates.append(best);
    }

    std::stable_sort(candidates.begin(), candidates.end(), [](const Candidate &x, const Candidate &y) {
        return x.score > y.score;
    });
    QList<Candidate> chosen;
    for (const Candidate &c : std::as_const(candidates)) {
        if (chosen.size() >= b.maxClips)
            break;
        const bool overlaps = std::any_of(chosen.cbegin(), chosen.cend(), [&](const Candidate &o) {
            return c.clipStartMs < o.clipEndMs && o.clipStartMs < c.clipEndMs;
        });
        if (!overlaps)
            chosen.append(c);
    }
    std::sort(chosen.begin(), chosen.end(), [](const Candidate &x, const Candidate &y) {
        return x.clipStartMs < y.clipStartMs;
    });

    QJsonArray clips;
    for (int k = 0; k < chosen.size(); ++k)
        clips.append(clipObject(units, chosen[k], k + 1));
    return clips;
}
