/*
 * Gathers known secret values from the settings and strips them, plus any bearer token, from byte
 * or string text. scrub first replaces every listed secret with the redaction marker, then
 * scrubBearer replaces the bearer word together with its token.
 */
#include "SecretScrubber.h"

#include <algorithm>

#include "app/AppSettings.h"

namespace {

const QByteArray kRedacted("[redacted]");

// Letters, digits and -._~+/= make up a token.
bool isTokenByte(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-'
           || c == '.' || c == '_' || c == '~' || c == '+' || c == '/' || c == '=';
}

QByteArray scrubBearer(const QByteArray &text)
{
    static const QByteArray word("bearer");
    QByteArray out;
    qsizetype from = 0;
    // Case-insensitive: "bearer", blanks, then a token.
    const QByteArray lower = text.toLower();
    qsizetype pos = 0;
    while ((pos = lower.indexOf(word, pos)) >= 0) {
        qsizetype i = pos + word.size();
        qsizetype blanks = 0;
        while (i < text.size() && (text.at(i) == ' ' || text.at(i) == '\t')) {
            ++i;
            ++blanks;
        }
        const qsizetype tokenStart = i;
        while (i < text.size() && isTokenByte(text.at(i)))
            ++i;
        const bool wordStart = pos == 0 || !isTokenByte(text.at(pos - 1));
        // Skipped when bearer sits inside a longer word, has no blank after it, or is followed by
        // no token.
        if (!wordStart || blanks == 0 || i == tokenStart) {
            pos += word.size();
            continue;
        }
        // Example: Authorization: Bearer ab.cd becomes Authorization: [redacted]; the word and its
        // blanks go too.
        out += text.mid(from, pos - from);
        out += kRedacted;
        from = i;
        pos = i;
    }
    // When nothing was replaced, the input is returned as it is.
    if (from == 0)
        return text;
    out += text.mid(from);
    return out;
}

} // namespace

QList<QByteArray> SecretScrubber::currentSecrets()
{
    QList<QByteArray> secrets;
    // The current values, and every one held earlier in this run: a log line written before a
    // token was refreshed or a key replaced still carries the old value.
    QStringList values{AppSettings::geminiApiKey(), AppSettings::deepSeekApiKey(), AppSettings::whisperApiKey(),
                       AppSettings::authIdToken(), AppSettings::authRefreshToken()};
    values += AppSettings::secretValuesSeen();
    for (const QString &value : std::as_const(values)) {
        const QByteArray bytes = value.trimmed().toUtf8();
        // Trimmed values shorter than kMinimumSecretLength bytes, and repeats, are dropped.
        if (bytes.size() >= kMinimumSecretLength && !secrets.contains(bytes))
            secrets.append(bytes);
    }
    // A longer secret first, so one that contains another is replaced whole.
    std::sort(secrets.begin(), secrets.end(),
              [](const QByteArray &a, const QByteArray &b) { return a.size() > b.size(); });
    return secrets;
}

QByteArray SecretScrubber::scrub(QByteArray text, const QList<QByteArray> &secrets)
{
    for (const QByteArray &secret : secrets) {
        // Checked again because callers may pass any list.
        if (secret.size() >= kMinimumSecretLength)
            text.replace(secret, kRedacted);
    }
    return scrubBearer(text);
}

QString SecretScrubber::scrub(const QString &text, const QList<QByteArray> &secrets)
{
    return QString::fromUtf8(scrub(text.toUtf8(), secrets));
}
