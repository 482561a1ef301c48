/*
 * Flags the caption words that stand out: a word holding a digit, a capitalised Latin word inside
 * a sentence, and every word of each place where a term's normalised pieces follow each other. A
 * first pass walks the words once, carrying whether the next one starts a sentence. A second pass
 * slides each term's pieces over the normalised words. Flags only ever turn on, so a word marked
 * by several rules stays marked once.
 */
#include "KeyWords.h"

#include "media/CaptionCues.h"

namespace {

bool hasDigit(const QString &text)
{
    for (const QChar c : text) {
        if (c.isDigit())
            return true;
    }
    return false;
}

// A word that ends a sentence makes the next one sentence-initial: its capital says nothing.
bool endsSentence(const QString &word)
{
    const QString trimmed = word.trimmed();
    if (trimmed.isEmpty())
        return false;
    const QChar last = trimmed.back();
    return last == QLatin1Char('.') || last == QLatin1Char('!') || last == QLatin1Char('?')
           || last == QChar(0x3002) || last == QChar(0xFF01) || last == QChar(0xFF1F);
}

// A capitalised word inside a sentence, other than the pronoun "I" and its contractions.
bool isName(const QString &word, bool sentenceStart)
{
    if (sentenceStart)
        return false;
    QString letters;
    for (const QChar c : word) {
        if (c.isLetter() || c == QLatin1Char('\''))
            letters += c;
    }
    // Only a Latin capital counts, so a capitalised Greek or Cyrillic word is not marked;
    // punctuation was stripped first, so "(Anna," is judged by "Anna".
    if (letters.isEmpty() || !letters.front().isUpper() || letters.front().script() != QChar::Script_Latin)
        return false;
    return letters != QLatin1String("I") && !letters.startsWith(QLatin1String("I'"));
}

} // namespace

QString KeyWords::normalised(const QString &word)
{
    QString out;
    for (const QChar c : word) {
        if (c.isLetterOrNumber() || c.isMark())
            out += c.toLower();
    }
    return out;
}

QList<bool> KeyWords::marks(const QList<TimedWord> &words, const QStringList &terms)
{
    QList<bool> marked(words.size(), false);
    QList<QString> plain;
    plain.reserve(words.size());
    for (const TimedWord &word : words)
        plain.append(normalised(word.text));

    // The clip's first word starts a sentence, so its capital marks nothing.
    bool sentenceStart = true;
    for (qsizetype i = 0; i < words.size(); ++i) {
        const QString &text = words.at(i).text;
        if (hasDigit(text) || isName(text, sentenceStart))
            marked[i] = true;
        // Blank words leave the state alone, so a full stop before them still makes the next real
        // word sentence-initial.
        if (!text.trimmed().isEmpty())
            sentenceStart = endsSentence(text);
    }

    for (const QString &term : terms) {
        // Latin terms by words, terms of unspaced scripts by characters: the units the words use.
        QStringList pieces;
        for (const QString &unit : CaptionCues::units(term)) {
            const QString piece = normalised(unit);
            if (!piece.isEmpty())
                pieces.append(piece);
        }
        if (pieces.isEmpty())
            continue;
        // A term of two pieces over five words is tried at starts 0 to 3; overlapping places all
        // match and each of their words is marked.
        for (qsizetype i = 0; i + pieces.size() <= plain.size(); ++i) {
            bool match = true;
            for (qsizetype k = 0; k < pieces.size() && match; ++k)
                match = plain.at(i + k) == pieces.at(k);
            if (!match)
                continue;
            for (qsizetype k = 0; k < pieces.size(); ++k)
                marked[i + k] = true;
        }
    }
    return marked;
}
