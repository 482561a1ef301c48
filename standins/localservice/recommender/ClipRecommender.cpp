#include "ClipRecommender.h"

#include <QHash>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSet>
#include <QStringList>

#include <algorithm>
#include <cmath>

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
// A sentence that announces a new part ("Next, ...", "最后...") carries at least this opener weight;
// such a boundary may lie closer to its neighbours (kMinAnnouncedTopicMs) and is not counted against
// the one-topic-per-kTopicMeanMs limit.
constexpr double kAnnouncementWeight = 0.6;
constexpr qint64 kMinAnnouncedTopicMs = 8000;
// A topic shorter than the shortest clip is still proposed on its own down to this share of it.
constexpr double kShortTopicShare = 0.8;
// One proposal per this much speech.
constexpr qint64 kSpeechPerProposalMs = 150000;
constexpr int kTitleLatinChars = 60;
constexpr int kTitleCjkChars = 24;
constexpr int kMaxHashtags = 3;

bool isCjk(QChar c)
{
    const char16_t u = c.unicode();
    return (u >= 0x3400 && u <= 0x9FFF) || (u >= 0xF900 && u <= 0xFAFF);
}

bool hasCjk(const QString &text)
{
    return std::any_of(text.cbegin(), text.cend(), isCjk);
}

QSet<QString> wordSet(const char *words)
{
    const QStringList list = QString::fromUtf8(words).split(QLatin1Char(','), Qt::SkipEmptyParts);
    return QSet<QString>(list.cbegin(), list.cend());
}

// Function words and the fillers of speech: never a topic word, never a hashtag.
const QSet<QString> &englishStopWords()
{
    static const QSet<QString> words = wordSet(
        "a,about,above,across,actually,after,again,against,ago,ah,all,almost,alone,along,already,"
        "alright,also,although,always,am,among,an,and,another,any,anybody,anyone,anything,anyway,"
        "anywhere,are,aren,around,as,ask,asked,at,away,back,basically,be,became,because,become,been,"
        "before,began,begin,behind,being,below,best,better,between,big,bit,both,bring,but,by,call,"
        "called,came,can,cannot,cant,case,certain,certainly,change,clear,clearly,come,comes,coming,"
        "could,couldn,day,days,did,didn,different,do,does,doesn,doing,done,don,down,during,each,"
        "easy,either,else,end,enough,especially,even,ever,every,everybody,everyone,everything,"
        "everywhere,exactly,example,fact,far,feel,few,find,first,five,for,four,from,fully,further,"
        "get,gets,getting,give,given,gives,go,goes,going,gone,gonna,good,got,gotta,great,guess,guy,"
        "guys,had,hadn,half,happen,has,hasn,have,haven,having,he,hello,help,her,here,hers,herself,hey,"
        "hi,high,him,himself,his,hmm,honestly,how,however,huge,i,idea,if,important,in,including,"
        "indeed,instead,into,is,isn,it,its,itself,just,keep,kind,knew,know,known,knows,large,last,"
        "later,least,less,let,lets,like,likely,little,live,long,look,looking,looks,lot,lots,made,"
        "main,make,makes,making,many,may,maybe,me,mean,means,might,mine,more,most,mostly,much,must,"
        "my,myself,need,needs,never,new,next,nice,nine,no,nobody,none,nor,not,nothing,now,number,of,"
        "off,often,oh,ok,okay,old,on,once,one,ones,only,onto,or,other,others,otherwise,our,ours,"
        "ourselves,out,over,own,part,people,perhaps,place,point,pretty,probably,put,quite,rather,"
        "real,really,right,said,same,saw,say,saying,says,second,see,seem,seems,seen,self,set,seven,"
        "several,she,should,shouldn,show,side,simply,since,six,small,so,some,somebody,someone,"
        "something,sometimes,somewhere,soon,sort,start,started,still,stuff,such,sure,take,taken,"
        "takes,talk,talked,talking,tell,ten,than,thank,thanks,that,thats,the,their,theirs,them,"
        "themselves,then,there,therefore,these,they,thing,things,think,thinking,third,this,those,"
        "though,thought,three,through,thus,till,time,times,to,today,together,told,too,took,top,"
        "toward,towards,tried,true,truly,try,trying,turn,two,uh,um,under,understand,unless,until,"
        "up,upon,us,use,used,uses,using,usually,various,very,via,wanna,want,wanted,wants,was,wasn,"
        "watch,way,ways,we,welcome,well,went,were,weren,what,whatever,when,whenever,where,whether,"
        "which,while,who,whole,whom,whose,why,will,with,within,without,won,wonder,work,works,would,"
        "wouldn,wow,yeah,year,years,yes,yet,you,your,yours,yourself,yourselves");
    return words;
}

// Characters that begin or end no Chinese content word worth a hashtag.
bool isChineseStopChar(QChar c)
{
    static const QString chars = QStringLiteral(
        "的了是在我你他她它们这那就都也和与及有个吗呢吧啊呀嘛么着得地很还要会说到对把被让给为而但所"
        "以因如果没不一些种样怎什里上下来去过又再才从向于已将最每各该其之此哪谁几多少好大小");
    return chars.contains(c);
}

struct Opener
{
    const char *text;
    double weight;
};

// Words that open a new part of a talk; their weight adds to the lexical evidence of a boundary.
const QList<Opener> &discourseOpeners()
{
    static const QList<Opener> openers{
        // Announcements of the next part of a talk: strong on their own.
        {"let us start with", kAnnouncementWeight}, {"let's start with", kAnnouncementWeight},
        {"let us begin with", kAnnouncementWeight}, {"let's begin with", kAnnouncementWeight},
        {"let us move on", kAnnouncementWeight},    {"let's move on", kAnnouncementWeight},
        {"let us talk about", kAnnouncementWeight}, {"let's talk about", kAnnouncementWeight},
        {"moving on", kAnnouncementWeight},         {"now,", kAnnouncementWeight},
        {"next,", kAnnouncementWeight},             {"finally,", kAnnouncementWeight},
        {"lastly,", kAnnouncementWeight},           {"last but not least", kAnnouncementWeight},
        {"in conclusion", kAnnouncementWeight},     {"to sum up", kAnnouncementWeight},
        {"to wrap up", kAnnouncementWeight},        {"thanks for watching", kAnnouncementWeight},
        {"thank you for watching", kAnnouncementWeight},
        {"首先", kAnnouncementWeight},   {"接下来", kAnnouncementWeight}, {"最后", kAnnouncementWeight},
        {"总之", kAnnouncementWeight},   {"总结一下", kAnnouncementWeight}, {"感谢观看", kAnnouncementWeight},
        {"谢谢观看", kAnnouncementWeight},
        {"first of all", 0.3},  {"firstly", 0.3},       {"first", 0.3},        {"secondly", 0.3},
        {"thirdly", 0.3},       {"finally", 0.3},       {"lastly", 0.3},       {"next", 0.3},
        {"another", 0.2},       {"the second", 0.2},    {"the third", 0.2},    {"the last", 0.2},
        {"so now", 0.2},        {"now", 0.15},          {"okay so", 0.15},     {"ok so", 0.15},
        {"alright", 0.15},      {"all right", 0.15},
        {"其次", 0.3},          {"另外", 0.3},          {"第二", 0.3},         {"第三", 0.3},
        {"下面", 0.2},          {"再来", 0.2},          {"那么", 0.15},        {"好，", 0.15}};
    return openers;
}

// Openers that make a sentence lean on the one before it: a weak first sentence for a clip.
const QStringList &dependentOpeners()
{
    static const QStringList words{QStringLiteral("and"),     QStringLiteral("but"),
                                   QStringLiteral("because"), QStringLiteral("or"),
                                   QStringLiteral("which"),   QStringLiteral("also"),
                                   QStringLiteral("then"),    QStringLiteral("但是"),
                                   QStringLiteral("所以"),    QStringLiteral("因为"),
                                   QStringLiteral("而且"),    QStringLiteral("然后"),
                                   QStringLiteral("并且")};
    return words;
}

// Spoken fillers a title does not begin with; the single Chinese characters only with a comma.
const QStringList &titleFillers()
{
    static const QStringList words{
        QStringLiteral("you know"), QStringLiteral("i mean"),    QStringLiteral("all right"),
        QStringLiteral("so"),       QStringLiteral("and"),       QStringLiteral("but"),
        QStringLiteral("well"),     QStringLiteral("okay"),      QStringLiteral("ok"),
        QStringLiteral("um"),       QStringLiteral("uh"),        QStringLiteral("erm"),
        QStringLiteral("like"),     QStringLiteral("now"),       QStringLiteral("basically"),
        QStringLiteral("actually"), QStringLiteral("right"),     QStringLiteral("yeah"),
        QStringLiteral("yes"),      QStringLiteral("alright"),   QStringLiteral("anyway"),
        QStringLiteral("also"),     QStringLiteral("then"),      QStringLiteral("oh"),
        QStringLiteral("hey"),      QStringLiteral("hi"),        QStringLiteral("hello"),
        QStringLiteral("嗯"),       QStringLiteral("呃"),        QStringLiteral("那么"),
        QStringLiteral("所以"),     QStringLiteral("然后"),      QStringLiteral("就是说"),
        QStringLiteral("其实"),     QStringLiteral("另外"),      QStringLiteral("首先"),
        QStringLiteral("最后"),     QStringLiteral("接下来"),    QStringLiteral("其次"),
        QStringLiteral("好的，"),   QStringLiteral("好，"),      QStringLiteral("对，"),
        QStringLiteral("啊，")};
    return words;
}

const QSet<QString> &englishHooks()
{
    static const QSet<QString> words = wordSet(
        "secret,secrets,mistake,mistakes,never,always,best,worst,truth,why,how,stop,must,amazing,"
        "incredible,shocking,surprising,important,biggest,everyone,nobody,money,free,easy,problem,"
        "wrong,love,hate,fear,crazy,success,fail,failure,changed,life,imagine");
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

// Category keys as the application colours them, in the order that breaks ties; each with the
// fallback hashtag in English and Chinese.
struct CategoryRule
{
    const char *name;
    const char *englishTag;
    const char *chineseTag;
    QSet<QString> english;
    QStringList chinese;
};

const QList<CategoryRule> &categoryRules()
{
    static const QList<CategoryRule> rules{
        {"how_to", "#howto", "#干货", wordSet("how,step,steps,guide,tutorial,learn,setup,install,use,using,method"),
         QStringLiteral("如何,怎么,步骤,方法,教程,技巧").split(QLatin1Char(','))},
        {"actionable", "#tips", "#建议",
         wordSet("tip,tips,should,must,need,try,start,stop,avoid,habit,habits,practice,plan"),
         QStringLiteral("建议,一定要,千万,试试,必须,应该,坚持,习惯").split(QLatin1Char(','))},
        {"emotional", "#motivation", "#情感",
         wordSet("love,hate,fear,cry,heart,feel,feeling,afraid,proud,grateful,dream,story,remember,"
                 "happened,childhood,laugh,funny"),
         QStringLiteral("爱,害怕,感动,梦想,故事,记得,当时,哈哈,心").split(QLatin1Char(','))},
        {"controversial", "#debate", "#观点",
         wordSet("wrong,myth,lie,lies,truth,disagree,unpopular,opinion,controversial,overrated"),
         QStringLiteral("错,真相,误区,争议").split(QLatin1Char(','))},
    };
    return rules;
}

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

Features featuresOf(const QString &text, const QStringList &words)
{
    Features f;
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
    if (cjk > 0) {
        for (const QString &h : chineseHooks())
            f.hooks += static_cast<int>(text.count(h));
        f.secondPerson += static_cast<int>(text.count(QChar(0x4F60)) + text.count(QChar(0x60A8)));
    }
    return f;
}

// The content terms of a text: English words that are not stop words (a plural folded onto its
// singular), and Chinese character bigrams and trigrams that neither begin nor end on a function
// character.
struct Vocabulary
{
    QHash<QString, int> ids;
    QStringList surfaces;
    QList<bool> cjk;
    QList<int> documentCount; // sentences holding the term

    int idOf(const QString &key, const QString &surface, bool isCjkTerm)
    {
        const auto it = ids.constFind(key);
        if (it != ids.constEnd())
            return it.value();
        const int id = static_cast<int>(surfaces.size());
        ids.insert(key, id);
        surfaces.append(surface);
        cjk.append(isCjkTerm);
        documentCount.append(0);
        return id;
    }
};

QString englishKey(const QString &word)
{
    const qsizetype n = word.size();
    if (n > 5 && word.endsWith(QLatin1String("ies")))
        return word.left(n - 3) + QLatin1Char('y');
    if (n > 4 && word.endsWith(QLatin1Char('s')) && !word.endsWith(QLatin1String("ss"))
        && !word.endsWith(QLatin1String("us")) && !word.endsWith(QLatin1String("is")))
        return word.left(n - 1);
    return word;
}

// Calls term(key, surface, isCjk) for every content term of the text, in order.
template<typename Term>
void forEachContentTerm(const QString &text, const QStringList &words, Term term)
{
    for (const QString &w : words) {
        if (w.size() < 3 || w.contains(QLatin1Char('\'')) || englishStopWords().contains(w)
            || !std::all_of(w.cbegin(), w.cend(), [](QChar c) { return c.isLetter(); }))
            continue;
        const QString key = englishKey(w);
        if (key.size() != w.size() && englishStopWords().contains(key))
            continue;
        term(key, w, false);
    }
    qsizetype i = 0;
    const qsizetype size = text.size();
    while (i < size) {
        if (!isCjk(text.at(i))) {
            ++i;
            continue;
        }
        qsizetype end = i;
        while (end < size && isCjk(text.at(end)))
            ++end;
        for (int n = 2; n <= 3; ++n) {
            for (qsizetype p = i; p + n <= end; ++p) {
                if (isChineseStopChar(text.at(p)) || isChineseStopChar(text.at(p + n - 1)))
                    continue;
                const QString gram = text.mid(p, n);
                term(gram, gram, true);
            }
        }
        i = end;
    }
}

QList<int> contentTerms(const QString &text, const QStringList &words, Vocabulary *vocabulary)
{
    QList<int> terms;
    forEachContentTerm(text, words, [&](const QString &key, const QString &surface, bool cjk) {
        terms.append(vocabulary->idOf(key, surface, cjk));
    });
    return terms;
}

// The ids of the text's terms that the vocabulary knows, each once.
QList<int> knownTerms(const QString &text, const QStringList &words, const Vocabulary &vocabulary)
{
    QList<int> terms;
    forEachContentTerm(text, words, [&](const QString &key, const QString &, bool) {
        const auto it = vocabulary.ids.constFind(key);
        if (it != vocabulary.ids.constEnd())
            terms.append(it.value());
    });
    std::sort(terms.begin(), terms.end());
    terms.erase(std::unique(terms.begin(), terms.end()), terms.end());
    return terms;
}

bool startsWithPhrase(const QString &lowered, const QString &phrase)
{
    if (!lowered.startsWith(phrase))
        return false;
    if (lowered.size() == phrase.size() || hasCjk(phrase))
        return true;
    const QChar next = lowered.at(phrase.size());
    return !next.isLetterOrNumber() && next != QLatin1Char('\'');
}

QString loweredStart(const QString &text)
{
    qsizetype i = 0;
    while (i < text.size() && !text.at(i).isLetterOrNumber())
        ++i;
    return text.mid(i, 40).toLower();
}

double openerWeight(const QString &text)
{
    const QString start = loweredStart(text);
    for (const Opener &o : discourseOpeners()) {
        if (startsWithPhrase(start, QString::fromUtf8(o.text)))
            return o.weight;
    }
    return 0.0;
}

bool startsDependent(const QString &text)
{
    const QString start = loweredStart(text);
    return std::any_of(dependentOpeners().cbegin(), dependentOpeners().cend(),
                       [&](const QString &w) { return startsWithPhrase(start, w); });
}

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

struct Candidate
{
    int first = 0;
    int last = 0;
    qint64 clipStartMs = 0;
    qint64 clipEndMs = 0;
    double score = 0;
};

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

struct Region
{
    int first = 0;
    int last = 0;
    int topic = 0;
    // The region is proposed as it stands (one clip from its first sentence to its last); otherwise
    // its best stretch within the lengths is.
    bool whole = false;
};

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
        const qint64 left = std::min(i > 0 ? units[i - 1].endMs : 0, units[i].startMs);
        const qint64 right = std::max(j + 1 < n ? units[j + 1].startMs : b.durationMs, units[j].endMs);
        const qint64 need = std::max<qint64>(b.minMs - core, 0);
        const qint64 roomRight = right - units[j].endMs;
        const qint64 roomLeft = units[i].startMs - left;
        const qint64 addRight0 = std::min(roomRight, (need + 1) / 2);
        const qint64 addLeft = std::min(roomLeft, need - addRight0);
        const qint64 addRight = std::min(roomRight, need - addLeft);
        const double score = windowScore(sum, core, b.maxMs) + 4.0 - (units[i].dependent ? 6.0 : 0.0);
        candidates.append(Candidate{i, j, units[i].startMs - addLeft, units[j].endMs + addRight, score});
        return candidates;
    }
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
            if (core > b.maxMs)
                break;
            sum += units[j].features;
            const qint64 right = std::max(j + 1 < n ? units[j + 1].startMs : b.durationMs, units[j].endMs);
            if (right - left < b.minMs)
                continue;
            const double score = windowScore(sum, core, b.maxMs) + startBonus;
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
    return candidates;
}

bool betterCandidate(const Candidate &x, const Candidate &y)
{
    if (x.score != y.score)
        return x.score > y.score;
    return x.clipStartMs < y.clipStartMs;
}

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
        const qsizetype comma = std::max(cut.lastIndexOf(QChar(0xFF0C)), cut.lastIndexOf(QChar(0x3001)));
        if (comma > maxChars / 2)
            cut.truncate(comma);
    }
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
        if (latinStop && i + 1 < text.size() && !text.at(i + 1).isSpace())
            continue;
        const QString s = text.mid(begin, i + 1 - begin).trimmed();
        if (!s.isEmpty())
            sentences.append(s);
        begin = i + 1;
    }
    const QString rest = text.mid(begin).trimmed();
    if (!rest.isEmpty())
        sentences.append(rest);
    return sentences;
}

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
        double score = f.hooks * 3.0 + f.questions * 2.0 + f.exclaims * 1.5 + f.numbers
                       + content / std::sqrt(length);
        if (length < 4)
            score -= 3.0;
        if (length > 20)
            score -= (length - 20) * 0.2;
        if (startsDependent(s))
            score -= 1.0;
        if (score > bestScore) {
            bestScore = score;
            best = s;
        }
    }
    return best.isEmpty() ? text : best;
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

// The clip's distinctive content words by tf-idf against the whole transcript: terms the clip
// repeats and the rest of the talk seldom uses. A term counts once it occurs twice in the clip;
// lone occurrences fill in only long English words or Chinese trigrams. Too few terms and the
// category's tag, in the transcript's language, completes the list.
QJsonArray hashtagsOf(const QList<Unit> &units, const Candidate &c, const Vocabulary &vocabulary,
                      const QString &category, bool chinese)
{
    QHash<int, int> counts;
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
        const bool lone = vocabulary.cjk[id] ? surface.size() >= 3 : surface.size() >= 6;
        if (tf < 2 && !lone)
            continue;
        if (!vocabulary.cjk[id] && surface.size() < 4)
            continue;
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
        const bool overlaps = std::any_of(picked.cbegin(), picked.cend(), [&](const QString &p) {
            return p.contains(surface) || surface.contains(p);
        });
        if (!overlaps)
            picked.append(surface);
    }
    QJsonArray tags;
    for (const QString &p : std::as_const(picked))
        tags.append(QString(QLatin1Char('#') + p));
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

int ClipRecommender::proposalCount(qint64 speechMs, int maxClips)
{
    if (maxClips <= 0)
        return 0;
    int count = std::max(1, static_cast<int>(std::lround(double(speechMs) / kSpeechPerProposalMs)));
    if (speechMs > 60000)
        count = std::max(count, 2);
    return std::min(count, maxClips);
}

QString ClipRecommender::cleanTitle(const QString &sentence)
{
    static const QString leading = QStringLiteral(" ,.;:-\u2014\u2026\uFF0C\u3002\u3001\uFF1B\uFF1A");
    QString title = sentence.simplified();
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
    if (title.isEmpty())
        title = sentence.simplified();
    const bool cjk = hasCjk(title);
    title = cutToLength(title, cjk ? kTitleCjkChars : kTitleLatinChars, cjk);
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
    const int wanted = std::min(b.maxClips,
                                std::max(proposalCount(units.last().endMs - units.first().startMs, b.maxClips),
                                         static_cast<int>(topics.size())));
    QList<Candidate> all;
    QList<Candidate> regionBest;
    QHash<int, Candidate> topicBest;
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
    std::stable_sort(firstPerTopic.begin(), firstPerTopic.end(), betterCandidate);
    std::stable_sort(regionBest.begin(), regionBest.end(), betterCandidate);
    std::stable_sort(all.begin(), all.end(), betterCandidate);

    QList<Candidate> chosen;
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
    std::stable_sort(chosen.begin(), chosen.end(), betterCandidate);

    const bool chinese = mostlyChinese(units);
    QJsonArray clips;
    for (int k = 0; k < chosen.size(); ++k)
        clips.append(clipObject(units, chosen[k], k + 1, vocabulary, chinese));
    return clips;
}
