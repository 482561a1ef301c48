// The loopback stand-in for the remote services TovalySoft talks to. Prints its base address as
// the first line on stdout, then serves until it is stopped.
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QTextStream>

#include <cstdio>
#include <memory>

#include "FaultInjector.h"
#include "SharedService.h"
#include "StandInService.h"
#include "app/ProcessLifetime.h"

namespace {

// Exit status of a shared service that finds its state folder held by another one.
constexpr int kStateInUse = 3;

// Fills options, port, faults and the shared flag from the command line and returns false with a
// message on the first bad value. Options stop parsing at the first error, in the order checked
// below.
bool parseOptions(const QCoreApplication &app, ServiceOptions *options, quint16 *port,
                  QList<QPair<QString, Fault>> *faults, bool *shared, QString *error)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Loopback stand-in for TovalySoft's remote services."));
    parser.addHelpOption();
    const QCommandLineOption portOpt(QStringLiteral("port"), QStringLiteral("Port on 127.0.0.1 (0: any free port)."),
                                     QStringLiteral("port"), QStringLiteral("0"));
    const QCommandLineOption stateOpt(QStringLiteral("state-dir"),
                                      QStringLiteral("Keep users, tokens, documents and reports in this folder."),
                                      QStringLiteral("dir"));
    const QCommandLineOption ffmpegOpt(QStringLiteral("ffmpeg"), QStringLiteral("ffmpeg program."),
                                       QStringLiteral("path"), QStringLiteral("ffmpeg"));
    const QCommandLineOption whisperOpt(QStringLiteral("whisper-cli"),
                                        QStringLiteral("whisper-cli compatible program for transcription."),
                                        QStringLiteral("path"));
    const QCommandLineOption modelOpt(QStringLiteral("whisper-model"), QStringLiteral("Model file for it."),
                                      QStringLiteral("path"));
    const QCommandLineOption projectOpt(QStringLiteral("firebase-project"),
                                        QStringLiteral("Project id the document routes accept."),
                                        QStringLiteral("id"), QStringLiteral("tovaly-local"));
    const QCommandLineOption keyOpt(QStringLiteral("api-key"),
                                    QStringLiteral("The only key the AI hosts accept (default: any)."),
                                    QStringLiteral("key"));
    const QCommandLineOption lifetimeOpt(QStringLiteral("token-lifetime"),
                                         QStringLiteral("ID token lifetime in seconds."),
                                         QStringLiteral("seconds"), QStringLiteral("3600"));
    const QCommandLineOption bodyOpt(QStringLiteral("max-body-bytes"),
                                     QStringLiteral("Largest accepted request body."), QStringLiteral("bytes"),
                                     QString::number(64 * 1024 * 1024));
    const QCommandLineOption transcriptOpt(QStringLiteral("max-transcript-chars"),
                                           QStringLiteral("Longest transcript the analysis accepts."),
                                           QStringLiteral("chars"), QStringLiteral("2000000"));
    const QCommandLineOption packageOpt(QStringLiteral("update-package"),
                                        QStringLiteral("Offer this file as the newest version."),
                                        QStringLiteral("file"));
    const QCommandLineOption versionOpt(QStringLiteral("update-version"),
                                        QStringLiteral("Version of the offered package."), QStringLiteral("version"));
    const QCommandLineOption forceOpt(QStringLiteral("update-force"), QStringLiteral("Mark the update mandatory."));
    const QCommandLineOption signOpt(QStringLiteral("update-signing-key"),
                                     QStringLiteral("Sign the offer with this Ed25519 seed (Base64, 32 bytes)."),
                                     QStringLiteral("seed"));
    const QCommandLineOption faultOpt(QStringLiteral("fault"),
                                      QStringLiteral("route:status=503,delay=100,body=..,drop,truncate,"
                                                     "ignore-range,range-start=N,redirect=URL,times=N (repeatable)."),
                                      QStringLiteral("fault"));
    const QCommandLineOption parentOpt(
        QStringLiteral("exit-with-parent"),
        QStringLiteral("End when the program that started this one ends, even when it was killed."));
    const QCommandLineOption quietOpt(QStringLiteral("quiet"), QStringLiteral("No request log on stderr."));
    const QCommandLineOption controlsOpt(
        QStringLiteral("test-controls"),
        QStringLiteral("Serve the test routes (/_control/..., /_echo): faults, sessions, the request log. "
                       "Only for test programs; never for a service a browser can reach."));
    const QCommandLineOption sharedOpt(
        QStringLiteral("shared"),
        QStringLiteral("Serve every program of this user: publish the address in the state folder and end "
                       "when no program listed in its clients/ folder is alive (exit 3 when another "
                       "service holds the folder)."));
    // Added separately from the list below; QCommandLineParser only needs every option registered
    // before process is called.
    parser.addOption(sharedOpt);
    parser.addOptions({portOpt, stateOpt, ffmpegOpt, whisperOpt, modelOpt, projectOpt, keyOpt, lifetimeOpt,
                       bodyOpt, transcriptOpt, packageOpt, versionOpt, forceOpt, signOpt, faultOpt, quietOpt, controlsOpt,
                       parentOpt});
    // process handles --help and unknown options itself and ends the program there, so only valid
    // option names reach the checks below.
    parser.process(app);

    bool ok = false;
    // A non-numeric or negative value fails toUInt, and anything above 65535 cannot be a TCP port;
    // 0 asks the system for a free one.
    const uint portValue = parser.value(portOpt).toUInt(&ok);
    if (!ok || portValue > 65535) {
        *error = QStringLiteral("--port must be 0-65535");
        return false;
    }
    *port = static_cast<quint16>(portValue);
    options->stateDir = parser.value(stateOpt);
    options->ffmpeg = parser.value(ffmpegOpt);
    options->whisperCli = parser.value(whisperOpt);
    options->whisperModel = parser.value(modelOpt);
    options->firebaseProject = parser.value(projectOpt);
    options->acceptedApiKey = parser.value(keyOpt);
    // ok is reused for each numeric conversion and tested right after it, so one failure cannot
    // mask another.
    options->tokenLifetimeSec = parser.value(lifetimeOpt).toInt(&ok);
    if (!ok || options->tokenLifetimeSec < 1) {
        *error = QStringLiteral("--token-lifetime must be a positive number of seconds");
        return false;
    }
    options->maxBodyBytes = parser.value(bodyOpt).toLongLong(&ok);
    if (!ok || options->maxBodyBytes < 1) {
        *error = QStringLiteral("--max-body-bytes must be positive");
        return false;
    }
    options->maxTranscriptChars = parser.value(transcriptOpt).toLongLong(&ok);
    if (!ok || options->maxTranscriptChars < 1) {
        *error = QStringLiteral("--max-transcript-chars must be positive");
        return false;
    }
    options->updatePackage = parser.value(packageOpt);
    options->updateVersion = parser.value(versionOpt);
    options->updateForce = parser.isSet(forceOpt);
    options->updateSigningKey = parser.value(signOpt);
    options->quiet = parser.isSet(quietOpt);
    // This takes effect during parsing, so it is already active even if a later option is
    // rejected.
    if (parser.isSet(parentOpt))
        ProcessLifetime::endWithOwnParent();
    options->testControls = parser.isSet(controlsOpt);
    *shared = parser.isSet(sharedOpt);
    // A shared service publishes its address in the state folder, so it cannot run without one.
    if (*shared && options->stateDir.isEmpty()) {
        *error = QStringLiteral("--shared needs --state-dir");
        return false;
    }
    // True when exactly one of the two is given; both or neither are accepted, and neither leaves
    // transcription unconfigured.
    if (!options->whisperCli.isEmpty() != !options->whisperModel.isEmpty()) {
        *error = QStringLiteral("--whisper-cli and --whisper-model go together");
        return false;
    }
    const QStringList faultOptions = parser.values(faultOpt);
    for (const QString &option : faultOptions) {
        const qsizetype colon = option.indexOf(QLatin1Char(':'));
        // Rejects both a missing colon (-1) and an empty route name (0). For example,
        // "download:status=503" splits into route "download" and settings "status=503".
        if (colon <= 0) {
            *error = QStringLiteral("--fault needs route:settings, got \"%1\"").arg(option);
            return false;
        }
        // FaultInjector fills error itself on failure, so the message is passed straight up.
        const std::optional<Fault> fault = FaultInjector::parseOption(option.mid(colon + 1), error);
        if (!fault)
            return false;
        faults->append({option.left(colon), *fault});
    }
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("tovaly-localservice"));

    ServiceOptions options;
    quint16 port = 0;
    QList<QPair<QString, Fault>> faults;
    QString error;
    bool shared = false;
    // Bad options exit with status 2, distinct from startup failures (1) and a state folder in use
    // (3).
    if (!parseOptions(app, &options, &port, &faults, &shared, &error)) {
        std::fprintf(stderr, "tovaly-localservice: %s\n", qPrintable(error));
        return 2;
    }
    StandInService service(options);
    // A state that did not become persistent means another service holds the folder; its warning
    // is printed and the program exits with kStateInUse.
    if (shared && !service.state().persistent()) {
        std::fprintf(stderr, "tovaly-localservice: %s\n", qPrintable(service.state().warning()));
        return kStateInUse;
    }
    // Faults are installed before listening, so the very first request already sees them.
    for (const auto &fault : std::as_const(faults))
        service.faults().set(fault.first, fault.second);
    if (!service.listen(port, &error)) {
        std::fprintf(stderr, "tovaly-localservice: %s\n", qPrintable(error));
        return 1;
    }
    // Whoever started us reads this line to learn the address.
    std::fprintf(stdout, "%s\n", qPrintable(service.baseUrl()));
    // The flush matters when stdout is a pipe: the starter waits for this line, which would
    // otherwise sit in the buffer.
    std::fflush(stdout);
    std::unique_ptr<SharedService> sharing;
    if (shared) {
        // The address is published only after listening succeeded, so it always points at a live
        // socket.
        sharing = std::make_unique<SharedService>(service.state().stateDir(), service.baseUrl());
        // Connected before publish so that once the clients folder shows no live program, the
        // event loop ends.
        QObject::connect(sharing.get(), &SharedService::unused, &app, &QCoreApplication::quit);
        if (!sharing->publish(&error)) {
            std::fprintf(stderr, "tovaly-localservice: %s\n", qPrintable(error));
            return 1;
        }
    }
    // sharing lives until main returns, so the shared state folder stays watched for the whole
    // event loop.
    return app.exec();
}
