/*
 * Runs the Firestore document client against the local service and checks the static helpers that
 * build and read Firestore typed values. initTestCase starts the service once and creates two
 * sessions that every test reuses. init clears faults and the request log and builds a fresh
 * FirestoreService, which cleanup destroys, so no test sees another's requests or late callbacks.
 * Each network test starts calls, waits with QTRY_* until the Outcome callbacks have fired, and
 * then compares three things: what the service logged, what the log file window captured, and the
 * callback counts.
 */
#include <QtTest>

#include <climits>
#include <memory>

#include "LocalService.h"
#include "LogCapture.h"
#include "TestSupport.h"
#include "cloud/FirestoreService.h"
#include "diagnostics/AppLogger.h"

using tovaly::test::LocalService;

namespace {

using FS = FirestoreService;

// JSON written with single quotes, for readable tables.
QJsonObject parse(const char *json)
{
    // Every single quote becomes a double quote, so a table value can never contain an apostrophe.
    // Malformed text gives a null QJsonDocument, whose object() is empty.
    return QJsonDocument::fromJson(QByteArray(json).replace('\'', '"')).object();
}

// What one request reported: every callback is counted, so a second one shows.
struct Outcome
{
    // Kept as counts rather than flags, so a request that reports twice, or fires both callbacks,
    // breaks a comparison against 1.
    int successes = 0;
    int errors = 0;
    QJsonObject document;
    QString error;
    // Tests wait for this to reach the expected total, then check which kind of callback it was.
    int calls() const { return successes + errors; }
    FS::DocumentCallback onSuccess()
    {
        // Captures this, so the Outcome must outlive the request. Every test keeps its Outcomes on
        // the stack until it has finished waiting.
        return [this](const QJsonObject &doc) {
            ++successes;
            // Overwritten on each call, so after a duplicate call only the last document remains.
            document = doc;
        };
    }
    FS::ErrorCallback onError()
    {
        return [this](const QString &message) {
            ++errors;
            error = message;
        };
    }
};

} // namespace

// The document client against the stand-in's Firestore routes, read back from what the service
// received; and the typed-value helpers.
class TestFirestoreService : public QObject
{
    Q_OBJECT

private slots:
    // Runs once for the whole class. The two sessions are shared by every test, so empty uids
    // would make every network test address an empty document id.
    void initTestCase()
    {
        tovaly::test::isolateHome();
        QVERIFY2(m_service.start(), qPrintable(m_service.errorString()));
        m_service.exportEnvironment();
        // m_user owns the document that most tests read and write. m_other supplies a second uid,
        // used for the access-denied rows and the not-found read.
        m_user = m_service.createSession(QStringLiteral("fs-user@example.com"));
        m_other = m_service.createSession(QStringLiteral("fs-other@example.com"));
        QVERIFY(!m_user.uid.isEmpty() && !m_other.uid.isEmpty());
    }

    void init()
    {
        // Re-exported before each test so that the project id emptied by noProjectIdSendsNothing
        // does not carry over.
        m_service.exportEnvironment();
        QVERIFY(m_service.clearFaults());
        m_service.clearRequests();
        // A new client per test resets the time-outs set by setGetTimeoutMs and setWriteTimeoutMs
        // and starts with no child access managers.
        m_firestore = std::make_unique<FirestoreService>();
    }

    // Destroying the client drops any request still pending; destroyingTheServiceDropsItsRequests
    // relies on this.
    void cleanup() { m_firestore.reset(); }

    void typedValues_data()
    {
        QTest::addColumn<QJsonObject>("value");
        QTest::addColumn<QJsonObject>("expected");
        // Integers are sent as decimal text, not as JSON numbers.
        QTest::newRow("integer") << FS::integerValue(5) << parse("{'integerValue':'5'}");
        // Both int extremes must survive as exact text; 2147483647 and -2147483648 are INT_MAX and
        // INT_MIN.
        QTest::newRow("integer max") << FS::integerValue(INT_MAX)
                                     << parse("{'integerValue':'2147483647'}");
        QTest::newRow("integer min") << FS::integerValue(INT_MIN)
                                     << parse("{'integerValue':'-2147483648'}");
        // Compared against an object built in code rather than through parse, so the double quotes
        // and the non-ASCII letter inside the value need no escaping.
        QTest::newRow("string") << FS::stringValue(QStringLiteral("a \"b\" ü"))
                                << QJsonObject{{QStringLiteral("stringValue"), QStringLiteral("a \"b\" ü")}};
        QTest::newRow("boolean") << FS::booleanValue(false) << parse("{'booleanValue':false}");
        QTest::newRow("timestamp") << FS::timestampValue(QStringLiteral("2025-03-01T09:15:02Z"))
                                   << parse("{'timestampValue':'2025-03-01T09:15:02Z'}");
        QTest::newRow("map") << FS::mapValue({{QStringLiteral("n"), FS::integerValue(1)}})
                             << parse("{'mapValue':{'fields':{'n':{'integerValue':'1'}}}}");
        // The array keeps the order it was given: z, a, m, not sorted.
        QTest::newRow("strings keep their order")
            << FS::arrayOfStrings({QStringLiteral("z"), QStringLiteral("a"), QStringLiteral("m")})
            << parse("{'arrayValue':{'values':[{'stringValue':'z'},{'stringValue':'a'},"
                     "{'stringValue':'m'}]}}");
        // An empty list still produces a values key holding an empty array.
        QTest::newRow("no strings") << FS::arrayOfStrings({})
                                    << parse("{'arrayValue':{'values':[]}}");
    }

    void typedValues()
    {
        QFETCH(QJsonObject, value);
        QFETCH(QJsonObject, expected);
        QCOMPARE(value, expected);
    }

    void extractInteger_data()
    {
        QTest::addColumn<QJsonObject>("value");
        QTest::addColumn<int>("expected");
        // Each row runs through both extractInteger and readIntegerInFields, so the two readers
        // must agree.
        QTest::newRow("number text") << parse("{'integerValue':'42'}") << 42;
        QTest::newRow("negative") << parse("{'integerValue':'-7'}") << -7;
        QTest::newRow("32-bit max") << parse("{'integerValue':'2147483647'}") << INT_MAX;
        QTest::newRow("32-bit min") << parse("{'integerValue':'-2147483648'}") << INT_MIN;
        // 2147483648 is INT_MAX + 1 and does not fit in an int, so it reads as 0, the same as
        // unparsable text. A stored 0 therefore cannot be told apart from a bad or missing value.
        QTest::newRow("one past max") << parse("{'integerValue':'2147483648'}") << 0;
        QTest::newRow("eleven digits") << parse("{'integerValue':'12345678901'}") << 0;
        QTest::newRow("not a number") << parse("{'integerValue':'12a'}") << 0;
        // Only the text form is accepted; a bare JSON number 12 reads as 0.
        QTest::newRow("JSON number, not text") << parse("{'integerValue':12}") << 0;
        QTest::newRow("another type") << parse("{'stringValue':'12'}") << 0;
        QTest::newRow("missing") << QJsonObject() << 0;
    }

    void extractInteger()
    {
        QFETCH(QJsonObject, value);
        QFETCH(int, expected);
        QCOMPARE(FS::extractInteger(value), expected);
        // Wraps the row's value under the key n, so the field reader gets exactly the same input
        // as the direct call.
        QCOMPARE(FS::readIntegerInFields({{QStringLiteral("n"), value}}, QStringLiteral("n")), expected);
    }

    void tolerantReaders()
    {
        // Holds one valid field of each kind, fields whose tag does not match the reader, a map
        // with no fields and a non-map.
        const QJsonObject doc = parse("{'name':'x','fields':{"
            "'s':{'stringValue':'text'}, 'b':{'booleanValue':true}, 'n':{'integerValue':'3'},"
            "'m':{'mapValue':{'fields':{'inner':{'stringValue':'deep'}}}},"
            "'wrongS':{'integerValue':'5'}, 'wrongB':{'stringValue':'true'},"
            "'notMap':{'stringValue':'flat'}, 'emptyMap':{'mapValue':{}}}}");
        const QJsonObject fields = FS::documentTopFields(doc);
        // All eight keys come back, including the wrongly typed ones; filtering happens only in
        // the typed readers.
        QCOMPARE(fields.size(), 8);
        QCOMPARE(FS::readStringInFields(fields, QStringLiteral("s")), QStringLiteral("text"));
        QCOMPARE(FS::readBooleanInFields(fields, QStringLiteral("b")), true);
        QCOMPARE(FS::readIntegerInFields(fields, QStringLiteral("n")), 3);
        QCOMPARE(FS::readStringInFields(FS::mapInnerFields(fields, QStringLiteral("m")),
                                        QStringLiteral("inner")),
                 QStringLiteral("deep"));
        // Wrong types and missing keys read as empty, 0 or false.
        QCOMPARE(FS::readStringInFields(fields, QStringLiteral("wrongS")), QString());
        QCOMPARE(FS::readBooleanInFields(fields, QStringLiteral("wrongB")), false);
        QCOMPARE(FS::readStringInFields(fields, QStringLiteral("absent")), QString());
        QCOMPARE(FS::readBooleanInFields(fields, QStringLiteral("absent")), false);
        // A field that holds a string instead of a map gives an empty object, not an error.
        QCOMPARE(FS::mapInnerFields(fields, QStringLiteral("notMap")), QJsonObject());
        QCOMPARE(FS::mapInnerFields(fields, QStringLiteral("emptyMap")), QJsonObject());
        QCOMPARE(FS::mapInnerFields(fields, QStringLiteral("absent")), QJsonObject());
        // A fields entry that is not an object is treated like a missing one.
        QCOMPARE(FS::documentTopFields(parse("{'fields':'not an object'}")), QJsonObject());
        QCOMPARE(FS::documentTopFields({}), QJsonObject());
    }

    void documentUrl()
    {
        // The URL is the exported base URL, then the Firestore REST prefix with the project id
        // that the local service exports, then the collection and the document id.
        QCOMPARE(FS::buildDocumentUrl(QStringLiteral("users"), QStringLiteral("u1")),
                 m_service.baseUrl()
                     + QStringLiteral("/v1/projects/tovaly-local/databases/(default)/documents/users/u1"));
    }

    // Whole-document write, masked update and read, as the service received them.
    void writeUpdateAndRead()
    {
        // All three requests in this test must reach this one path.
        const QString path =
            QStringLiteral("/v1/projects/tovaly-local/databases/(default)/documents/users/") + m_user.uid;
        const QJsonObject fields{
            {QStringLiteral("a"), FS::integerValue(1)},
            {QStringLiteral("b"), FS::mapValue({{QStringLiteral("c"), FS::stringValue(QStringLiteral("old"))},
                                                {QStringLiteral("d"), FS::booleanValue(true)}})},
            {QStringLiteral("e"), FS::stringValue(QStringLiteral("kept"))}};
        Outcome set;
        // A whole-document write with no mask; the returned document's fields must equal exactly
        // what was sent.
        m_firestore->setDocument(QStringLiteral("users"), m_user.uid, fields, m_user.idToken,
                                 set.onSuccess(), set.onError());
        QTRY_COMPARE(set.calls(), 1);
        QVERIFY2(set.successes == 1, qPrintable(set.error));
        QCOMPARE(FS::documentTopFields(set.document), fields);

        // "a" changes, "b.c" changes inside the map, nothing else is touched.
        Outcome update;
        // The body's map b holds only c, so without the b.c mask an update would drop d. Reading d
        // back as true below proves that only the masked paths changed.
        m_firestore->updateDocument(
            QStringLiteral("users"), m_user.uid,
            {{QStringLiteral("a"), FS::integerValue(2)},
             {QStringLiteral("b"), FS::mapValue({{QStringLiteral("c"), FS::stringValue(QStringLiteral("new"))}})}},
            {QStringLiteral("a"), QStringLiteral("b.c")}, m_user.idToken, update.onSuccess(),
            update.onError());
        QTRY_COMPARE(update.calls(), 1);
        QVERIFY2(update.successes == 1, qPrintable(update.error));

        // A read after both writes shows the merged state, not just what each write returned.
        Outcome get;
        m_firestore->getDocument(QStringLiteral("users"), m_user.uid, m_user.idToken, get.onSuccess(),
                                 get.onError());
        QTRY_COMPARE(get.calls(), 1);
        QVERIFY2(get.successes == 1, qPrintable(get.error));
        const QJsonObject stored = FS::documentTopFields(get.document);
        QCOMPARE(FS::readIntegerInFields(stored, QStringLiteral("a")), 2);
        const QJsonObject b = FS::mapInnerFields(stored, QStringLiteral("b"));
        QCOMPARE(FS::readStringInFields(b, QStringLiteral("c")), QStringLiteral("new"));
        QCOMPARE(FS::readBooleanInFields(b, QStringLiteral("d")), true);
        QCOMPARE(FS::readStringInFields(stored, QStringLiteral("e")), QStringLiteral("kept"));

        // The log holds exactly set, update and get, in that order, because init cleared it and
        // each call was awaited before the next started.
        const QJsonArray log = m_service.requests(QStringLiteral("firestore"));
        QCOMPARE(log.size(), 3);
        const QJsonObject setRequest = log.at(0).toObject();
        const QJsonObject updateRequest = log.at(1).toObject();
        const QJsonObject getRequest = log.at(2).toObject();
        // Compared byte for byte, so the client must send the compact form with the same key order
        // that QJsonDocument produces for a fields wrapper.
        const QByteArray setBody =
            QJsonDocument(QJsonObject{{QStringLiteral("fields"), fields}}).toJson(QJsonDocument::Compact);
        QCOMPARE(setRequest.value(QStringLiteral("method")).toString(), QStringLiteral("PATCH"));
        QCOMPARE(setRequest.value(QStringLiteral("path")).toString(), path);
        // No updateMask on the whole-document write, so the PATCH replaces the document.
        QCOMPARE(setRequest.value(QStringLiteral("query")).toString(), QString());
        QCOMPARE(setRequest.value(QStringLiteral("body")).toString(), QString::fromUtf8(setBody));
        QCOMPARE(setRequest.value(QStringLiteral("bodySize")).toInt(), setBody.size());
        QCOMPARE(updateRequest.value(QStringLiteral("method")).toString(), QStringLiteral("PATCH"));
        QCOMPARE(updateRequest.value(QStringLiteral("path")).toString(), path);
        // One updateMask.fieldPaths parameter per path, in the order given, with the dotted path
        // b.c passed through as written.
        QCOMPARE(updateRequest.value(QStringLiteral("query")).toString(),
                 QStringLiteral("updateMask.fieldPaths=a&updateMask.fieldPaths=b.c"));
        QCOMPARE(getRequest.value(QStringLiteral("method")).toString(), QStringLiteral("GET"));
        QCOMPARE(getRequest.value(QStringLiteral("path")).toString(), path);
        // A GET carries no body.
        QCOMPARE(getRequest.value(QStringLiteral("bodySize")).toInt(), 0);
        for (const QJsonValue &entry : log) {
            const QJsonObject headers = entry.toObject().value(QStringLiteral("headers")).toObject();
            // The service logs the bearer value redacted, so this only proves that each request
            // carries an Authorization header in Bearer form.
            QCOMPARE(headers.value(QStringLiteral("authorization")).toString(),
                     QStringLiteral("Bearer [redacted]"));
            const bool write = entry.toObject().value(QStringLiteral("method")).toString() == QLatin1String("PATCH");
            // Content-Type is expected only on the PATCH writes that carry JSON; a GET must send
            // none.
            QCOMPARE(headers.value(QStringLiteral("content-type")).toString(),
                     write ? QStringLiteral("application/json") : QString());
        }
        // Every request's own access manager is gone with it.
        QTRY_VERIFY(m_firestore->findChildren<QNetworkAccessManager *>().isEmpty());
    }

    void missingDocumentIsNotFoundAndNotLogged()
    {
        // Logging is switched on so that the empty checks below prove nothing was written, not
        // that logging was off.
        AppLogger::instance()->setEnabled(true);
        tovaly::test::LogFileWindow log;
        // Any Firestore warning fails the test, since a missing document is an expected answer.
        QTest::failOnWarning(QRegularExpression(QStringLiteral("Firestore")));
        Outcome get;
        // No test here writes m_other's document successfully, so reading it with its own token
        // finds nothing.
        m_firestore->getDocument(QStringLiteral("users"), m_other.uid, m_other.idToken,
                                 get.onSuccess(), get.onError());
        QTRY_COMPARE(get.calls(), 1);
        QCOMPARE(get.errors, 1);
        // The exact NOT_FOUND text lets callers tell a missing document apart from a real failure.
        QCOMPARE(get.error, QStringLiteral("NOT_FOUND"));
        QVERIFY2(!log.text().contains(QLatin1String("Firestore")), qPrintable(log.text()));
        QVERIFY(!log.text().contains(QLatin1String("firestore_get_failed")));
    }

    void readFailures_data()
    {
        QTest::addColumn<QString>("token");
        QTest::addColumn<QString>("documentId");
        QTest::addColumn<QJsonObject>("fault");
        QTest::addColumn<int>("http");
        QTest::addColumn<int>("qtError");
        // Read here because the data function runs after initTestCase has filled m_user.
        const QString own = m_user.uid;
        // m_user's token on m_other's document: the service refuses with 403, which Qt reports as
        // ContentAccessDenied.
        QTest::newRow("another user's document") << m_user.idToken << m_other.uid << QJsonObject()
                                                 << 403 << int(QNetworkReply::ContentAccessDenied);
        QTest::newRow("unknown token") << QStringLiteral("not-a-token") << own << QJsonObject() << 401
                                       << int(QNetworkReply::AuthenticationRequiredError);
        QTest::newRow("server error") << m_user.idToken << own
                                      << QJsonObject{{QStringLiteral("status"), 500}} << 500
                                      << int(QNetworkReply::InternalServerError);
        // A dropped connection and a time-out get no HTTP status, so http is 0 in both rows.
        QTest::newRow("dropped connection") << m_user.idToken << own
                                            << QJsonObject{{QStringLiteral("drop"), true}} << 0
                                            << int(QNetworkReply::RemoteHostClosedError);
        // A 3000 ms delay against the 400 ms read time-out set in readFailures; Qt reports its
        // transfer time-out as OperationCanceledError.
        QTest::newRow("time-out") << m_user.idToken << own
                                  << QJsonObject{{QStringLiteral("delayMs"), 3000}} << 0
                                  << int(QNetworkReply::OperationCanceledError);
    }

    void readFailures()
    {
        QFETCH(QString, token);
        QFETCH(QString, documentId);
        QFETCH(QJsonObject, fault);
        QFETCH(int, http);
        QFETCH(int, qtError);
        if (!fault.isEmpty())
            QVERIFY(m_service.setFault(QStringLiteral("firestore"), fault));
        // 400 ms is far below the 3000 ms delay, so only the time-out row times out; the others
        // fail first.
        m_firestore->setGetTimeoutMs(400);
        AppLogger::instance()->setEnabled(true);
        tovaly::test::LogFileWindow log;
        // Exactly one matching qWarning is expected; if it is missing, QtTest fails the test.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^\\[Firestore\\] GET failed: .+ elapsed_ms \\d+$")));
        Outcome get;
        m_firestore->getDocument(QStringLiteral("users"), documentId, token, get.onSuccess(),
                                 get.onError());
        QTRY_COMPARE(get.calls(), 1);
        QCOMPARE(get.errors, 1);
        // A failure must never be reported as NOT_FOUND.
        QVERIFY(!get.error.isEmpty() && get.error != QLatin1String("NOT_FOUND"));
        QTRY_VERIFY(m_firestore->findChildren<QNetworkAccessManager *>().isEmpty());
        // Checked again after the managers are gone, so a time-out followed by a late finish
        // cannot have added a second callback.
        QCOMPARE(get.calls(), 1);

        const QString text = log.text();
        const QString url = FS::buildDocumentUrl(QStringLiteral("users"), documentId);
        const QString warn = QStringLiteral("[WARN] [Firestore] GET users doc failed elapsed_ms=");
        QVERIFY2(text.contains(warn), qPrintable(text));
        // The http field prints "-" when the status is 0, as for the dropped and time-out rows,
        // and otherwise the number, as in http=500 for the server error row.
        QVERIFY2(text.contains(QStringLiteral(" qt=%1(%2) http=%3 url=%4")
                                   .arg(QString::number(qtError), get.error,
                                        http ? QString::number(http) : QStringLiteral("-"), url)),
                 qPrintable(text));
        const QRegularExpression event(QStringLiteral("\\[EVENT\\] \\[telemetry\\] firestore_get_failed (\\{.*\\})"));
        const QRegularExpressionMatch match = event.match(text);
        QVERIFY2(match.hasMatch(), qPrintable(text));
        // The keys in the order the event is documented with, not sorted.
        QVERIFY2(QRegularExpression(QStringLiteral("^\\{\"elapsed_ms\":\\d+,\"qt_error\":%1,\"http\":%2\\}$")
                                        .arg(qtError)
                                        .arg(http))
                     .match(match.captured(1))
                     .hasMatch(),
                 qPrintable(match.captured(1)));
        // Parsed as well, to confirm the payload is valid JSON with exactly three keys.
        const QJsonObject payload = QJsonDocument::fromJson(match.captured(1).toUtf8()).object();
        QCOMPARE(payload.size(), 3);
        // toInt(-1) makes a missing key differ from a valid http of 0.
        QCOMPARE(payload.value(QStringLiteral("http")).toInt(-1), http);
        QCOMPARE(payload.value(QStringLiteral("qt_error")).toInt(-1), qtError);
        QVERIFY(payload.value(QStringLiteral("elapsed_ms")).isDouble());
    }

    void writeFailures_data()
    {
        QTest::addColumn<QString>("token");
        QTest::addColumn<QJsonObject>("fault");
        // The token column is a code word mapped below: "other" uses m_user's token on m_other's
        // document, "expired" uses a new session whose token is then expired, and empty uses
        // m_user's own.
        QTest::newRow("another user's document") << QStringLiteral("other") << QJsonObject();
        QTest::newRow("expired token") << QStringLiteral("expired") << QJsonObject();
        QTest::newRow("server error") << QString() << QJsonObject{{QStringLiteral("status"), 500}};
        QTest::newRow("dropped connection") << QString() << QJsonObject{{QStringLiteral("drop"), true}};
        QTest::newRow("time-out") << QString() << QJsonObject{{QStringLiteral("delayMs"), 3000}};
    }

    // Write errors only reach the callback: no log line, no event, no warning.
    void writeFailures()
    {
        QFETCH(QString, token);
        QFETCH(QJsonObject, fault);
        if (!fault.isEmpty())
            QVERIFY(m_service.setFault(QStringLiteral("firestore"), fault));
        QString idToken = m_user.idToken;
        QString documentId = m_user.uid;
        if (token == QLatin1String("other")) {
            documentId = m_other.uid;
        } else if (token == QLatin1String("expired")) {
            const LocalService::Session session = m_service.createSession(QStringLiteral("fs-exp@example.com"));
            // The control route expires the new session's token on the service side; the status
            // must be 200 before the writes are sent.
            QCOMPARE(m_service.control("POST", QStringLiteral("/_control/expire"),
                                       {{QStringLiteral("idToken"), session.idToken}}).status, 200);
            idToken = session.idToken;
            documentId = session.uid;
        }
        // 400 ms against the 3000 ms delay, so the time-out row fails by time-out.
        m_firestore->setWriteTimeoutMs(400);
        AppLogger::instance()->setEnabled(true);
        tovaly::test::LogFileWindow log;
        // Any warning at all fails the test, stricter than the read tests.
        QTest::failOnWarning(QRegularExpression(QStringLiteral(".*")));
        Outcome set;
        Outcome update;
        const QJsonObject fields{{QStringLiteral("x"), FS::integerValue(1)}};
        // Both writes are sent without waiting in between, so they are in flight together.
        m_firestore->setDocument(QStringLiteral("users"), documentId, fields, idToken, set.onSuccess(),
                                 set.onError());
        m_firestore->updateDocument(QStringLiteral("users"), documentId, fields, {QStringLiteral("x")},
                                    idToken, update.onSuccess(), update.onError());
        // Waits for the sum, since the two requests can finish in either order.
        QTRY_COMPARE(set.calls() + update.calls(), 2);
        QTRY_VERIFY(m_firestore->findChildren<QNetworkAccessManager *>().isEmpty());
        QCOMPARE(set.errors, 1);
        QCOMPARE(update.errors, 1);
        QVERIFY(!set.error.isEmpty() && !update.error.isEmpty());
        // The whole log window must stay empty, with no WARN line and no EVENT line.
        QCOMPARE(log.text(), QString());
    }

    void answerThatIsNotJsonIsAnEmptyDocument()
    {
        // times is 2 so that both requests get the HTML answer, whichever reaches the service
        // first.
        QVERIFY(m_service.setFault(QStringLiteral("firestore"),
                                   {{QStringLiteral("status"), 200},
                                    {QStringLiteral("body"), QStringLiteral("<html>proxy</html>")},
                                    {QStringLiteral("times"), 2}}));
        Outcome get;
        Outcome set;
        m_firestore->getDocument(QStringLiteral("users"), m_user.uid, m_user.idToken, get.onSuccess(),
                                 get.onError());
        m_firestore->setDocument(QStringLiteral("users"), m_user.uid, {}, m_user.idToken,
                                 set.onSuccess(), set.onError());
        QTRY_COMPARE(get.calls() + set.calls(), 2);
        // A 200 with an unreadable body counts as success with an empty document, not as an error.
        QCOMPARE(get.successes, 1);
        QCOMPARE(set.successes, 1);
        QCOMPARE(get.document, QJsonObject());
        QCOMPARE(set.document, QJsonObject());
    }

    void bearerStaysInItsOrigin_data()
    {
        QTest::addColumn<bool>("otherOrigin");
        QTest::newRow("redirect to another origin") << true;
        QTest::newRow("redirect within the origin") << false;
    }

    void bearerStaysInItsOrigin()
    {
        QFETCH(bool, otherOrigin);
        Outcome set;
        // The document is written first so that a followed redirect within the origin can read it.
        m_firestore->setDocument(QStringLiteral("users"), m_user.uid, {}, m_user.idToken,
                                 set.onSuccess(), set.onError());
        QTRY_COMPARE(set.successes, 1);
        // Cleared so the log counts only the read and its possible redirect.
        m_service.clearRequests();
        // Another origin: the same service under another host name.
        QUrl target(FS::buildDocumentUrl(QStringLiteral("users"), m_user.uid));
        if (otherOrigin)
            target.setHost(QStringLiteral("localhost"));
        // A single 307 pointing at the same document; times 1 means a followed request gets a
        // normal answer.
        QVERIFY(m_service.setFault(QStringLiteral("firestore"), {{QStringLiteral("status"), 307},
                                                                 {QStringLiteral("location"), target.toString()},
                                                                 {QStringLiteral("times"), 1}}));
        if (otherOrigin)
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^\\[Firestore\\] GET failed")));
        Outcome get;
        m_firestore->getDocument(QStringLiteral("users"), m_user.uid, m_user.idToken, get.onSuccess(),
                                 get.onError());
        QTRY_COMPARE(get.calls(), 1);
        const QJsonArray log = m_service.requests(QStringLiteral("firestore"));
        if (otherOrigin) {
            QCOMPARE(get.errors, 1);
            // Only the original request reached the service, so the redirect to the other origin
            // was never followed.
            QCOMPARE(log.size(), 1);
        } else {
            QVERIFY2(get.successes == 1, qPrintable(get.error));
            // The original request and the followed redirect, both answered by the service.
            QCOMPARE(log.size(), 2);
        }
    }

    void destroyingTheServiceDropsItsRequests()
    {
        // The 300 ms delay keeps both requests pending while the client is destroyed.
        QVERIFY(m_service.setFault(QStringLiteral("firestore"), {{QStringLiteral("delayMs"), 300}}));
        Outcome get;
        Outcome set;
        m_firestore->getDocument(QStringLiteral("users"), m_user.uid, m_user.idToken, get.onSuccess(),
                                 get.onError());
        m_firestore->setDocument(QStringLiteral("users"), m_user.uid, {}, m_user.idToken,
                                 set.onSuccess(), set.onError());
        // Waits until the service has seen a request, so the client is destroyed while requests
        // are in flight rather than before they are sent.
        QTRY_VERIFY(!m_service.requests(QStringLiteral("firestore")).isEmpty());
        m_firestore.reset();
        // Long enough for the delayed answers to arrive had anyone still been listening.
        QTest::qWait(700);
        // Destruction fires neither callback, so an Outcome never hears from a destroyed client.
        QCOMPARE(get.calls(), 0);
        QCOMPARE(set.calls(), 0);
    }

    void noProjectIdSendsNothing()
    {
        // Set to empty rather than unset.
        qputenv("TOVALY_FIREBASE_PROJECT_ID", "");
        // One expected warning per call, three calls in all, so the configuration is read on each
        // call.
        QTest::ignoreMessage(QtWarningMsg, "AuthConfig: missing TOVALY_FIREBASE_PROJECT_ID (Firebase project id)");
        QTest::ignoreMessage(QtWarningMsg, "AuthConfig: missing TOVALY_FIREBASE_PROJECT_ID (Firebase project id)");
        QTest::ignoreMessage(QtWarningMsg, "AuthConfig: missing TOVALY_FIREBASE_PROJECT_ID (Firebase project id)");
        Outcome get;
        Outcome set;
        Outcome update;
        m_firestore->getDocument(QStringLiteral("users"), m_user.uid, m_user.idToken, get.onSuccess(),
                                 get.onError());
        m_firestore->setDocument(QStringLiteral("users"), m_user.uid, {}, m_user.idToken,
                                 set.onSuccess(), set.onError());
        m_firestore->updateDocument(QStringLiteral("users"), m_user.uid, {}, {QStringLiteral("a")},
                                    m_user.idToken, update.onSuccess(), update.onError());
        // Reported from the event loop, never inside the call.
        QCOMPARE(get.calls() + set.calls() + update.calls(), 0);
        // The three errors arrive on later turns of the event loop.
        QTRY_COMPARE(get.calls() + set.calls() + update.calls(), 3);
        const QString message =
            QStringLiteral("Firestore project id is not configured (TOVALY_FIREBASE_PROJECT_ID).");
        QCOMPARE(get.error, message);
        QCOMPARE(set.error, message);
        QCOMPARE(update.error, message);
        // Without a project id nothing reaches the network.
        QCOMPARE(m_service.requests(QStringLiteral("firestore")).size(), 0);
    }

private:
    // Started once in initTestCase and shared by every test; faults and the request log are
    // cleared in init.
    LocalService m_service;
    LocalService::Session m_user;
    LocalService::Session m_other;
    // Recreated in init and reset in cleanup, so each test gets a client with no pending requests.
    std::unique_ptr<FirestoreService> m_firestore;
};

// Runs the tests under a QCoreApplication, with no GUI.
QTEST_GUILESS_MAIN(TestFirestoreService)
#include "tst_firestoreservice.moc"
