#pragma once

#include <QDateTime>
#include <QList>
#include <QMutex>
#include <QObject>
#include <QString>

#include <optional>

class QNetworkReply;

// The per-user record of every request that carried the user's content off this machine: one
// JSON line per request with the time, the destination host, the kind of content and the body
// size. It never holds the content itself, a URL path, a query or a header. Lines carry the id
// of the run that wrote them, so one run's lines can be shown on their own. Writing is
// thread-safe; a line that cannot be written is logged and never fails the request.
class OutboundRecord final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(OutboundRecord)

public:
    enum class Kind {
        Transcript,       // transcript text for the analysis (service or chat model)
        Audio,            // the compressed audio track for cloud transcription
        Feedback,         // feedback text without logs
        FeedbackWithLogs, // feedback text and the log archive
        CrashReport,      // a crash report of an earlier run
    };
    Q_ENUM(Kind)

    struct Entry
    {
        QDateTime time; // UTC
        QString session;
        QString host;
        Kind kind = Kind::Transcript;
        qint64 bytes = -1; // -1: the size was not known when the request left
    };

    static constexpr qint64 kRotateBytes = 1024 * 1024;

    static OutboundRecord *instance();

    // This run's id, written into every line it appends.
    QString sessionId() const { return m_sessionId; }
    QString filePath() const;
    QString directory() const;

    // One line for a request about to leave. False (and a line in the application log) when the
    // record could not be written.
    bool append(const QString &host, Kind kind, qint64 bytes);
    // The same for a reply just created: the host of its URL and the Content-Length of the body
    // as the network layer sends it (multipart boundaries and headers included).
    bool appendRequest(const QNetworkReply *reply, Kind kind);

    // Every readable line of the record, oldest first (the rotated file before the current one);
    // with a session id, only that run's lines.
    QList<Entry> entries(const QString &session = QString()) const;

    static QString kindKey(Kind kind);
    static std::optional<Kind> kindFromKey(const QString &key);
    static QByteArray formatLine(const Entry &entry);
    static std::optional<Entry> parseLine(const QByteArray &line);

    // Tests: another file (and a fresh run id when given).
    void setFilePath(const QString &path);
    void setSessionId(const QString &session);

signals:
    // A line was appended (emitted from the appending thread).
    void appended();

private:
    OutboundRecord();

    mutable QMutex m_mutex;
    QString m_sessionId;
    QString m_filePath; // empty: the default place in the data directory
};
