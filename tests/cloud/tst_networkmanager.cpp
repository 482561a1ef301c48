/*
 * Exercises the shared NetworkManager against the loopback service's echo route, which answers
 * with the method, path, headers and body it received. NetworkManager::instance() is one object
 * for all tests, so cleanup restores the default time-out and clears service faults after each
 * test, and timeoutPerCall first checks that the default is back. finishAndRead waits for a reply
 * and parses its body. Tests own their replies through unique_ptr or delete them explicitly.
 * Delays, drops, status codes and redirects set as service faults drive the error paths.
 */
#include <QtTest>

#include "LocalService.h"
#include "cloud/NetworkManager.h"

using tovaly::test::LocalService;

// The shared HTTP helper against the loopback service: headers, time-outs, multipart lifetime
// and a session reset while a request is in flight.
class tst_NetworkManager final : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();
    void timeoutPerCall_data();
    void timeoutPerCall();
    void postSendsCompactJson();
    void headerOverridesContentType_data();
    void headerOverridesContentType();
    void transferTimeoutAbortsIdleRequest_data();
    void transferTimeoutAbortsIdleRequest();
    void multipartLivesAsLongAsReply();
    void resetSessionKeepsRequestsInFlight();
    void closedConnectionAndEmptyBody();
    void redirectsOfCredentialedRequestsStayInOrigin_data();
    void redirectsOfCredentialedRequestsStayInOrigin();

private:
    // Static and takes no ownership; callers keep and delete the reply.
    static QJsonObject finishAndRead(QNetworkReply *reply);
    LocalService m_service;
};

void tst_NetworkManager::initTestCase()
{
    QVERIFY2(m_service.start(), qPrintable(m_service.errorString()));
}

void tst_NetworkManager::cleanup()
{
    // Put back even after a failed test, because the next test's timeoutPerCall row expects
    // kDefaultTimeoutMs.
    NetworkManager::instance()->setDefaultTimeout(NetworkManager::kDefaultTimeoutMs);
    QVERIFY(m_service.clearFaults());
}

QJsonObject tst_NetworkManager::finishAndRead(QNetworkReply *reply)
{
    // The spy exists before the isFinished check, so a finish in between is still caught. A reply
    // that has already finished is not awaited, since it will not emit again.
    QSignalSpy finished(reply, &QNetworkReply::finished);
    if (!reply->isFinished())
        finished.wait(20000);
    // An empty or non-JSON body, such as a dropped connection, gives an empty object.
    const QJsonObject object = QJsonDocument::fromJson(reply->readAll()).object();
    return object;
}

void tst_NetworkManager::timeoutPerCall_data()
{
    // -1 in defaultMs means leave the default unchanged. Rows: -1 per call gives the 30000
    // default, or 4500 after a change; -7 also falls back to the default; 180000 stays as it is; 0
    // stays 0, which for Qt's transferTimeout means no time-out.
    QTest::addColumn<int>("defaultMs");
    QTest::addColumn<int>("perCall");
    QTest::addColumn<int>("expected");
    QTest::newRow("default 30 s") << -1 << -1 << 30000;
    QTest::newRow("changed default") << 4500 << -1 << 4500;
    QTest::newRow("any negative") << -1 << -7 << 30000;
    QTest::newRow("positive unchanged") << 4500 << 180000 << 180000;
    QTest::newRow("zero means none") << 4500 << 0 << 0;
}

void tst_NetworkManager::timeoutPerCall()
{
    QFETCH(int, defaultMs);
    QFETCH(int, perCall);
    QFETCH(int, expected);
    NetworkManager *nm = NetworkManager::instance();
    // Confirms that the previous test's cleanup restored the singleton.
    QCOMPARE(nm->defaultTimeout(), NetworkManager::kDefaultTimeoutMs);
    if (defaultMs >= 0)
        nm->setDefaultTimeout(defaultMs);
    QCOMPARE(nm->effectiveTimeout(perCall), expected);
    // Both GET and POST must put the same effective value on their QNetworkRequest.
    std::unique_ptr<QNetworkReply> get(nm->get(m_service.url(QStringLiteral("/_echo")), {}, perCall));
    std::unique_ptr<QNetworkReply> post(nm->post(m_service.url(QStringLiteral("/_echo")), {}, {}, perCall));
    QCOMPARE(get->request().transferTimeout(), expected);
    QCOMPARE(post->request().transferTimeout(), expected);
    // Both replies are awaited before unique_ptr deletes them.
    finishAndRead(get.get());
    finishAndRead(post.get());
}

void tst_NetworkManager::postSendsCompactJson()
{
    // Serialized compactly, with no space between tokens; only the space inside the string "x y"
    // survives.
    const QJsonObject body{{QStringLiteral("a"), 1}, {QStringLiteral("b"), QStringLiteral("x y")}};
    std::unique_ptr<QNetworkReply> reply(NetworkManager::instance()->post(
        m_service.url(QStringLiteral("/_echo")), body,
        {{QStringLiteral("Authorization"), QStringLiteral("Bearer t0k")},
         {QStringLiteral("Connection"), QStringLiteral("close")}}));
    const QJsonObject echo = finishAndRead(reply.get());
    QCOMPARE(reply->error(), QNetworkReply::NoError);
    QCOMPARE(echo.value(QStringLiteral("method")).toString(), QStringLiteral("POST"));
    QCOMPARE(echo.value(QStringLiteral("body")).toString(), QStringLiteral(R"({"a":1,"b":"x y"})"));
    const QJsonObject headers = echo.value(QStringLiteral("headers")).toObject();
    // The echo reports header names in lower case. JSON is labelled application/json when the
    // caller gives no Content-Type.
    QCOMPARE(headers.value(QStringLiteral("content-type")).toString(), QStringLiteral("application/json"));
    QCOMPARE(headers.value(QStringLiteral("authorization")).toString(), QStringLiteral("Bearer t0k"));
    QCOMPARE(headers.value(QStringLiteral("connection")).toString(), QStringLiteral("close"));
}

void tst_NetworkManager::headerOverridesContentType_data()
{
    QTest::addColumn<QString>("name");
    // Both spellings must replace the default, so the caller's header name is matched without
    // regard to case.
    QTest::newRow("canonical") << QStringLiteral("Content-Type");
    QTest::newRow("lower case") << QStringLiteral("content-type");
}

void tst_NetworkManager::headerOverridesContentType()
{
    QFETCH(QString, name);
    std::unique_ptr<QNetworkReply> reply(NetworkManager::instance()->post(
        m_service.url(QStringLiteral("/_echo")), {{QStringLiteral("k"), true}},
        {{name, QStringLiteral("text/plain; charset=utf-8")}}));
    const QJsonObject echo = finishAndRead(reply.get());
    QCOMPARE(echo.value(QStringLiteral("headers")).toObject().value(QStringLiteral("content-type")).toString(),
             QStringLiteral("text/plain; charset=utf-8"));
}

void tst_NetworkManager::transferTimeoutAbortsIdleRequest_data()
{
    QTest::addColumn<bool>("viaDefault");
    QTest::newRow("per call") << false;
    QTest::newRow("default") << true;
}

void tst_NetworkManager::transferTimeoutAbortsIdleRequest()
{
    QFETCH(bool, viaDefault);
    // The 5000 ms answer delay is far longer than the 300 ms time-out used by both rows.
    QVERIFY(m_service.setFault(QStringLiteral("echo"), {{QStringLiteral("delayMs"), 5000}}));
    NetworkManager *nm = NetworkManager::instance();
    if (viaDefault)
        nm->setDefaultTimeout(300);
    QElapsedTimer clock;
    clock.start();
    std::unique_ptr<QNetworkReply> reply(
        nm->get(m_service.url(QStringLiteral("/_echo")), {}, viaDefault ? -1 : 300));
    finishAndRead(reply.get());
    // Qt reports its transfer time-out as a cancelled operation.
    QCOMPARE(reply->error(), QNetworkReply::OperationCanceledError);
    // Under 4000 ms, well short of the 5000 ms delay, so the time-out ended the request, not the
    // answer.
    QVERIFY2(clock.elapsed() < 4000, qPrintable(QString::number(clock.elapsed())));
}

void tst_NetworkManager::multipartLivesAsLongAsReply()
{
    // A null multipart is refused with a null reply, and nothing is sent.
    QVERIFY(NetworkManager::instance()->postMultipart(m_service.url(QStringLiteral("/_echo")), nullptr) == nullptr);

    auto *multiPart = new QHttpMultiPart(QHttpMultiPart::FormDataType);
    QHttpPart part;
    part.setHeader(QNetworkRequest::ContentDispositionHeader, QStringLiteral("form-data; name=\"model\""));
    part.setBody("whisper-1");
    multiPart->append(part);
    QPointer<QHttpMultiPart> watched(multiPart);
    QNetworkReply *reply = NetworkManager::instance()->postMultipart(
        m_service.url(QStringLiteral("/_echo")), multiPart, {{QStringLiteral("Authorization"), QStringLiteral("Bearer k")}},
        300000);
    QVERIFY(reply);
    // The multipart is reparented to the reply, so it lives exactly as long as the reply.
    QCOMPARE(multiPart->parent(), reply);
    // A per-call value of 300000 ms replaces the default.
    QCOMPARE(reply->request().transferTimeout(), 300000);
    const QJsonObject echo = finishAndRead(reply);
    QCOMPARE(reply->error(), QNetworkReply::NoError);
    QVERIFY(echo.value(QStringLiteral("headers")).toObject().value(QStringLiteral("content-type")).toString()
                .startsWith(QLatin1String("multipart/form-data; boundary=")));
    QVERIFY(echo.value(QStringLiteral("body")).toString().contains(QLatin1String("whisper-1")));
    // Still alive after the reply has finished, since only the reply's deletion frees it.
    QVERIFY(watched);
    reply->deleteLater();
    // QTRY because deleteLater runs on a later turn of the event loop.
    QTRY_VERIFY(!watched);
}

void tst_NetworkManager::resetSessionKeepsRequestsInFlight()
{
    // times 1 delays only the first request, so the fresh request after the reset answers at once.
    QVERIFY(m_service.setFault(QStringLiteral("echo"), {{QStringLiteral("delayMs"), 700}, {QStringLiteral("times"), 1}}));
    NetworkManager *nm = NetworkManager::instance();
    // QPointer turns null when the manager is deleted, which the checks below rely on.
    QPointer<QNetworkAccessManager> oldManager = nm->accessManager();
    QPointer<QNetworkReply> inFlight = nm->get(m_service.url(QStringLiteral("/_echo/slow")));
    QSignalSpy finished(inFlight.data(), &QNetworkReply::finished);

    nm->resetSession();
    QVERIFY(nm->accessManager() != oldManager);
    // The old manager is kept as retired rather than deleted, because a reply still depends on it.
    QCOMPARE(nm->retiredManagerCount(), 1);
    QPointer<QNetworkReply> fresh = nm->get(m_service.url(QStringLiteral("/_echo/fresh")));
    // Requests made after the reset go through the new manager.
    QCOMPARE(fresh->manager(), nm->accessManager());

    // The old request still ends normally: it is neither destroyed nor aborted by the reset.
    QVERIFY(finished.wait(10000));
    QVERIFY(inFlight);
    QCOMPARE(inFlight->error(), QNetworkReply::NoError);
    QCOMPARE(QJsonDocument::fromJson(inFlight->readAll()).object().value(QStringLiteral("path")).toString(),
             QStringLiteral("/_echo/slow"));
    QVERIFY(oldManager);
    // Deleting the last reply of the retired manager lets it go.
    delete inFlight.data();
    // Its manager goes once its last reply is gone.
    QTRY_VERIFY(!oldManager);
    QCOMPARE(nm->retiredManagerCount(), 0);
    finishAndRead(fresh);
    QCOMPARE(fresh->error(), QNetworkReply::NoError);
    delete fresh.data();

    // A reset with nothing in flight retires the manager at once.
    QPointer<QNetworkAccessManager> idle = nm->accessManager();
    // With no reply outstanding, the reset deletes the old manager without keeping it as retired.
    nm->resetSession();
    QTRY_VERIFY(!idle);
    QCOMPARE(nm->retiredManagerCount(), 0);
}

void tst_NetworkManager::closedConnectionAndEmptyBody()
{
    QVERIFY(m_service.setFault(QStringLiteral("echo"), {{QStringLiteral("drop"), true}}));
    std::unique_ptr<QNetworkReply> dropped(
        NetworkManager::instance()->post(m_service.url(QStringLiteral("/_echo")), {}, {}, 5000));
    // The body is empty and the error is RemoteHostClosedError.
    QVERIFY(finishAndRead(dropped.get()).isEmpty());
    QCOMPARE(dropped->error(), QNetworkReply::RemoteHostClosedError);

    QVERIFY(m_service.setFault(QStringLiteral("echo"), {{QStringLiteral("status"), 502},
                                                         {QStringLiteral("body"), QString()}}));
    // Uses the default time-out, with a 502 and an empty body.
    std::unique_ptr<QNetworkReply> failed(NetworkManager::instance()->get(m_service.url(QStringLiteral("/_echo"))));
    finishAndRead(failed.get());
    // The status attribute keeps 502 even though the reply is an error and its body is empty.
    QCOMPARE(failed->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 502);
    QVERIFY(failed->error() != QNetworkReply::NoError);
}

void tst_NetworkManager::redirectsOfCredentialedRequestsStayInOrigin_data()
{
    QTest::addColumn<QByteArray>("method");
    QTest::addColumn<bool>("authorization");
    QTest::addColumn<bool>("otherOrigin");
    QTest::addColumn<bool>("followed");
    // POST does not follow a redirect to another origin even without Authorization. GET follows
    // one to another origin only when it has no Authorization header. Within the origin, a
    // credentialed GET follows.
    QTest::newRow("POST to another origin") << QByteArray("POST") << false << true << false;
    QTest::newRow("GET with Authorization to another origin") << QByteArray("GET") << true << true << false;
    QTest::newRow("GET with Authorization within its origin") << QByteArray("GET") << true << false << true;
    QTest::newRow("plain GET to another origin") << QByteArray("GET") << false << true << true;
}

void tst_NetworkManager::redirectsOfCredentialedRequestsStayInOrigin()
{
    QFETCH(QByteArray, method);
    QFETCH(bool, authorization);
    QFETCH(bool, otherOrigin);
    QFETCH(bool, followed);
    // The same service under another host name is another origin.
    QUrl target = m_service.url(QStringLiteral("/_echo/moved"));
    if (otherOrigin)
        target.setHost(QStringLiteral("localhost"));
    // A single 307, so the followed request gets the echo's normal answer from /_echo/moved.
    QVERIFY(m_service.setFault(QStringLiteral("echo"), {{QStringLiteral("status"), 307},
                                                        {QStringLiteral("location"), target.toString()},
                                                        {QStringLiteral("times"), 1}}));
    // Cleared so the count below sees only this row's requests.
    m_service.clearRequests();
    QMap<QString, QString> headers;
    if (authorization)
        headers.insert(QStringLiteral("Authorization"), QStringLiteral("Bearer secret-token"));
    const QUrl url = m_service.url(QStringLiteral("/_echo"));
    NetworkManager *nm = NetworkManager::instance();
    std::unique_ptr<QNetworkReply> reply(method == "POST"
                                             ? nm->post(url, {{QStringLiteral("k"), 1}}, headers)
                                             : nm->get(url, headers));
    const QJsonObject echo = finishAndRead(reply.get());
    // What reached the redirect target (the service may log a retried request twice).
    int moved = 0;
    for (const QJsonValue &request : m_service.requests(QStringLiteral("echo")))
        moved += request.toObject().value(QStringLiteral("path")).toString() == QLatin1String("/_echo/moved");
    if (followed) {
        QCOMPARE(reply->error(), QNetworkReply::NoError);
        QCOMPARE(echo.value(QStringLiteral("path")).toString(), QStringLiteral("/_echo/moved"));
        // At least one, since a retry can show up as a second entry.
        QVERIFY(moved >= 1);
    } else {
        QVERIFY2(reply->error() != QNetworkReply::NoError, qPrintable(reply->errorString()));
        // Zero proves the redirect was never sent, rather than sent and then rejected.
        QCOMPARE(moved, 0);
    }
}

// Runs the tests under a QCoreApplication, with no GUI.
QTEST_GUILESS_MAIN(tst_NetworkManager)
#include "tst_networkmanager.moc"
