#pragma once

#include <QByteArray>
#include <QJsonArray>
#include <QJsonObject>
#include <QLockFile>
#include <QMap>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

// Everything the stand-in remembers: users and their tokens, pending authorization codes, the
// documents, received feedback and crash reports, and the offered update. Kept in memory, and
// written to <state dir>/state.json after each change when a state directory is given.
class ServiceState final
{
public:
    struct User
    {
        QString uid;
        QString email;
        QString displayName;
        QString photoUrl;
    };
    struct Session
    {
        QString idToken;
        QString refreshToken;
        int expiresInSec = 0;
    };
    struct AuthCode
    {
        QString challenge;
        QString redirectUri;
        QString clientId;
        QString email;
        QString displayName;
        qint64 expiresAtMs = 0;
    };
    struct UpdateOffer
    {
        bool enabled = false;
        bool force = false;
        QString version;
        QStringList notesZh;
        QStringList notesEn;
        QString fileName;
        QString filePath;     // served from disk, or
        QByteArray bytes;     // served from memory
        QString downloadUrl;  // overrides the service's own address
        QString sha256;       // overrides the computed digest
        qint64 fileSize = -1; // overrides the real size
        QByteArray signingSeed; // 32-byte Ed25519 seed: the manifest carries a signature
        QString signature;      // overrides the signature (a forged or stale one)
        bool signatureSet = false;
    };

    ServiceState(const QString &stateDir, int tokenLifetimeSec);
    ~ServiceState();

    bool persistent() const { return !m_stateDir.isEmpty(); }
    QString stateDir() const { return m_stateDir; }
    QString warning() const { return m_warning; }
    int tokenLifetimeSec() const { return m_tokenLifetimeSec; }

    // Users are keyed by e-mail: the same address always gets the same uid.
    User ensureUser(const QString &email, const QString &displayName);
    std::optional<User> user(const QString &uid) const;
    // Removes the user with their tokens and documents.
    void removeUser(const QString &uid);

    Session startSession(const QString &uid);
    std::optional<QString> uidForIdToken(const QString &token) const;
    std::optional<QString> uidForRefreshToken(const QString &token) const;
    QString newIdToken(const QString &uid);
    void expireIdToken(const QString &token);
    void revokeRefreshToken(const QString &token);

    QString addCode(const AuthCode &code);
    // Removes the code whatever the outcome: a code is good for one redemption attempt.
    std::optional<AuthCode> takeCode(const QString &code);

    std::optional<QJsonObject> document(const QString &name) const;
    void putDocument(const QString &name, const QJsonObject &document);

    void addFeedback(const QJsonObject &record, const QByteArray &attachment);
    QJsonArray feedback() const { return m_feedback; }
    void addCrashReport(const QJsonObject &record, const QByteArray &envelope);
    QJsonArray crashReports() const { return m_crashReports; }

    UpdateOffer &updateOffer() { return m_update; }

    QString consentError;
    QString consentEmail = QStringLiteral("local.user@example.com");
    QString consentDisplayName = QStringLiteral("Local User");

private:
    void load();
    void save() const;
    QString storeFile(const QString &folder, const QString &name, const QByteArray &bytes) const;

    QString m_stateDir;
    QString m_warning;
    std::unique_ptr<QLockFile> m_lock;
    int m_tokenLifetimeSec = 3600;
    QMap<QString, User> m_users;            // uid -> user
    QMap<QString, QString> m_refreshTokens; // token digest -> uid
    QMap<QString, QPair<QString, qint64>> m_idTokens; // token digest -> uid, expiry (ms)
    QMap<QString, AuthCode> m_codes;
    QMap<QString, QJsonObject> m_documents; // full document name -> document
    QJsonArray m_feedback;
    QJsonArray m_crashReports;
    UpdateOffer m_update;
};
