// tovaly: the command-line program. The same services, settings file, credential store and log
// as the window, without any widget.
#include <QCoreApplication>
#include <QTranslator>

#include <cstdlib>
#include <memory>

#include "startup/CoreStartup.h"
#include "app/InterfaceCatalogue.h"
#include "app/RunLeftovers.h"
#include "app/TerminationSignals.h"
#include "cli/AccountRunner.h"
#include "cli/BatchRunner.h"
#include "cli/CaptionsRunner.h"
#include "cli/BrowserLauncher.h"
#include "cli/ClipsRunner.h"
#include "cli/ClusterRunner.h"
#include "cli/CliCommandParser.h"
#include "cli/CliSession.h"
#include "cli/ExportRunner.h"
#include "cli/ProbeRunner.h"
#include "cli/ProgressPrinter.h"
#include "cli/ReportRunner.h"
#include "cli/TranscribeRunner.h"
#include "cloud/LocalStandIn.h"
#include "diagnostics/AppLogger.h"
#include "diagnostics/CrashReporting.h"
#include "diagnostics/FileLogSink.h"

namespace {

// Qt's own messages (and the log's echo of the debug switch) would mix with the program's output
// on standard error; they go to the log file only.
void quietMessageHandler(QtMsgType type, const QMessageLogContext &, const QString &)
{
    if (type == QtFatalMsg)
        std::abort();
}

std::unique_ptr<CliRunner> makeRunner(const CliContext &context)
{
    const QString &name = context.command.name;
    if (name == QLatin1String("probe"))
        return std::make_unique<ProbeRunner>(context);
    if (name == QLatin1String("transcribe"))
        return std::make_unique<TranscribeRunner>(context);
    if (name == QLatin1String("clips"))
        return std::make_unique<ClipsRunner>(context);
    if (name == QLatin1String("export"))
        return std::make_unique<ExportRunner>(context);
    if (name == QLatin1String("captions"))
        return std::make_unique<CaptionsRunner>(context);
    if (name == QLatin1String("run"))
        return std::make_unique<BatchRunner>(context);
    if (name == QLatin1String("report"))
        return std::make_unique<ReportRunner>(context);
    if (name == QLatin1String("cluster"))
        return std::make_unique<ClusterRunner>(context);
    return std::make_unique<AccountRunner>(context);
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    CoreStartup::applyIdentity();
    qInstallMessageHandler(quietMessageHandler);

    // Crash reporting first, then the interface language, then the log session, then the secrets,
    // as the window starts.
    CoreStartup::initializeCrashReporting();
    QTranslator translator;
    const QString language = InterfaceCatalogue::startLanguage();
    if (language != QLatin1String("zh")
        && InterfaceCatalogue::load(translator, language, InterfaceCatalogue::defaultDirectories()))
        QCoreApplication::installTranslator(&translator);
    FileLogSink::setUiLanguageSource([language] { return language; });

    ProgressPrinter printer;
    CliContext context;
    context.command = CliCommandParser::parse(app.arguments().mid(1));
    context.printer = &printer;
    if (!context.command.error.isEmpty()) {
        printer.line(QStringLiteral("tovaly: ") + context.command.error);
        return int(CliExitCode::Usage);
    }
    if (context.command.name == QLatin1String("help")) {
        CliRunner::printOut(CliCommandParser::helpText() + QLatin1Char('\n'));
        return int(CliExitCode::Done);
    }
    if (context.command.name == QLatin1String("version")) {
        CliRunner::printOut(QStringLiteral("tovaly %1\n").arg(QCoreApplication::applicationVersion()));
        return int(CliExitCode::Done);
    }

    // With no endpoints configured, the stand-in installed beside the program is the default:
    // joined when the window (or another tovaly) already runs it, else started.
    // Neither joining results nor talking to the scheduler needs a service.
    const bool offline = QStringList{QStringLiteral("probe"), QStringLiteral("report"), QStringLiteral("cluster")}
                             .contains(context.command.name);
    if (!offline) {
        QString standInError;
        if (!LocalStandIn::startIfUnconfigured(&standInError)) {
            printer.line(QStringLiteral("tovaly: ") + standInError);
            return int(CliExitCode::Service);
        }
    }

    AppLogger::instance()->initializeSession();
    CoreStartup::loadSecrets();
    AppLogger::instance()->info(QStringLiteral("Cli"), QStringLiteral("tovaly %1").arg(context.command.name));
    // Commands that write files keep the journal the window keeps: a killed run's unchecked exports
    // and temporary folders go at the next start of either program.
    const bool writes = QStringList{QStringLiteral("transcribe"), QStringLiteral("clips"), QStringLiteral("export"),
                                    QStringLiteral("captions"), QStringLiteral("run")}
                            .contains(context.command.name);
    if (writes) {
        for (const QString &path : RunLeftovers::begin(RunLeftovers::defaultFolder()))
            AppLogger::instance()->info(QStringLiteral("Cli"), QStringLiteral("removed what an ended run left: %1").arg(path));
    }

    BrowserLauncher browser(&printer);
    CliSession session;
    context.session = &session;
    std::unique_ptr<CliRunner> runner = makeRunner(context);

    int exitCode = 0;
    QObject::connect(runner.get(), &CliRunner::finished, &app, [&](CliExitCode code, const QString &message) {
        exitCode = int(code);
        if (code != CliExitCode::Done && !message.isEmpty())
            printer.line(QStringLiteral("tovaly: ") + message.simplified());
        QCoreApplication::exit(exitCode);
    });
    auto *terminationSignals = new TerminationSignals(&app);
    QObject::connect(terminationSignals, &TerminationSignals::received, runner.get(), [&runner](int signalNumber) {
        // A second Ctrl-C while the first is handled ends the process at once.
        TerminationSignals::restoreDefault(signalNumber);
        runner->interrupt();
    });
    QMetaObject::invokeMethod(runner.get(), &CliRunner::start, Qt::QueuedConnection);
    app.exec();

    runner.reset();
    if (writes)
        RunLeftovers::end();
    CoreStartup::shutdownServices();
    return exitCode;
}
