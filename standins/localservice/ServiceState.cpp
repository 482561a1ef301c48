#include "ServiceState.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QSaveFile>

#include "ServiceHttp.h"

namespace {

qint64 nowMs()
{
    return QDateTime::currentMSecsSinceEpoch();
}

// Tokens are kept by their digest only, so the state file holds nothing a client could replay.
QString tokenKey(const QString &token)
{
    // The 32-byte digest becomes 64 hex characters; lookups hash the presented token again and
    // compare digests.
    return QString::fromLatin1(
        QCryptographicHash::hash(token.toUtf8(), QCryptographicHash::Sha256).toHex());
}

// Only letters, digits, dot, dash and underscore survive in a stored file name.
QString safeFileName(const QString &name)
{
    QString out;
    for (const QChar c : name) {
        // The check below 128 keeps only ASCII letters and digits; other letters become '_', so
        // "log é.txt" turns into "log__.txt".
        if (c.isLetterOrNumber() && c.unicode() < 128)
            out.append(c);
        else if (c == QLatin1Char('.') || c == QLatin1Char('-') || c == QLatin1Char('_'))
            out.append(c);
        else
            out.append(QLatin1Char('_'));
    }
    // Stripping leading dots stops names that climb or hide: "../x" becomes ".._x", then "_x".
    while (out.startsWith(QLatin1Char('.')))
        out.remove(0, 1);
    // The result is capped at 120 characters and is empty when the name held nothing but dots.
    return out.left(120);
}

} // namespace

ServiceState::ServiceState(const QString &stateDir, int tokenLifetimeSec)
    : m_tokenLifetimeSec(tokenLifetimeSec)
{
    // An empty folder means memory-only state with no warning.
    if (stateDir.isEmpty())
        return;
    if (!QDir().mkpath(stateDir)) {
        m_warning = QStringLiteral("cannot create the state folder %1; keeping state in memory")
                        .arg(stateDir);
        return;
    }
    // Two services sharing one folder would overwrite each other's state.
    m_lock = std::make_unique<QLockFile>(QDir(stateDir).filePath(QStringLiteral("service.lock")));
    m_lock->setStaleLockTime(0);
    // tryLock(0) does not wait, so a folder already locked falls back to memory at once.
    if (!m_lock->tryLock(0)) {
        m_warning = QStringLiteral("the state folder %1 is in use by another service; keeping state "
                                   "in memory")
                        .arg(stateDir);
        // Without the lock m_stateDir stays empty, so persistent() is false and save() writes
        // nothing.
        m_lock.reset();
        return;
    }
    // m_stateDir is set only after the lock is held, and load() runs before any save() can
    // overwrite state.json.
    m_stateDir = QDir(stateDir).absolutePath();
    load();
}

ServiceState::~ServiceState() = default;

ServiceState::User ServiceState::ensureUser(const QString &email, const QString &displayName)
{
    const QByteArray digest =
        QCryptographicHash::hash(email.trimmed().toLower().toUtf8(), QCryptographicHash::Sha256);
    const QString uid = QStringLiteral("u") + QString::fromLatin1(digest.toHex().left(27));
    // operator[] creates the entry on first sign-in; later calls update the same user, and the
    // stored e-mail keeps the casing of the latest call.
    User &user = m_users[uid];
    user.uid = uid;
    user.email = email.trimmed();
    if (!displayName.isEmpty() || user.displayName.isEmpty())
        user.displayName = displayName.isEmpty() ? email.section(QLatin1Char('@'), 0, 0) : displayName;
    user.photoUrl = QStringLiteral("https://example.com/avatars/%1.png").arg(uid);
    // Every call rewrites state.json, even a repeat sign-in that changes nothing.
    save();
    return user;
}

std::optional<ServiceState::User> ServiceState::user(const QString &uid) const
{
    const auto it = m_users.find(uid);
    if (it == m_users.end())
        return std::nullopt;
    return it.value();
}

void ServiceState::removeUser(const QString &uid)
{
    m_users.remove(uid);
    // The user's documents go with the account: a later sign-in with the same address (the same
    // uid) starts afresh instead of finding the deleted profile.
    const QString suffix = QLatin1Char('/') + uid;
    for (auto it = m_documents.begin(); it != m_documents.end();)
        it = it.key().endsWith(suffix) ? m_documents.erase(it) : std::next(it);
    for (auto it = m_refreshTokens.begin(); it != m_refreshTokens.end();)
        it = it.value() == uid ? m_refreshTokens.erase(it) : std::next(it);
    for (auto it = m_idTokens.begin(); it != m_idTokens.end();)
        it = it.value().first == uid ? m_idTokens.erase(it) : std::next(it);
    save();
}

QString ServiceState::newIdToken(const QString &uid)
{
    // Drop expired tokens so a long run does not grow without bound.
    const qint64 now = nowMs();
    // Expired id tokens are purged only here; uidForIdToken checks expiry itself for those that
    // linger between purges.
    for (auto it = m_idTokens.begin(); it != m_idTokens.end();)
        it = it.value().second <= now ? m_idTokens.erase(it) : std::next(it);
    const QString token = QStringLiteral("idt.") + randomToken(32);
    // The cast comes before the multiply so the int lifetime cannot overflow: 3600 seconds gives
    // 3,600,000 ms. Only the digest is kept; the raw token goes back to the caller.
    m_idTokens.insert(tokenKey(token), {uid, now + qint64(m_tokenLifetimeSec) * 1000});
    save();
    return token;
}

ServiceState::Session ServiceState::startSession(const QString &uid)
{
    Session session;
    session.refreshToken = QStringLiteral("rt.") + randomToken(32);
    // The refresh token carries no expiry and is inserted before newIdToken, whose save() then
    // writes both tokens at once.
    m_refreshTokens.insert(tokenKey(session.refreshToken), uid);
    session.idToken = newIdToken(uid);
    session.expiresInSec = m_tokenLifetimeSec;
    return session;
}

std::optional<QString> ServiceState::uidForIdToken(const QString &token) const
{
    const auto it = m_idTokens.find(tokenKey(token));
    // An empty token is refused whatever the map holds, and a token is already expired at its
    // exact expiry millisecond.
    if (token.isEmpty() || it == m_idTokens.end() || it.value().second <= nowMs())
        return std::nullopt;
    return it.value().first;
}

std::optional<QString> ServiceState::uidForRefreshToken(const QString &token) const
{
    const auto it = m_refreshTokens.find(tokenKey(token));
    if (token.isEmpty() || it == m_refreshTokens.end())
        return std::nullopt;
    return it.value();
}

void ServiceState::expireIdToken(const QString &token)
{
    // Removing an unknown token does nothing but still rewrites the file.
    m_idTokens.remove(tokenKey(token));
    save();
}

void ServiceState::revokeRefreshToken(const QString &token)
{
    m_refreshTokens.remove(tokenKey(token));
    save();
}

QString ServiceState::addCode(const AuthCode &code)
{
    const qint64 now = nowMs();
    // Expired codes are purged on each new code; codes are never saved, so a restart drops any
    // pending ones.
    for (auto it = m_codes.begin(); it != m_codes.end();)
        it = it.value().expiresAtMs <= now ? m_codes.erase(it) : std::next(it);
    // 30 random bytes give a 40-character token after the "4/" prefix.
    const QString value = QStringLiteral("4/") + randomToken(30);
    m_codes.insert(value, code);
    return value;
}

std::optional<ServiceState::AuthCode> ServiceState::takeCode(const QString &code)
{
    const auto it = m_codes.find(code);
    if (it == m_codes.end())
        return std::nullopt;
    const AuthCode found = it.value();
    // The code is erased before the expiry check, so an expired code is consumed as well.
    m_codes.erase(it);
    if (found.expiresAtMs <= nowMs())
        return std::nullopt;
    return found;
}

std::optional<QJsonObject> ServiceState::document(const QString &name) const
{
    const auto it = m_documents.find(name);
    if (it == m_documents.end())
        return std::nullopt;
    return it.value();
}

void ServiceState::putDocument(const QString &name, const QJsonObject &document)
{
    // insert replaces any document of the same name as a whole; nothing is merged.
    m_documents.insert(name, document);
    save();
}

void ServiceState::addFeedback(const QJsonObject &record, const QByteArray &attachment)
{
    QJsonObject stored = record;
    const QString id = record.value(QStringLiteral("requestId")).toString();
    if (persistent()) {
        // The attachment is written as "<requestId>-<cleaned logs_filename>" and its path recorded
        // as logs_path; without a state folder the attachment is dropped and the record kept
        // without that key.
        if (!attachment.isEmpty()) {
            const QString name = QStringLiteral("%1-%2").arg(
                id, safeFileName(record.value(QStringLiteral("logs_filename")).toString()));
            stored.insert(QStringLiteral("logs_path"),
                          storeFile(QStringLiteral("feedback"), name, attachment));
        }
        // The record, including logs_path, is written as "<requestId>.json" next to the
        // attachment.
        storeFile(QStringLiteral("feedback"), id + QStringLiteral(".json"),
                  QJsonDocument(stored).toJson(QJsonDocument::Indented));
    }
    // Feedback is kept in memory in both modes but is not in state.json, so the list starts empty
    // after a restart while the files remain.
    m_feedback.append(stored);
}

void ServiceState::addCrashReport(const QJsonObject &record, const QByteArray &envelope)
{
    QJsonObject stored = record;
    if (persistent()) {
        const QString id = record.value(QStringLiteral("id")).toString();
        // The raw envelope is written as "<cleaned id>.envelope" and its path recorded in the
        // memory copy.
        stored.insert(QStringLiteral("path"), storeFile(QStringLiteral("crash-reports"),
                                                        safeFileName(id) + QStringLiteral(".envelope"),
                                                        envelope));
    }
    m_crashReports.append(stored);
}

QString ServiceState::storeFile(const QString &folder, const QString &name,
                                const QByteArray &bytes) const
{
    const QDir dir(QDir(m_stateDir).filePath(folder));
    // The folder is created on every call, so deleting it while running does not stop later
    // writes.
    QDir().mkpath(dir.path());
    const QString path = dir.filePath(name);
    QSaveFile file(path);
    // QSaveFile writes to a temporary file that commit() renames into place, so a reader never
    // sees a half-written file.
    if (file.open(QIODevice::WriteOnly)) {
        file.write(bytes);
        file.commit();
    }
    return path;
}

void ServiceState::load()
{
    QFile file(QDir(m_stateDir).filePath(QStringLiteral("state.json")));
    // A missing state.json leaves the state empty.
    if (!file.open(QIODevice::ReadOnly))
        return;
    // A file that fails to parse gives an empty object, so nothing is loaded and the next save()
    // replaces it.
    const QJsonObject root = QJsonDocument::fromJson(file.readAll()).object();
    const QJsonArray users = root.value(QStringLiteral("users")).toArray();
    for (const QJsonValue &v : users) {
        const QJsonObject o = v.toObject();
        User u{o.value(QStringLiteral("uid")).toString(), o.value(QStringLiteral("email")).toString(),
               o.value(QStringLiteral("displayName")).toString(),
               o.value(QStringLiteral("photoUrl")).toString()};
        // Entries without a uid are skipped.
        if (!u.uid.isEmpty())
            m_users.insert(u.uid, u);
    }
    const QJsonObject refresh = root.value(QStringLiteral("refreshTokens")).toObject();
    for (auto it = refresh.begin(); it != refresh.end(); ++it)
        m_refreshTokens.insert(it.key(), it.value().toString());
    const QJsonObject idTokens = root.value(QStringLiteral("idTokens")).toObject();
    for (auto it = idTokens.begin(); it != idTokens.end(); ++it) {
        const QJsonObject o = it.value().toObject();
        // Expired id tokens are loaded as they are; uidForIdToken rejects them and the next
        // newIdToken purges them.
        m_idTokens.insert(it.key(), {o.value(QStringLiteral("uid")).toString(),
                                     qint64(o.value(QStringLiteral("expiresAtMs")).toDouble())});
    }
    const QJsonObject documents = root.value(QStringLiteral("documents")).toObject();
    for (auto it = documents.begin(); it != documents.end(); ++it)
        m_documents.insert(it.key(), it.value().toObject());
}

void ServiceState::save() const
{
    // Memory-only state skips the write entirely.
    if (!persistent())
        return;
    QJsonArray users;
    for (const User &u : m_users) {
        users.append(QJsonObject{{QStringLiteral("uid"), u.uid},
                                 {QStringLiteral("email"), u.email},
                                 {QStringLiteral("displayName"), u.displayName},
                                 {QStringLiteral("photoUrl"), u.photoUrl}});
    }
    QJsonObject refresh;
    for (auto it = m_refreshTokens.cbegin(); it != m_refreshTokens.cend(); ++it)
        refresh.insert(it.key(), it.value());
    QJsonObject idTokens;
    for (auto it = m_idTokens.cbegin(); it != m_idTokens.cend(); ++it) {
        idTokens.insert(it.key(), QJsonObject{{QStringLiteral("uid"), it.value().first},
                                              {QStringLiteral("expiresAtMs"),
                                               double(it.value().second)}});
    }
    QJsonObject documents;
    for (auto it = m_documents.cbegin(); it != m_documents.cend(); ++it)
        documents.insert(it.key(), it.value());
    const QJsonObject root{{QStringLiteral("users"), users},
                           {QStringLiteral("refreshTokens"), refresh},
                           {QStringLiteral("idTokens"), idTokens},
                           {QStringLiteral("documents"), documents}};
    // The whole file is rewritten each time, and QSaveFile's commit() keeps the previous
    // state.json if writing fails midway.
    QSaveFile file(QDir(m_stateDir).filePath(QStringLiteral("state.json")));
    if (file.open(QIODevice::WriteOnly)) {
        file.write(QJsonDocument(root).toJson(QJsonDocument::Indented));
        file.commit();
    }
}
