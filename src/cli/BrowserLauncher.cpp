/*
 * Routes the application's http and https openings to a slot that prints the address and, where it
 * can, starts a browser directly as a program with the address as its argument, without a shell.
 */
#include "BrowserLauncher.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QProcess>
#include <QStandardPaths>

#include "cli/ProgressPrinter.h"
#include "diagnostics/AppLogger.h"

BrowserLauncher::BrowserLauncher(ProgressPrinter *printer, QObject *parent)
    : QObject(parent)
    , m_printer(printer)
{
    // Qt calls the handler by slot name, so openUrl must stay a slot with this signature; the
    // destructor unregisters both schemes so no call reaches a destroyed object.
    QDesktopServices::setUrlHandler(QStringLiteral("http"), this, "openUrl");
    QDesktopServices::setUrlHandler(QStringLiteral("https"), this, "openUrl");
}

BrowserLauncher::~BrowserLauncher()
{
    QDesktopServices::unsetUrlHandler(QStringLiteral("http"));
    QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
}

QStringList BrowserLauncher::browserCommand(const QUrl &url)
{
    const QString address = url.toString(QUrl::FullyEncoded);
    // BROWSER names a program (several may be listed with ':'); it gets the address as its one
    // argument, never through a shell.
    const QString named = qEnvironmentVariable("BROWSER").section(QLatin1Char(':'), 0, 0).trimmed();
    if (!named.isEmpty())
        return {named, address};
#if defined(Q_OS_MACOS)
    return {QStringLiteral("open"), address};
#elif defined(Q_OS_WIN)
    return {QStringLiteral("rundll32"), QStringLiteral("url.dll,FileProtocolHandler"), address};
#else
    // With neither display variable set there is nowhere to show a browser, so the printed address
    // is all that is given.
    if (qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY"))
        return {};
    const QString opener = QStandardPaths::findExecutable(QStringLiteral("xdg-open"));
    if (opener.isEmpty())
        return {};
    return {opener, address};
#endif
}

void BrowserLauncher::openUrl(const QUrl &url)
{
    // Printed before any start is tried, so the address is there even when no browser opens.
    m_printer->line(tr("请在浏览器中打开以下地址完成登录：\n%1")
                        .arg(url.toString(QUrl::FullyEncoded)));
    QStringList command = browserCommand(url);
    if (command.isEmpty())
        return;
    const QString program = command.takeFirst();
    // Detached so the browser outlives the command; a failure is only logged, since the printed
    // address still lets the user go on.
    if (!QProcess::startDetached(program, command))
        AppLogger::instance()->warn(QStringLiteral("Auth"), QStringLiteral("Could not start the browser %1").arg(program));
}
