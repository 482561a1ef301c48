/*
 * Runs the loopback service as a child process and talks to it over HTTP. start launches it on
 * port 0 and reads the address it prints on its first stdout line into m_baseUrl, which every URL
 * helper and exportEnvironment build on, so start must succeed before any request. request makes
 * one blocking HTTP call, and control marks a call for the service's test routes. setFault,
 * clearFaults, createSession, requests and clearRequests are thin wrappers over control.
 */
#include "LocalService.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QEventLoop>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>

#include "TestPaths.h"

#include "app/ProcessLifetime.h"

namespace tovaly::test {

LocalService::LocalService() = default;

LocalService::~LocalService()
{
    stop();
}

QString LocalService::programPath()
{
    return QStringLiteral(TOVALY_BINARY_DIR "/standins/localservice/tovaly-localservice");
}

bool LocalService::start(const QStringList &arguments)
{
    // Stopping first lets start be called again to restart the service with other arguments.
    stop();
    m_process = std::make_unique<QProcess>();
    ProcessLifetime::endWithParent(m_process.get());
    // The service's request log goes to the test output only when asked for.
    const bool verbose = qEnvironmentVariableIsSet("TOVALY_STANDIN_VERBOSE");
    // In verbose mode stderr goes straight to the test output, so the error message below carries
    // no stderr text; stdout stays readable either way.
    m_process->setProcessChannelMode(verbose ? QProcess::ForwardedErrorChannel
                                             : QProcess::SeparateChannels);
    // Tests drive faults, sessions and the request log through the control routes.
    QStringList args{QStringLiteral("--port"), QStringLiteral("0"), QStringLiteral("--test-controls")};
    if (!verbose)
        args << QStringLiteral("--quiet");
    m_process->start(programPath(), args + arguments);
    if (!m_process->waitForStarted(10000)) {
        m_error = QStringLiteral("cannot start %1: %2").arg(programPath(), m_process->errorString());
        return false;
    }
    const QDeadlineTimer deadline(15000);
    // Polls every 200 ms for up to 15 s and gives up early if the process exits.
    while (!m_process->canReadLine() && !deadline.hasExpired()
           && m_process->state() == QProcess::Running)
        m_process->waitForReadyRead(200);
    const QString line = QString::fromUtf8(m_process->readLine()).trimmed();
    if (!line.startsWith(QLatin1String("http://127.0.0.1:"))) {
        m_error = QStringLiteral("the service did not print its address: %1 %2")
                      .arg(line, QString::fromUtf8(m_process->readAllStandardError()));
        stop();
        return false;
    }
    m_baseUrl = line;
    return true;
}

void LocalService::stop()
{
    if (!m_process)
        return;
    if (m_process->state() != QProcess::NotRunning) {
        // terminate gets 5 s to end the process; kill then gets another 5 s.
        m_process->terminate();
        if (!m_process->waitForFinished(5000)) {
            m_process->kill();
            m_process->waitForFinished(5000);
        }
    }
    m_process.reset();
}

bool LocalService::isRunning() const
{
    return m_process && m_process->state() == QProcess::Running;
}

void LocalService::exportEnvironment() const
{
    // The values go into this process's environment, so only code that reads them after this call
    // sees the service. For example, TOVALY_API_BASE_URL becomes the base URL plus "/api".
    qputenv("TOVALY_API_BASE_URL", apiBaseUrl().toUtf8());
    qputenv("TOVALY_GOOGLE_AUTH_URL", (m_baseUrl + QStringLiteral("/o/oauth2/v2/auth")).toUtf8());
    qputenv("TOVALY_FIRESTORE_URL", m_baseUrl.toUtf8());
    qputenv("TOVALY_FIREBASE_PROJECT_ID", "tovaly-local");
    qputenv("TOVALY_GOOGLE_OAUTH_CLIENT_ID", "tovaly-local-client");
    qputenv("TOVALY_OPENAI_TRANSCRIPTIONS_URL",
            (m_baseUrl + QStringLiteral("/v1/audio/transcriptions")).toUtf8());
    qputenv("TOVALY_DEEPSEEK_CHAT_URL", (m_baseUrl + QStringLiteral("/chat/completions")).toUtf8());
}

QJsonObject LocalService::Reply::json() const
{
    // A body that is empty or is not a JSON object gives an empty object.
    return QJsonDocument::fromJson(body).object();
}

QByteArray LocalService::Reply::header(const QByteArray &name) const
{
    // The search is linear and case-insensitive, and the first match wins; an absent header gives
    // an empty array.
    for (const auto &h : headers) {
        if (h.first.compare(name, Qt::CaseInsensitive) == 0)
            return h.second;
    }
    return {};
}

LocalService::Reply LocalService::request(const QByteArray &method, const QString &path,
                                          const QByteArray &body,
                                          const QMap<QByteArray, QByteArray> &headers) const
{
    // Each call has its own manager and event loop, so the reply is fully read before the function
    // returns.
    QNetworkAccessManager manager;
    QNetworkRequest request(url(path));
    request.setTransferTimeout(20000);
    // Tests look at redirects themselves (the consent page's Location).
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    for (auto it = headers.cbegin(); it != headers.cend(); ++it)
        request.setRawHeader(it.key(), it.value());
    // The Content-Type check is by exact key; JSON is the default for any body sent without one.
    if (!body.isEmpty() && !headers.contains("Content-Type"))
        request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
    QNetworkReply *reply = manager.sendCustomRequest(request, method, body);
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    // Skips the loop when the reply has already finished, since its finished signal would not come
    // again.
    if (!reply->isFinished())
        loop.exec();
    Reply result;
    // A transport failure leaves no status attribute, so status reads 0.
    result.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    result.body = reply->readAll();
    result.headers = reply->rawHeaderPairs();
    delete reply;
    return result;
}

LocalService::Reply LocalService::control(const QByteArray &method, const QString &path,
                                          const QJsonObject &body) const
{
    // An empty object sends no body, and so no Content-Type either.
    const QByteArray bytes = body.isEmpty() ? QByteArray()
                                            : QJsonDocument(body).toJson(QJsonDocument::Compact);
    return request(method, path, bytes, {{"X-Standin-Control", "1"}});
}

bool LocalService::setFault(const QString &route, const QJsonObject &fault) const
{
    QJsonObject body = fault;
    // The route key overrides any route already in the fault object.
    body.insert(QStringLiteral("route"), route);
    return control("POST", QStringLiteral("/_control/faults"), body).status == 200;
}

bool LocalService::clearFaults() const
{
    return control("DELETE", QStringLiteral("/_control/faults")).status == 200;
}

LocalService::Session LocalService::createSession(const QString &email) const
{
    const QJsonObject o =
        control("POST", QStringLiteral("/_control/session"), {{QStringLiteral("email"), email}}).json();
    // Keys missing from the reply come back as empty strings, so a failed call shows up as an
    // empty uid.
    return {o.value(QStringLiteral("uid")).toString(), o.value(QStringLiteral("email")).toString(),
            o.value(QStringLiteral("idToken")).toString(),
            o.value(QStringLiteral("refreshToken")).toString()};
}

QJsonArray LocalService::requests(const QString &route) const
{
    QString path = QStringLiteral("/_control/requests");
    if (!route.isEmpty())
        path += QStringLiteral("?route=") + QString::fromLatin1(QUrl::toPercentEncoding(route));
    return control("GET", path).json().value(QStringLiteral("requests")).toArray();
}

void LocalService::clearRequests() const
{
    // The reply is ignored, so the caller cannot tell whether the log was cleared.
    control("DELETE", QStringLiteral("/_control/requests"));
}

} // namespace tovaly::test
