#pragma once

#include <QString>
#include <QStringList>
#include <QUrl>

class QJsonObject;
class QJsonValue;

// The update manifest as the client understands it. A plain value, copied freely.
struct AppUpdateInfo
{
    bool enabled = false;
    bool forceUpdate = false;
    QString latestVersion;
    QUrl downloadUrl;
    QString sha256;
    qint64 fileSize = 0;
    QStringList notesZh;
    QStringList notesEn;
    // Base64 Ed25519 signature of the platform, version, digest and forced flag (see
    // UpdateSignature); may be empty.
    QString signature;

    // Enabled, with a plain version, a package URL that cannot be intercepted and a full digest.
    bool isValid() const;

    static AppUpdateInfo fromJson(const QJsonObject &manifest);
    // Each element of a JSON array as trimmed text, empty ones left out; anything else is empty.
    static QStringList jsonStringList(const QJsonValue &value);
    // The manifest size: a finite, non-negative whole number of bytes up to 2^53, else 0.
    static qint64 fileSizeFrom(const QJsonValue &value);

    // The version becomes a directory name and a script argument: digits and dots with an
    // optional suffix, ASCII only, at most 64 characters.
    static bool isPlainVersion(const QString &version);
    // https, or plain http to this machine itself (localhost or a loopback address).
    static bool isTrustedTransport(const QUrl &url);
    static bool isLoopbackHttp(const QUrl &url);
};
