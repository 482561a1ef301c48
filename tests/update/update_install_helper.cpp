// A stand-in for the installed application in the update round trip: copied into a temporary
// install directory as the real program's name, it checks the service named by
// TOVALY_API_BASE_URL, downloads and installs the offered update, and quits the way the
// application does. Prints the staging root, then "applied" or the failure; exits 0 on success.
#include <cstdio>

#include <QCoreApplication>
#include <QStandardPaths>
#include <QTimer>

#include "update/UpdateCheckService.h"

namespace {

void say(const QString &line)
{
    std::fputs(qPrintable(line + QLatin1Char('\n')), stdout);
    std::fflush(stdout);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("TovalySoftUpdateTest"));
    QCoreApplication::setApplicationName(QStringLiteral("TovalySoft"));
    QCoreApplication::setApplicationVersion(QStringLiteral("1.0.0"));

    UpdateCheckService service;
    // The key the offer must be signed with, handed over by the test that made it.
    const QByteArray publicKey = qgetenv("TOVALY_TEST_UPDATE_PUBLIC_KEY");
    if (!publicKey.isEmpty())
        service.setUpdatePublicKey(QByteArray::fromBase64(publicKey));
    int status = 0;
    const auto fail = [&status](const QString &why) {
        say(QStringLiteral("failed: ") + why);
        status = 1;
        QCoreApplication::quit();
    };
    QObject::connect(&service, &UpdateCheckService::checkFinished, &app,
                     [&service, &fail](bool hasUpdate, const AppUpdateInfo &info, bool) {
                         if (!hasUpdate) {
                             fail(QStringLiteral("no update offered"));
                             return;
                         }
                         say(QStringLiteral("staging ") + UpdateCheckService::stagingRoot(info.latestVersion));
                         service.startDownload(info);
                     });
    QObject::connect(&service, &UpdateCheckService::checkFailed, &app,
                     [&fail](const QString &message, bool) { fail(message); });
    QObject::connect(&service, &UpdateCheckService::downloadFailed, &app, fail);
    QObject::connect(&service, &UpdateCheckService::applyFailed, &app, fail);
    QObject::connect(&service, &UpdateCheckService::applyStarted, &app,
                     [] { say(QStringLiteral("applied")); });
    QTimer::singleShot(60000, &app, [&fail] { fail(QStringLiteral("timed out")); });
    QTimer::singleShot(0, &app, [&service] { service.checkForUpdate(true); });
    const int code = QCoreApplication::exec();
    return status != 0 ? status : code;
}
