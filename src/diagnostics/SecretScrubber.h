#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

// Takes secrets out of text that leaves the machine (log bundles, crash breadcrumbs): the current
// and earlier values of the API keys and sign-in tokens, and any bearer token, become "[redacted]".
class SecretScrubber final
{
public:
    static constexpr qsizetype kMinimumSecretLength = 8;

    // The secrets held now and those held earlier in this run (shorter values are left alone:
    // they would match ordinary words).
    static QList<QByteArray> currentSecrets();

    static QByteArray scrub(QByteArray text, const QList<QByteArray> &secrets);
    static QString scrub(const QString &text, const QList<QByteArray> &secrets);
};
