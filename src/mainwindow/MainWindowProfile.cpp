// The user's profile document: looked up after every sign-in; a user without one gets the
// first-run questionnaire, whose answers become the document.

#include "MainWindow.h"

#include <QDateTime>
#include <QJsonObject>

#include "cloud/AuthService.h"
#include "cloud/FirestoreService.h"
#include "cloud/OnboardingDialog.h"
#include "diagnostics/AppLogger.h"

namespace {

const QString kCategory = QStringLiteral("MainWindow");
const QString kUsersCollection = QStringLiteral("users");

void logInfo(const QString &message)
{
    AppLogger::instance()->info(kCategory, message);
}

} // namespace

void MainWindow::checkUserProfileAndOnboard()
{
    const QString uid = m_authService->currentUid();
    const QString idToken = m_authService->currentIdToken();
    if (uid.isEmpty() || idToken.isEmpty())
        return;

    // The answer comes back later: by then the user may have signed out, or signed in again
    // (which starts a lookup of its own). Only the answer to the latest lookup of the user who
    // is still signed in counts.
    const quint64 serial = ++m_profileCheckSerial;
    const auto isCurrent = [this, serial, uid] {
        return serial == m_profileCheckSerial && m_authService->isLoggedIn()
            && m_authService->currentUid() == uid;
    };

    m_firestoreService->getDocument(
        kUsersCollection, uid, idToken,
        [isCurrent](const QJsonObject &) {
            if (!isCurrent()) {
                logInfo(QStringLiteral("Ignoring a stale profile lookup (the session has changed)"));
                return;
            }
            logInfo(QStringLiteral("User profile loaded from Firestore"));
        },
        [this, isCurrent, uid](const QString &error) {
            if (!isCurrent()) {
                logInfo(QStringLiteral("Ignoring a stale profile lookup (the session has changed)"));
                return;
            }
            if (error != FirestoreService::kNotFound) {
                logInfo(QStringLiteral("Firestore error: %1").arg(error));
                return;
            }
            logInfo(QStringLiteral("No user profile — starting onboarding"));
            auto *dialog = new OnboardingDialog(m_authService->currentUser().displayName, this);
            connect(dialog, &QDialog::accepted, this, [this, dialog, uid] {
                createUserProfile(uid, dialog->selectedRole(), dialog->selectedPlatforms());
            });
            connect(dialog, &QDialog::finished, dialog, &QObject::deleteLater);
            // A questionnaire is never left open for a user who has gone.
            connect(m_authService, &AuthService::authStateChanged, dialog, [dialog](bool loggedIn) {
                if (!loggedIn)
                    dialog->reject();
            });
            dialog->open();
        });
}

void MainWindow::createUserProfile(const QString &uid, const QString &role,
                                   const QStringList &platforms)
{
    // The session may have ended or changed while the questionnaire was open; the token is read
    // now because a refresh may have replaced it meanwhile.
    if (!m_authService->isLoggedIn() || m_authService->currentUid() != uid) {
        logInfo(QStringLiteral("Onboarding answers dropped: the user is no longer signed in"));
        return;
    }
    const QString now = QDateTime::currentDateTimeUtc().toString(Qt::ISODate);
    const QJsonObject fields{
        {QStringLiteral("role"), FirestoreService::stringValue(role)},
        {QStringLiteral("primary_platforms"), FirestoreService::arrayOfStrings(platforms)},
        {QStringLiteral("onboarding_completed"), FirestoreService::booleanValue(true)},
        {QStringLiteral("created_at"), FirestoreService::timestampValue(now)},
        {QStringLiteral("updated_at"), FirestoreService::timestampValue(now)},
    };
    m_firestoreService->setDocument(
        kUsersCollection, uid, fields, m_authService->currentIdToken(),
        [](const QJsonObject &) { logInfo(QStringLiteral("User profile created in Firestore")); },
        [](const QString &error) {
            logInfo(QStringLiteral("Failed to create profile: %1").arg(error));
        });
}
