#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include "app/TimedWord.h"

// Which words of a clip's captions stand out: the clip's hashtag terms, numbers, and names the
// recogniser wrote with a capital inside a sentence. Pure; used by the caption writers.
class KeyWords final
{
public:
    KeyWords() = delete;

    // One flag per word. Terms are compared without case, a leading '#' and the punctuation around
    // a word; a term of several Latin words marks each of its words where they follow each other;
    // in text written without spaces (one character a word) a term marks every character of each
    // place it is spelt out.
    static QList<bool> marks(const QList<TimedWord> &words, const QStringList &terms);

    // The letters and digits of a word in lower case ("Wood," → "wood", "#木工" → "木工").
    static QString normalised(const QString &word);
};
