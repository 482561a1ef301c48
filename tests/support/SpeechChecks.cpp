/*
 * Checks a timestamped transcript against the speech fixtures. transcriptText strips the bracketed
 * cue from each line and joins the texts, and missingWords and chineseShare work on that text.
 * timelineProblem checks the raw transcript's form and times against the audio length. Before
 * matching, a fixed set of traditional characters in the transcript is folded into the forms the
 * simplified key words use, so either script passes.
 */
#include "SpeechChecks.h"

#include <QRegularExpression>

namespace tovaly::test {

namespace {

double seconds(const QString &time)
{
    // "00:01:02.345" splits into 00, 01, 02 and 345, giving 0 + 60 + 2 + 0.345 = 62.345 s; missing
    // parts count as 0.
    const QStringList parts = time.split(QRegularExpression(QStringLiteral("[:.]")));
    return parts.value(0).toInt() * 3600.0 + parts.value(1).toInt() * 60.0 + parts.value(2).toInt()
        + parts.value(3).toInt() / 1000.0;
}

// Whisper writes Mandarin in either script; the fixtures' key words are simplified.
QString simplified(QString text)
{
    // Each pair maps one character to the form the key words use; only the transcript is folded,
    // never the words.
    static const QList<QPair<QChar, QChar>> pairs{
        {QChar(0x6B61), QChar(0x6B22)}, // 歡 欢
        {QChar(0x7BC0), QChar(0x8282)}, // 節 节
        {QChar(0x5011), QChar(0x4EEC)}, // 們 们
        {QChar(0x5B78), QChar(0x5B66)}, // 學 学
        {QChar(0x7FD2), QChar(0x4E60)}, // 習 习
        {QChar(0x88E1), QChar(0x91CC)}, // 裡 里
        {QChar(0x88CF), QChar(0x91CC)}, // 裏 里
        {QChar(0x7D05), QChar(0x7EA2)}, // 紅 红
        {QChar(0x71D2), QChar(0x70E7)}, // 燒 烧
    };
    for (const auto &pair : pairs)
        text.replace(pair.first, pair.second);
    return text;
}

bool isChinese(QChar c)
{
    return c.script() == QChar::Script_Han;
}

} // namespace

QStringList englishKeyWords()
{
    return {QStringLiteral("welcome"), QStringLiteral("cook"),    QStringLiteral("steak"),
            QStringLiteral("secret"),  QStringLiteral("meat"),    QStringLiteral("dinner"),
            QStringLiteral("watching"), QStringLiteral("friend")};
}

QStringList mandarinKeyWords()
{
    // 欢迎 收看 本期 节目 今天 我们 学习 家里 美味 红烧肉
    return {QStringLiteral("\u6B22\u8FCE"), QStringLiteral("\u6536\u770B"), QStringLiteral("\u672C\u671F"),
            QStringLiteral("\u8282\u76EE"), QStringLiteral("\u4ECA\u5929"), QStringLiteral("\u6211\u4EEC"),
            QStringLiteral("\u5B66\u4E60"), QStringLiteral("\u5BB6\u91CC"), QStringLiteral("\u7F8E\u5473"),
            QStringLiteral("\u7EA2\u70E7\u8089")};
}

QString transcriptText(const QString &transcript)
{
    // Only one leading bracketed cue per line is removed, together with the spaces after it.
    static const QRegularExpression cue(QStringLiteral("^\\[[^\\]]*\\]\\s*"));
    QStringList texts;
    for (QString line : transcript.split(QLatin1Char('\n'), Qt::SkipEmptyParts))
        texts.append(line.remove(cue).trimmed());
    return texts.join(QLatin1Char(' '));
}

QStringList missingWords(const QString &text, const QStringList &words)
{
    const QString haystack = simplified(text);
    QStringList missing;
    for (const QString &word : words) {
        // Han words match as plain substrings, because Han characters count as word characters and
        // a run of them offers no word boundary around a key word. Other words need boundaries, so
        // "cook" does not match "cooking".
        const bool chinese = !word.isEmpty() && isChinese(word.front());
        const QRegularExpression pattern(chinese ? QRegularExpression::escape(word)
                                                 : QStringLiteral("\\b%1\\b").arg(QRegularExpression::escape(word)),
                                         QRegularExpression::CaseInsensitiveOption);
        if (!pattern.match(haystack).hasMatch())
            missing.append(word);
    }
    return missing;
}

double chineseShare(const QString &text)
{
    int letters = 0;
    int chinese = 0;
    // Digits, spaces and punctuation are not letters and count nowhere; "abc" plus two Han
    // characters gives 2 / 5 = 0.4.
    for (const QChar c : text) {
        if (!c.isLetter())
            continue;
        ++letters;
        if (isChinese(c))
            ++chinese;
    }
    return letters ? double(chinese) / letters : 0.0;
}

QString timelineProblem(const QString &transcript, double audioSec)
{
    // The text after the cue must begin with a non-space character, so an empty segment fails the
    // match.
    static const QRegularExpression line(QStringLiteral(
        "^\\[(\\d\\d:\\d\\d:\\d\\d\\.\\d{3}) --> (\\d\\d:\\d\\d:\\d\\d\\.\\d{3})\\] (\\S.*)$"));
    const QStringList lines = transcript.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    // An empty transcript, or one whose last line lacks its line feed, fails before any line is
    // checked.
    if (lines.isEmpty() || !transcript.endsWith(QLatin1Char('\n')))
        return QStringLiteral("no lines, or no final line feed");
    double previousEnd = 0;
    for (const QString &text : lines) {
        const QRegularExpressionMatch match = line.match(text);
        if (!match.hasMatch())
            return QStringLiteral("not a transcript line: ") + text;
        const double start = seconds(match.captured(1));
        const double end = seconds(match.captured(2));
        // Allows a start up to 2 ms before the previous end and an end up to 50 ms past audioSec.
        // With previousEnd at 3.000, a start of 2.999 passes and 2.997 fails.
        if (start < previousEnd - 0.002 || end <= start || end > audioSec + 0.05)
            return QStringLiteral("times out of order or outside %1 s: %2").arg(audioSec).arg(text);
        previousEnd = end;
    }
    return {};
}

} // namespace tovaly::test
