#pragma once

// The words of a transcript as the offline clip finder reads them: scripts, content terms, the
// openers that announce a part, the hooks and categories that score a clip. Internal to the finder.
#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

namespace recommender {

// An opener at least this strong announces a new part of a talk ("Let us start with", "最后").
constexpr double kAnnouncementWeight = 0.6;

bool isCjk(QChar c);
bool hasCjk(const QString &text);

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

const QList<CategoryRule> &categoryRules();
// Spoken fillers a title does not begin with.
const QStringList &titleFillers();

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
QStringList latinWords(const QString &text);
Features featuresOf(const QString &text, const QStringList &words);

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

QList<int> contentTerms(const QString &text, const QStringList &words, Vocabulary *vocabulary);
// The ids of the text's terms that the vocabulary knows, each once.
QList<int> knownTerms(const QString &text, const QStringList &words, const Vocabulary &vocabulary);

// The terms a request is matched on: English words that are not stop words, folded onto a light
// stem ("sharpening", "sharpened" → "sharpen"; "stones" → "stone"), and Chinese character bigrams.
QStringList searchTerms(const QString &text);

bool startsWithPhrase(const QString &lowered, const QString &phrase);
QString loweredStart(const QString &text);
// The weight of the opener the text begins with (0 for none).
double openerWeight(const QString &text);
// Whether the text leans on the sentence before it ("and", "但是"...).
bool startsDependent(const QString &text);

} // namespace recommender
