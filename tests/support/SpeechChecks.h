#pragma once

#include <QString>
#include <QStringList>

// What a transcript of the speech fixtures must show: real words, in order, inside the audio.
namespace tovaly::test {

// Words a listener hears in speech.mp4 (English) and speech_zh.mp4 (Mandarin, simplified).
QStringList englishKeyWords();
QStringList mandarinKeyWords();

// The segment texts of a timestamped transcript ("[start --> end] text" lines), joined by spaces.
QString transcriptText(const QString &transcript);

// The key words not found in the text: whole words, case-insensitive. Mandarin words match in
// simplified or traditional characters.
QStringList missingWords(const QString &text, const QStringList &words);

// Share of Chinese characters among the letters of the text (0 when it has none).
double chineseShare(const QString &text);

// Empty when every line is "[hh:mm:ss.mmm --> hh:mm:ss.mmm] text" with times in order (a start
// never before the previous end, each end after its start) and inside [0, audioSec]; else what is
// wrong.
QString timelineProblem(const QString &transcript, double audioSec);

} // namespace tovaly::test
