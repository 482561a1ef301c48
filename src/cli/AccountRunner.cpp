/*
 * Runs the account commands: login signs in through the session and prints the user, while every
 * other name first restores the saved session. After the restore, logout signs out, and any other
 * name prints the user or fails with the service exit code when nobody is signed in.
 */
#include "AccountRunner.h"

#include <QJsonDocument>
#include <QJsonObject>

#include "cli/CliSession.h"
#include "cloud/AuthService.h"

void AccountRunner::printUser()
{
    const UserInfo user = m_context.session->auth()->currentUser();
    // In JSON mode only uid, email and display name are printed, as one compact line. Otherwise
    // the display name is printed with the email in angle brackets, or the email alone when there
    // is no display name.
    if (m_context.command.json) {
        printOut(QString::fromUtf8(QJsonDocument(QJsonObject{{QStringLiteral("uid"), user.uid},
                                                             {QStringLiteral("email"), user.email},
                                                             {QStringLiteral("displayName"), user.displayName}})
                                       .toJson(QJsonDocument::Compact))
                 + QLatin1Char('\n'));
        return;
    }
    printOut(user.displayName.isEmpty() ? user.email + QLatin1Char('\n')
                                        : QStringLiteral("%1 <%2>\n").arg(user.displayName, user.email));
}

void AccountRunner::start()
{
    const QString &name = m_context.command.name;
    CliSession *session = m_context.session;
    if (name == QLatin1String("login")) {
        session->login([this](CliExitCode code, const QString &message) {
            if (code != CliExitCode::Done) {
                finish(code, tr("登录失败：%1").arg(message));
                return;
            }
            printUser();
            finish(CliExitCode::Done);
        });
        return;
    }
    session->restore([this, session, name] {
        if (name == QLatin1String("logout")) {
            session->auth()->logout();
            finish(CliExitCode::Done);
            return;
        }
        if (!session->isSignedIn()) {
            finish(CliExitCode::Service, tr("未登录"));
            return;
        }
        printUser();
        finish(CliExitCode::Done);
    });
}
