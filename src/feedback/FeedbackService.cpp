/*
 * Builds a JSON feedback report, attaches the log archive when it can be read and fits the size
 * cap, and posts it with the caller's ID token as a bearer header. It then blocks in a nested
 * event loop until the reply finishes and turns the outcome into a SubmitResult. Missing input
 * fails before any request is made. The request is also recorded in the outbound record, with a
 * kind that says whether logs were included.
 */
#include "FeedbackService.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkReply>
#include <QPointer>
#include <QSysInfo>
#include <QUrl>

#include "cloud/AuthConfig.h"
#include "cloud/NetworkManager.h"
#include "diagnostics/AppLogger.h"
#include "diagnostics/OutboundRecord.h"

namespace {
const QString kCategory = QStringLiteral("FeedbackService");
}

FeedbackService::SubmitResult FeedbackService::submit(const QString &idToken, const QString &description,
                                                      const QString &steps, const QString &logArchivePath)
{
    SubmitResult result;
    // Surrounding whitespace is dropped, so a token of only spaces counts as missing and no
    // request is sent.
    const QString token = idToken.trimmed();
    if (token.isEmpty()) {
        result.error = QStringLiteral("missing_id_token");
        result.detail = QStringLiteral("Not signed in");
        return result;
    }
    const QString base = AuthConfig::apiBaseUrl();
    if (base.isEmpty()) {
        result.error = QStringLiteral("api_base_not_configured");
        result.detail = QStringLiteral("TOVALY_API_BASE_URL not set");
        return result;
    }
    const QUrl url(AuthConfig::joinApiPath(base, QStringLiteral("api/feedback")));

    QJsonObject body{{QStringLiteral("description"), description},
                     {QStringLiteral("steps"), steps},
                     {QStringLiteral("app_version"), QCoreApplication::applicationVersion()},
                     {QStringLiteral("os_product"), QSysInfo::productType()},
                     {QStringLiteral("os_version"), QSysInfo::productVersion()}};
    // A missing or unreadable archive is skipped without a warning. Only an archive that is too
    // large is logged. For example, 8388609 bytes exceeds the 8 MiB cap, so the report is sent
    // without logs.
    if (!logArchivePath.isEmpty()) {
        QFile archive(logArchivePath);
        if (archive.exists() && archive.open(QIODevice::ReadOnly)) {
            const QByteArray bytes = archive.readAll();
            if (bytes.size() > kMaxArchiveBytes) {
                AppLogger::instance()->warn(
                    kCategory, QStringLiteral("Log archive too large (%1 bytes); submitting without "
                                              "attachment")
                                   .arg(bytes.size()));
            } else if (!bytes.isEmpty()) {
                // Base64 output is pure ASCII, so reading it as Latin-1 is lossless.
                body.insert(QStringLiteral("logs_base64"), QString::fromLatin1(bytes.toBase64()));
                body.insert(QStringLiteral("logs_filename"), QFileInfo(logArchivePath).fileName());
            }
        }
    }

    AppLogger::instance()->info(kCategory,
                                QStringLiteral("POST %1 (application/json)").arg(url.toString()));
    // A QPointer is used because the reply may be deleted while the nested loop runs, and the
    // checks after the loop rely on it becoming null.
    QPointer<QNetworkReply> reply = NetworkManager::instance()->post(
        url, body, {{QStringLiteral("Authorization"), QStringLiteral("Bearer ") + token}},
        kRequestTimeoutMs);
    if (!reply) {
        result.error = QStringLiteral("network_error");
        return result;
    }
    OutboundRecord::instance()->appendRequest(
        reply, body.contains(QStringLiteral("logs_base64")) ? OutboundRecord::Kind::FeedbackWithLogs
                                                             : OutboundRecord::Kind::Feedback);
    // If the reply is already finished, its finished signal has already fired, and waiting on it
    // would never return.
    if (!reply->isFinished()) {
        QEventLoop loop;
        QObject::connect(reply.data(), &QNetworkReply::finished, &loop, &QEventLoop::quit);
        loop.exec();
    }
    if (!reply) {
        result.error = QStringLiteral("network_error");
        return result;
    }

    // This is 0 when no HTTP response arrived at all, for example when the connection was refused.
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    const QByteArray bytes = reply->readAll();
    // A body that is not JSON gives an empty object, so every field read below comes back empty.
    const QJsonObject object = QJsonDocument::fromJson(bytes).object();
    result.requestId = object.value(QStringLiteral("requestId")).toString();
    const QString serverError = object.value(QStringLiteral("error")).toString();
    // The server's own error code takes priority. Without one, a 404 becomes "http_404", while
    // status 0 becomes "network_error".
    if (reply->error() != QNetworkReply::NoError) {
        result.error = serverError;
        if (result.error.isEmpty()) {
            result.error = status < 400 ? QStringLiteral("network_error")
                                        : QStringLiteral("http_%1").arg(status);
        }
        result.detail = object.value(QStringLiteral("detail")).toString().trimmed();
        if (result.detail.isEmpty())
            result.detail = reply->errorString();
    } else if (status >= 200 && status < 300 && object.value(QStringLiteral("ok")).toBool()) {
        result.ok = true;
    } else {
        result.error = serverError.isEmpty() ? QStringLiteral("http_%1").arg(status) : serverError;
        result.detail = QString::fromUtf8(bytes.left(kDetailExcerptBytes));
    }
    // Every branch that got a reply reaches this line, so the reply is freed on failure as well as
    // on success.
    reply->deleteLater();
    return result;
}
