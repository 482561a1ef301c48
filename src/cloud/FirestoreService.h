#pragma once

#include <functional>

#include <QJsonObject>
#include <QObject>
#include <QString>
#include <QStringList>

class QJsonValue;
class QNetworkAccessManager;
class QNetworkReply;
class QNetworkRequest;
class QUrl;

// Reads and writes single Firestore documents through the REST interface with the signed-in
// user's ID token, and builds and reads Firestore's typed JSON values. Each request reports
// exactly once, through one of its two callbacks, on the GUI thread; a request still running when
// the service is destroyed reports nothing.
class FirestoreService final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(FirestoreService)

public:
    using DocumentCallback = std::function<void(const QJsonObject &document)>;
    using ErrorCallback = std::function<void(const QString &message)>;

    static constexpr int kGetTimeoutMs = 60000;
    static constexpr int kWriteTimeoutMs = 15000;
    // What a GET of a document that does not exist reports, so callers can tell it from a failure.
    static const QString kNotFound;
    static const QString kMissingProjectMessage;

    explicit FirestoreService(QObject *parent = nullptr);
    ~FirestoreService() override;

    void getDocument(const QString &collection, const QString &documentId, const QString &idToken,
                     DocumentCallback onSuccess, ErrorCallback onError);
    // Replaces the whole document, creating it when missing.
    void setDocument(const QString &collection, const QString &documentId,
                     const QJsonObject &fields, const QString &idToken, DocumentCallback onSuccess,
                     ErrorCallback onError);
    // Changes only the listed field paths ("a", "b.c"); a listed path absent from fields is removed.
    void updateDocument(const QString &collection, const QString &documentId,
                        const QJsonObject &fields, const QStringList &fieldPaths,
                        const QString &idToken, DocumentCallback onSuccess, ErrorCallback onError);

    static QString buildDocumentUrl(const QString &collection, const QString &documentId);

    // Typed values.
    static QJsonObject stringValue(const QString &s);
    static QJsonObject integerValue(int n);
    static QJsonObject booleanValue(bool b);
    static QJsonObject timestampValue(const QString &rfc3339);
    static QJsonObject mapValue(const QJsonObject &fields);
    static QJsonObject arrayOfStrings(const QStringList &list);

    // Tolerant readers: a missing key or a value of the wrong type reads as empty, 0 or false.
    static QJsonObject documentTopFields(const QJsonObject &doc);
    static QJsonObject mapInnerFields(const QJsonObject &fields, const QString &name);
    static QString extractString(const QJsonValue &value);
    static int extractInteger(const QJsonValue &value);
    static bool extractBoolean(const QJsonValue &value);
    static QString readStringInFields(const QJsonObject &fields, const QString &name);
    static int readIntegerInFields(const QJsonObject &fields, const QString &name);
    static bool readBooleanInFields(const QJsonObject &fields, const QString &name);

    int getTimeoutMs() const { return m_getTimeoutMs; }
    int writeTimeoutMs() const { return m_writeTimeoutMs; }
    void setGetTimeoutMs(int ms) { m_getTimeoutMs = ms; }
    void setWriteTimeoutMs(int ms) { m_writeTimeoutMs = ms; }

private:
    QNetworkRequest buildRequest(const QUrl &url, const QString &idToken, int timeoutMs) const;
    void sendPatch(const QUrl &url, const QJsonObject &fields, const QString &idToken,
                   DocumentCallback onSuccess, ErrorCallback onError);
    void onGetFinished(QNetworkReply *reply, qint64 startMs, const DocumentCallback &onSuccess,
                       const ErrorCallback &onError);
    // Without a project id every request fails at once, before anything is sent.
    bool failWithoutProject(const ErrorCallback &onError);
    QNetworkAccessManager *newRequestManager();

    int m_getTimeoutMs = kGetTimeoutMs;
    int m_writeTimeoutMs = kWriteTimeoutMs;
};
