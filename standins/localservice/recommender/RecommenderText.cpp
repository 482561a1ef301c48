/*
 * Reads transcript text for the clip finder: it tells CJK from Latin script, splits Latin text
 * into lower-case words, counts speech features and yields the content terms and search terms of a
 * text. Fixed word lists (stop words, openers, hooks, categories) live in function-local statics
 * that are built on first call and shared by reference after that. A caller first takes latinWords
 * of a text and then passes the text and those words to featuresOf, contentTerms or knownTerms.
 * The last two share forEachContentTerm, so the same filtering decides which terms a sentence adds
 * to a Vocabulary and which it later matches. Opener checks work on a lowered start of the text
 * built by loweredStart and compared through startsWithPhrase.
 */
#include "RecommenderText.h"

#include <algorithm>

namespace recommender {

// Only the two ideograph ranges count, so kana, Hangul and CJK punctuation do not. QChar is one
// UTF-16 unit, so a surrogate half of a supplementary ideograph never matches either.
bool isCjk(QChar c)
{
    const char16_t u = c.unicode();
    return (u >= 0x3400 && u <= 0x9FFF) || (u >= 0xF900 && u <= 0xFAFF);
}

bool hasCjk(const QString &text)
{
    // False for an empty text.
    return std::any_of(text.cbegin(), text.cend(), isCjk);
}

QSet<QString> wordSet(const char *words)
{
    // SkipEmptyParts keeps a doubled or trailing comma from adding an empty word. Nothing is
    // trimmed, so a space in the list would stay part of a word. Duplicates collapse in the set.
    const QStringList list = QString::fromUtf8(words).split(QLatin1Char(','), Qt::SkipEmptyParts);
    return QSet<QString>(list.cbegin(), list.cend());
}

// Function words and the fillers of speech: never a topic word, never a hashtag.
const QSet<QString> &englishStopWords()
{
    // Entries are lower case because they are compared with latinWords output. Forms such as "don"
    // and "isn" are there because a typographic apostrophe is not a word character, so "don’t"
    // splits into "don" and "t".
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
    // Used on both end characters of each CJK n-gram. A stop character in the middle of a trigram
    // does not reject it.
    return chars.contains(c);
}

// A phrase in UTF-8 and the weight openerWeight returns for it.
struct Opener
{
    const char *text;
    double weight;
};

// Words that open a new part of a talk; their weight adds to the lexical evidence of a boundary.
const QList<Opener> &discourseOpeners()
{
    // openerWeight takes the first entry that matches, so longer or comma forms come before their
    // prefixes. "Finally, the end" matches "finally," and scores kAnnouncementWeight. "Finally we"
    // fails that entry and only matches "finally" at 0.3.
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
    // Matched through startsWithPhrase, so "and" does not match "android" and "but" does not match
    // "button". Chinese entries need no word boundary.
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
    // Compared with whole lower-case words and without stemming, so "mistaken" is not a hook.
    static const QSet<QString> words = wordSet(
        "secret,secrets,mistake,mistakes,never,always,best,worst,truth,why,how,stop,must,amazing,"
        "incredible,shocking,surprising,important,biggest,everyone,nobody,money,free,easy,problem,"
        "wrong,love,hate,fear,crazy,success,fail,failure,changed,life,imagine");
    return words;
}

const QStringList &chineseHooks()
{
    // Counted as substrings of the whole text, once per occurrence, so a hit inside a longer word
    // counts too.
    static const QStringList words{
        QStringLiteral("秘密"), QStringLiteral("错误"), QStringLiteral("千万"), QStringLiteral("一定"),
        QStringLiteral("最"),   QStringLiteral("为什么"), QStringLiteral("怎么"), QStringLiteral("如何"),
        QStringLiteral("真相"), QStringLiteral("竟然"), QStringLiteral("居然"), QStringLiteral("其实"),
        QStringLiteral("重要"), QStringLiteral("免费"), QStringLiteral("简单"), QStringLiteral("问题"),
        QStringLiteral("成功"), QStringLiteral("失败"), QStringLiteral("改变"), QStringLiteral("必须")};
    return words;
}


const QList<CategoryRule> &categoryRules()
{
    // Fields follow CategoryRule order: name, the English and Chinese fallback tags, an English
    // word set, and a plain list of Chinese strings.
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


// Latin words in lower case; CJK text is not split into words.
QStringList latinWords(const QString &text)
{
    QStringList words;
    QString current;
    for (const QChar c : text) {
        // An apostrophe joins a word only after it has begun, so a leading quote mark acts as a
        // separator. CJK letters are separators as well, so "AI时代" yields only "ai".
        if ((c.isLetterOrNumber() && !isCjk(c)) || (c == QLatin1Char('\'') && !current.isEmpty())) {
            current.append(c.toLower());
        } else if (!current.isEmpty()) {
            words.append(current);
            current.clear();
        }
    }
    // Flushes the last word when the text ends inside a word.
    if (!current.isEmpty())
        words.append(current);
    for (QString &w : words) {
        // "n'" from "rock 'n' roll" becomes "n", while "roll's" keeps its inner apostrophe. Every
        // word starts with a letter or digit, so chopping never leaves it empty.
        while (w.endsWith(QLatin1Char('\'')))
            w.chop(1);
    }
    return words;
}

Features featuresOf(const QString &text, const QStringList &words)
{
    // Expects the words that latinWords gave for the same text. w.front() below relies on every
    // word being non-empty.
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
        // "3d" counts as a number and "mp3" does not.
        if (w.front().isDigit())
            ++f.numbers;
    }
    if (cjk > 0) {
        // The Chinese hook scan runs only when at least one CJK character was seen.
        for (const QString &h : chineseHooks())
            f.hooks += static_cast<int>(text.count(h));
        // Each occurrence of the two second-person characters adds one.
        f.secondPerson += static_cast<int>(text.count(QChar(0x4F60)) + text.count(QChar(0x60A8)));
    }
    return f;
}


QString englishKey(const QString &word)
{
    const qsizetype n = word.size();
    // Three-letter endings need more than five letters, so "stories" becomes "story" and "ties"
    // stays "ties".
    if (n > 5 && word.endsWith(QLatin1String("ies")))
        return word.left(n - 3) + QLatin1Char('y');
    // Needs more than four letters, so "books" becomes "book" and "cats" stays "cats". The "ss",
    // "us" and "is" endings keep "glass", "virus" and "analysis" whole.
    if (n > 4 && word.endsWith(QLatin1Char('s')) && !word.endsWith(QLatin1String("ss"))
        && !word.endsWith(QLatin1String("us")) && !word.endsWith(QLatin1String("is")))
        return word.left(n - 1);
    return word;
}

// A light suffix stem: enough that a request and the talk meet on the same word in another form.
QString searchStem(const QString &word)
{
    QString w = englishKey(word);
    const qsizetype n = w.size();
    // Only one suffix is removed: "sharpening" and "sharpened" both give "sharpen", and "quickly"
    // gives "quick". Short words like "need" or "sing" are too short to change.
    if (n > 5 && w.endsWith(QLatin1String("ing")))
        w.chop(3);
    else if (n > 4 && w.endsWith(QLatin1String("ed")))
        w.chop(2);
    else if (n > 5 && w.endsWith(QLatin1String("ly")))
        w.chop(2);
    // "running" → "runn" → "run", "stopped" → "stopp" → "stop".
    if (w.size() > 3 && w.at(w.size() - 1) == w.at(w.size() - 2) && !w.endsWith(QLatin1String("ss"))
        && !w.endsWith(QLatin1String("ll")))
        w.chop(1);
    return w;
}

// Calls term(key, surface, isCjk) for every content term of the text, in order.
template<typename Term>
void forEachContentTerm(const QString &text, const QStringList &words, Term term)
{
    for (const QString &w : words) {
        // Latin terms need three or more letters only, with no digit and no apostrophe.
        if (w.size() < 3 || w.contains(QLatin1Char('\'')) || englishStopWords().contains(w)
            || !std::all_of(w.cbegin(), w.cend(), [](QChar c) { return c.isLetter(); }))
            continue;
        const QString key = englishKey(w);
        // Drops a plural whose singular is a stop word, such as "cases" → "case". The size check
        // skips a second lookup when the key equals the word.
        if (key.size() != w.size() && englishStopWords().contains(key))
            continue;
        // All Latin terms are passed before any CJK n-gram.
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
        // Finds the end of a maximal run of CJK characters. A run of one character yields no
        // n-gram.
        while (end < size && isCjk(text.at(end)))
            ++end;
        // Bigrams first, then trigrams, each sliding one character. A run "机器学习" gives 机器, 器学, 学习,
        // then 机器学, 器学习. The key and the surface of a CJK term are the same string.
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

QStringList searchTerms(const QString &text)
{
    QStringList terms;
    for (const QString &w : latinWords(text)) {
        // Unlike content terms, digits are allowed here ("mp3"). Words with an apostrophe still
        // fail the letter-or-number test. Duplicates are kept in text order.
        if (w.size() < 3 || englishStopWords().contains(w)
            || !std::all_of(w.cbegin(), w.cend(), [](QChar c) { return c.isLetterOrNumber(); }))
            continue;
        terms.append(searchStem(w));
    }
    // Every adjacent pair of CJK characters becomes a bigram across the whole text, with no
    // stop-character filter.
    for (qsizetype i = 0; i + 1 < text.size(); ++i) {
        if (isCjk(text.at(i)) && isCjk(text.at(i + 1)) && !text.at(i).isPunct() && !text.at(i + 1).isPunct())
            terms.append(text.mid(i, 2));
    }
    return terms;
}

QList<int> contentTerms(const QString &text, const QStringList &words, Vocabulary *vocabulary)
{
    QList<int> terms;
    forEachContentTerm(text, words, [&](const QString &key, const QString &surface, bool cjk) {
        // idOf adds unseen keys, so the vocabulary grows. Duplicates and term order are kept so
        // that repeats weigh more. vocabulary must not be null.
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
    // The result is in id order, not text order; unknown terms were dropped above.
    std::sort(terms.begin(), terms.end());
    terms.erase(std::unique(terms.begin(), terms.end()), terms.end());
    return terms;
}

bool startsWithPhrase(const QString &lowered, const QString &phrase)
{
    // lowered must already be lower case, since the compare is case-sensitive.
    if (!lowered.startsWith(phrase))
        return false;
    if (lowered.size() == phrase.size() || hasCjk(phrase))
        return true;
    // A Latin phrase must end at a word boundary: "now" fails on "nowhere" and on "now's" and
    // matches "now, then".
    const QChar next = lowered.at(phrase.size());
    return !next.isLetterOrNumber() && next != QLatin1Char('\'');
}

QString loweredStart(const QString &text)
{
    qsizetype i = 0;
    // Skips leading spaces, quotes and punctuation, so '"Now, we' is read as "now, we".
    while (i < text.size() && !text.at(i).isLetterOrNumber())
        ++i;
    // Forty characters hold the longest opener. An empty or all-punctuation text gives an empty
    // string, which matches nothing.
    return text.mid(i, 40).toLower();
}

double openerWeight(const QString &text)
{
    const QString start = loweredStart(text);
    for (const Opener &o : discourseOpeners()) {
        // Returns on the first match in discourseOpeners order.
        if (startsWithPhrase(start, QString::fromUtf8(o.text)))
            return o.weight;
    }
    return 0.0;
}

bool startsDependent(const QString &text)
{
    const QString start = loweredStart(text);
    // True if any dependent opener begins the text, under the same boundary rule as openers.
    return std::any_of(dependentOpeners().cbegin(), dependentOpeners().cend(),
                       [&](const QString &w) { return startsWithPhrase(start, w); });
}

} // namespace recommender
