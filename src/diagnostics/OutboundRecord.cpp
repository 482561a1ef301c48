/*
 * Keeps an append-only file of JSON lines about outbound requests and reads it back. append builds
 * an Entry and formats it with formatLine; under the mutex it rotates the file once it has passed
 * kRotateBytes, then appends the line. entries reads the rotated file and then the current one
 * through parseLine, optionally keeping only one session's lines. The mutex guards the path, the
 * session id and all file access, and appended is emitted after the lock is released.
 */
#include "OutboundRecord.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMutexLocker>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QStandardPaths>
#include <QUuid>

#include "diagnostics/AppLogger.h"

namespace {

const QString kCategory = QStringLiteral("OutboundRecord");
const QString kFileName = QStringLiteral("outbound-record.jsonl");

struct KindName
{
    OutboundRecord::Kind kind;
    const char *key;
};

// The one table behind kindKey and kindFromKey; its keys are what the file stores, so renaming one
// makes older lines with the old key fail to parse.
constexpr KindName kKindNames[] = {
    {OutboundRecord::Kind::Transcript, "transcript"},
    {OutboundRecord::Kind::Audio, "audio"},
    {OutboundRecord::Kind::Feedback, "feedback"},
    {OutboundRecord::Kind::FeedbackWithLogs, "feedback_logs"},
    {OutboundRecord::Kind::CrashReport, "crash_report"},
};

// Inserts .1 before the final .jsonl, so outbound-record.jsonl becomes outbound-record.1.jsonl;
// written for paths that end in .jsonl.
QString rotatedPath(const QString &path)
{
    QString rotated = path;
    rotated.insert(path.size() - QStringLiteral(".jsonl").size(), QStringLiteral(".1"));
    return rotated;
}

void readLines(const QString &path, const QString &session, QList<OutboundRecord::Entry> *out)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return;
    // A missing file adds nothing, lines that fail to parse are skipped, and an empty session
    // keeps every line.
    while (!file.atEnd()) {
        const std::optional<OutboundRecord::Entry> entry = OutboundRecord::parseLine(file.readLine());
        if (entry && (session.isEmpty() || entry->session == session))
            out->append(*entry);
    }
}

} // namespace

OutboundRecord *OutboundRecord::instance()
{
    static OutboundRecord record; // one per process, like the log file
    return &record;
}

// The run id is a fresh UUID written as 32 hex digits without braces or hyphens.
OutboundRecord::OutboundRecord()
    : m_sessionId(QUuid::createUuid().toString(QUuid::Id128))
{
}

QString OutboundRecord::filePath() const
{
    QMutexLocker lock(&m_mutex);
    // An empty override means the default file in the application data directory.
    if (!m_filePath.isEmpty())
        return m_filePath;
    return QDir(QStandardPaths::writableLocation(QStandardPaths::AppDataLocation)).filePath(kFileName);
}

QString OutboundRecord::directory() const
{
    return QFileInfo(filePath()).absolutePath();
}

void OutboundRecord::setFilePath(const QString &path)
{
    QMutexLocker lock(&m_mutex);
    m_filePath = path;
}

void OutboundRecord::setSessionId(const QString &session)
{
    QMutexLocker lock(&m_mutex);
    m_sessionId = session;
}

bool OutboundRecord::append(const QString &host, Kind kind, qint64 bytes)
{
    // filePath takes the same non-recursive mutex, so the path is read before the lock below;
    // calling it under that lock would deadlock.
    const QString path = filePath();
    Entry entry;
    entry.time = QDateTime::currentDateTimeUtc();
    entry.host = host;
    entry.kind = kind;
    entry.bytes = bytes;
    QString problem;
    {
        QMutexLocker lock(&m_mutex);
        entry.session = m_sessionId;
        // Creates the directory on first use.
        QDir().mkpath(QFileInfo(path).absolutePath());
        // Keep the record small: one older generation is enough to look back a while.
        if (QFileInfo(path).size() > kRotateBytes) {
            // The size is checked before writing, so the current file can end somewhat above
            // kRotateBytes; a missing file has size 0 and never rotates.
            QFile::remove(rotatedPath(path));
            QFile::rename(path, rotatedPath(path));
        }
        QFile file(path);
        const QByteArray line = formatLine(entry);
        // An open failure or a short write becomes problem; logging it waits until the lock is
        // released.
        if (!file.open(QIODevice::WriteOnly | QIODevice::Append))
            problem = file.errorString();
        else if (file.write(line) != line.size() || !file.flush())
            problem = file.errorString();
    }
    if (!problem.isEmpty()) {
        AppLogger::instance()->warn(kCategory, QStringLiteral("Could not add a line to %1: %2 (%3 to %4)")
                                                   .arg(path, problem, kindKey(kind), host));
        return false;
    }
    // Emitted outside the lock, so a directly connected slot that calls entries() does not block
    // on the mutex.
    emit appended();
    return true;
}

bool OutboundRecord::appendRequest(const QNetworkReply *reply, Kind kind)
{
    if (!reply)
        return false;
    // Without a Content-Length header the size is stored as -1; a null reply writes nothing and
    // returns false.
    const QVariant length = reply->request().header(QNetworkRequest::ContentLengthHeader);
    return append(reply->url().host(), kind, length.isValid() ? length.toLongLong() : -1);
}

QList<OutboundRecord::Entry> OutboundRecord::entries(const QString &session) const
{
    const QString path = filePath();
    QList<Entry> result;
    // Both files are read under one lock, so an append cannot rotate them between the two reads.
    QMutexLocker lock(&m_mutex);
    readLines(rotatedPath(path), session, &result);
    readLines(path, session, &result);
    return result;
}

QString OutboundRecord::kindKey(Kind kind)
{
    for (const KindName &name : kKindNames) {
        if (name.kind == kind)
            return QString::fromLatin1(name.key);
    }
    // Reached only for a value outside the table; parseLine would reject a line written with the
    // resulting empty key.
    return QString();
}

std::optional<OutboundRecord::Kind> OutboundRecord::kindFromKey(const QString &key)
{
    for (const KindName &name : kKindNames) {
        // Exact, case-sensitive match against the stored keys.
        if (key == QLatin1String(name.key))
            return name.kind;
    }
    return std::nullopt;
}

QByteArray OutboundRecord::formatLine(const Entry &entry)
{
    const QJsonObject object{{QStringLiteral("time"), entry.time.toUTC().toString(Qt::ISODateWithMs)},
                             {QStringLiteral("session"), entry.session},
                             {QStringLiteral("host"), entry.host},
                             {QStringLiteral("kind"), kindKey(entry.kind)},
                             {QStringLiteral("bytes"), entry.bytes}};
    // Compact JSON holds no raw line feed, since strings escape it, so each entry stays on one
    // line.
    return QJsonDocument(object).toJson(QJsonDocument::Compact) + '\n';
}

std::optional<OutboundRecord::Entry> OutboundRecord::parseLine(const QByteArray &line)
{
    QJsonParseError error;
    // trimmed drops the trailing line feed and any carriage return.
    const QJsonDocument document = QJsonDocument::fromJson(line.trimmed(), &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    const QJsonObject object = document.object();
    const std::optional<Kind> kind = kindFromKey(object.value(QStringLiteral("kind")).toString());
    Entry entry;
    entry.time = QDateTime::fromString(object.value(QStringLiteral("time")).toString(), Qt::ISODateWithMs);
    entry.session = object.value(QStringLiteral("session")).toString();
    entry.host = object.value(QStringLiteral("host")).toString();
    // A missing or non-integer bytes field reads as -1.
    entry.bytes = object.value(QStringLiteral("bytes")).toInteger(-1);
    // Lines without a known kind, a valid time or a host are dropped; an empty session is allowed.
    if (!kind || !entry.time.isValid() || entry.host.isEmpty())
        return std::nullopt;
    entry.kind = *kind;
    return entry;
}
