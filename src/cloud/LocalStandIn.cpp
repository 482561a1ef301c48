#include "cloud/LocalStandIn.h"
#include "app/ProcessAlive.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QProcess>
#include <QThread>
#include <QTimer>
#include <QUrl>

#ifdef Q_OS_UNIX
#include <cerrno>
#include <csignal>
#endif

#include "cloud/EndpointDefaults.h"

namespace {

// Every variable that names where a service lives: one set means the user chose their services.
const char *const kEndpointVariables[] = {
    "TOVALY_API_BASE_URL",       "TOVALY_GOOGLE_AUTH_URL",          "TOVALY_FIRESTORE_URL",
    "TOVALY_FIREBASE_PROJECT_ID", "TOVALY_GOOGLE_OAUTH_CLIENT_ID",  "TOVALY_OPENAI_TRANSCRIPTIONS_URL",
    "TOVALY_DEEPSEEK_CHAT_URL"};

QString g_baseUrl;


// Removes this process's entry from the client list at a normal exit.
struct ClientEntry
{
    // Set only when registerClient wrote the entry for this very process.
    QString path;
    ~ClientEntry()
    {
        if (!path.isEmpty())
            QFile::remove(path);
    }
};
// A static object, so its destructor runs at normal exit; a crash or kill leaves the file behind.
ClientEntry g_clientEntry;

bool isLoopbackHost(const QString &host)
{
    // Only these exact spellings count as loopback; a published address with any other host is
    // rejected.
    return host == QLatin1String("127.0.0.1") || host == QLatin1String("localhost") || host == QLatin1String("::1");
}

// Blocks the caller in a nested event loop, ignoring user input, until the check finishes or
// timeoutMs passes; true only for a completed request answered with HTTP 200.
bool healthy(const QString &base, int timeoutMs)
{
    QNetworkAccessManager manager;
    // Direct connection, so a system proxy is not asked to reach a loopback address.
    manager.setProxy(QNetworkProxy::NoProxy);
    QNetworkRequest request(QUrl(base + QStringLiteral("/api/healthz")));
    request.setTransferTimeout(timeoutMs);
    QNetworkReply *reply = manager.get(request);
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    // A backstop beside the transfer timeout, so the loop ends even if finished never fires.
    QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
    loop.exec(QEventLoop::ExcludeUserInputEvents);
    const bool ok = reply->isFinished() && reply->error() == QNetworkReply::NoError
                    && reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() == 200;
    // Stops a request still running at the timeout before the reply is deleted, while its manager
    // still exists.
    reply->abort();
    delete reply;
    return ok;
}

} // namespace

bool LocalStandIn::endpointsConfigured()
{
    // Any non-blank variable counts, even one naming a single service.
    for (const char *name : kEndpointVariables) {
        if (!qEnvironmentVariable(name).trimmed().isEmpty())
            return true;
    }
    // Among the built-in defaults only these three are checked; they are C strings, so a non-zero
    // first character means non-empty.
    return *EndpointDefaults::apiBaseUrl || *EndpointDefaults::firebaseProjectId || *EndpointDefaults::googleClientId;
}

LocalStandIn::Layout LocalStandIn::layoutFor(const QString &applicationDir)
{
    // Example: applicationDir /usr/bin gives the kit /usr/lib/tovalysoft.
    const QString kit = QDir::cleanPath(applicationDir + QStringLiteral("/../lib/tovalysoft"));
    const auto pick = [](const char *variable, const QString &fallback) {
        const QString value = qEnvironmentVariable(variable).trimmed();
        return value.isEmpty() ? fallback : value;
    };
    Layout layout;
    layout.program = pick("TOVALY_STANDIN_PROGRAM", kit + QStringLiteral("/tools/tovaly-localservice"));
    layout.whisperCli = pick("TOVALY_STANDIN_WHISPER_CLI", kit + QStringLiteral("/tools/whisper-cli"));
    layout.whisperModel =
        pick("TOVALY_STANDIN_WHISPER_MODEL", kit + QStringLiteral("/models/tovaly-whisper-base.model"));
    // A relative XDG_STATE_HOME is ignored, as the XDG base directory rules require, falling back
    // to ~/.local/state.
    QString stateHome = qEnvironmentVariable("XDG_STATE_HOME");
    if (stateHome.isEmpty() || !QDir::isAbsolutePath(stateHome))
        stateHome = QDir::homePath() + QStringLiteral("/.local/state");
    layout.stateDir = stateHome + QStringLiteral("/TovalySoft/localservice");
    return layout;
}

QList<QPair<QByteArray, QByteArray>> LocalStandIn::endpointVariables(const QString &base)
{
    const QByteArray b = base.toUtf8();
    const QByteArray hostPort = QUrl(base).authority().toUtf8();
    return {{"TOVALY_API_BASE_URL", b + "/api"},
            {"TOVALY_GOOGLE_AUTH_URL", b + "/o/oauth2/v2/auth"},
            {"TOVALY_FIRESTORE_URL", b},
            {"TOVALY_FIREBASE_PROJECT_ID", "tovaly-local"},
            {"TOVALY_GOOGLE_OAUTH_CLIENT_ID", "tovaly-local-client"},
            {"TOVALY_OPENAI_TRANSCRIPTIONS_URL", b + "/v1/audio/transcriptions"},
            {"TOVALY_DEEPSEEK_CHAT_URL", b + "/chat/completions"},
            {"TOVALY_SENTRY_DSN", "http://standin@" + hostPort + "/1"}};
}

bool LocalStandIn::isActive()
{
    return !g_baseUrl.isEmpty();
}

QString LocalStandIn::baseUrl()
{
    return g_baseUrl;
}

QString LocalStandIn::runningService(const QString &stateDir, int timeoutMs)
{
    QFile file(QDir(stateDir).filePath(QStringLiteral("service.address")));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QList<QByteArray> lines = file.readAll().split('\n');
    // A file without at least the address line and the pid line is treated as no service.
    if (lines.size() < 2)
        return {};
    const QString base = QString::fromUtf8(lines.at(0)).trimmed();
    const QUrl url(base);
    // Only a plain-http loopback address whose recorded process is still alive is tried; the
    // health request then confirms it answers.
    if (!url.isValid() || url.scheme() != QLatin1String("http") || !isLoopbackHost(url.host())
        || !processAlive(lines.at(1).trimmed().toLongLong()))
        return {};
    return healthy(base, timeoutMs) ? base : QString();
}

void LocalStandIn::registerClient(const QString &stateDir, qint64 pid)
{
    const QString clients = QDir(stateDir).filePath(QStringLiteral("clients"));
    QDir().mkpath(clients);
    QFile file(QDir(clients).filePath(QString::number(pid)));
    // The file's existence is the registration and its name is the pid; cleanup at exit is armed
    // only for this process's own entry.
    if (file.open(QIODevice::WriteOnly) && pid == QCoreApplication::applicationPid())
        g_clientEntry.path = file.fileName();
}

QString LocalStandIn::join(const Layout &layout, int timeoutMs, QString *error)
{
    // Listed first: a service that is about to end for want of users looks once more and stays.
    registerClient(layout.stateDir, QCoreApplication::applicationPid());
    // All waiting and every start attempt share this one deadline, 20000 ms when called from
    // startIfUnconfigured.
    const QDeadlineTimer deadline(timeoutMs);
    qint64 startedPid = 0;
    constexpr int kMaxStarts = 10;
    int starts = 0;
    while (!deadline.hasExpired()) {
        if (const QString base = runningService(layout.stateDir); !base.isEmpty())
            return base;
        // Started by us and gone: another one holds the folder (it publishes soon) or it failed.
        // A program that cannot run at all is not started over and over.
        if (!processAlive(startedPid)) {
            // The 11th time the started process is found gone, the call gives up instead of
            // launching it again.
            if (++starts > kMaxStarts) {
                *error = QStringLiteral("the local stand-in service %1 ends at start; see %2")
                             .arg(layout.program, QDir(layout.stateDir).filePath(QStringLiteral("service.log")));
                return {};
            }
            // Port 0 lets the service pick a free port, which it then publishes in service.address
            // for runningService to read.
            QStringList arguments = {QStringLiteral("--shared"), QStringLiteral("--port"), QStringLiteral("0"),
                                     QStringLiteral("--state-dir"), layout.stateDir};
            // Speech options are passed only when the whisper program is executable and the model
            // file exists.
            if (QFileInfo(layout.whisperCli).isExecutable() && QFileInfo::exists(layout.whisperModel))
                arguments << QStringLiteral("--whisper-cli") << layout.whisperCli << QStringLiteral("--whisper-model")
                          << layout.whisperModel;
            // Deliberately not tied to this program: it serves the others too and ends by itself
            // once none of them is alive (a killed one included).
            QProcess process;
            process.setProgram(layout.program);
            process.setArguments(arguments);
            process.setStandardInputFile(QProcess::nullDevice());
            process.setStandardOutputFile(QProcess::nullDevice());
            // Error output is appended to service.log in the state folder, the file the error
            // messages point to.
            process.setStandardErrorFile(QDir(layout.stateDir).filePath(QStringLiteral("service.log")),
                                         QIODevice::Append);
            // startDetached keeps the service running after process goes out of scope and after
            // this program exits.
            if (!process.startDetached(&startedPid)) {
                *error = QStringLiteral("cannot start the local stand-in service %1").arg(layout.program);
                return {};
            }
        }
        // Polls every 100 ms during the first start and every 400 ms once it has had to start
        // again.
        QThread::msleep(starts > 1 ? 400 : 100);
    }
    *error = QStringLiteral("the local stand-in service did not come up in time; see %1")
                 .arg(QDir(layout.stateDir).filePath(QStringLiteral("service.log")));
    return {};
}

bool LocalStandIn::startIfUnconfigured(QString *error)
{
    // true here means nothing to do, not that a service was started.
    if (qEnvironmentVariable("TOVALY_USE_STANDIN").trimmed() == QLatin1String("0") || endpointsConfigured())
        return true;
    const Layout layout = layoutFor(QCoreApplication::applicationDirPath());
    if (!QFileInfo(layout.program).isExecutable())
        return true;
    // Created before join so the address file, the client list and the log have a folder.
    QDir().mkpath(layout.stateDir);
    const QString base = join(layout, 20000, error);
    if (base.isEmpty())
        return false;
    for (const auto &[name, value] : endpointVariables(base))
        qputenv(name.constData(), value);
    g_baseUrl = base;
    return true;
}
