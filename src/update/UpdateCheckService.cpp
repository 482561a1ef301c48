/*
 * Checks a server manifest for a newer version, then downloads its package in resumable ranged
 * chunks into a per-version staging directory. The package is verified against its SHA-256 digest
 * and unpacked with tar; a detached script then waits for this process to exit, copies the payload
 * over the installation and restarts it. Control runs checkForUpdate → onCheckFinished →
 * checkFinished, then startDownload → beginNextChunk → the chunk handlers, repeating until the
 * part file is whole, then finalizePartToZip → finishDownloadedZip → runInstallation.
 * m_downloadReply marks the one live chunk, so handlers ignore replaced replies. m_canceled is
 * also read between the blocking install steps.
 */
#include "app/ProcessLifetime.h"
#include "update/UpdateCheckService.h"

#include <algorithm>

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTimer>

#include "cloud/AuthConfig.h"
#include "cloud/NetworkManager.h"
#include "diagnostics/AppLogger.h"
#include "update/UpdateSignature.h"

#ifdef Q_OS_WIN
#include <windows.h>
#endif

namespace {

const QString kCategory = QStringLiteral("Update");

AppLogger *logger()
{
    return AppLogger::instance();
}

QString flag(bool value)
{
    return value ? QStringLiteral("1") : QStringLiteral("0");
}

QString appVersion()
{
    return QCoreApplication::applicationVersion().trimmed();
}

// The first byte of a "bytes first-last/total" header, or -1 when it does not parse.
qint64 contentRangeStart(const QByteArray &header)
{
    static const QRegularExpression pattern(
        QStringLiteral("^bytes\\s+(\\d+)-(\\d+)/(\\d+|\\*)$"), QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch match = pattern.match(QString::fromLatin1(header.trimmed()));
    if (!match.hasMatch())
        return -1;
    bool okFirst = false;
    bool okLast = false;
    const qint64 first = match.captured(1).toLongLong(&okFirst);
    const qint64 last = match.captured(2).toLongLong(&okLast);
    // A range whose last byte comes before its first, or numbers too large for qint64, count as
    // unparsable.
    return okFirst && okLast && last >= first ? first : -1;
}

#ifdef Q_OS_WIN
// The PowerShell script takes the same five values as the shell one, by name. It waits up to 120 s
// for the application's process, then copies with robocopy, where an exit code below 8 counts as
// success, or with Copy-Item otherwise. It then launches the executable. The script file itself
// lies under the staging directory, so a separate hidden cmd deletes staging after a 5 s pause;
// quotes are stripped from that path because it goes inside a quoted command line.
const char *const kApplyScript =
    "param([int]$AppPid,[string]$Src,[string]$Dst,[string]$Exe,[string]$Staging)\n"
    "$ErrorActionPreference = 'Continue'\n"
    "try { Wait-Process -Id $AppPid -Timeout 120 -ErrorAction SilentlyContinue } catch {}\n"
    "Start-Sleep -Seconds 1\n"
    "if (-not (Test-Path -LiteralPath $Src)) { exit 2 }\n"
    "New-Item -ItemType Directory -Force -Path $Dst | Out-Null\n"
    "$robocopy = Join-Path $env:SystemRoot 'System32\\robocopy.exe'\n"
    "$copied = $false\n"
    "if (Test-Path -LiteralPath $robocopy) {\n"
    "  & $robocopy @($Src, $Dst, '/E', '/IS', '/IT', '/R:2', '/W:1', '/NFL', '/NDL', '/NJH', '/NJS', "
    "'/nc', '/ns', '/np') | Out-Null\n"
    "  if ($LASTEXITCODE -lt 8) { $copied = $true }\n"
    "}\n"
    "if (-not $copied) {\n"
    "  Copy-Item -Path (Join-Path $Src '*') -Destination $Dst -Recurse -Force\n"
    "}\n"
    "$launch = Join-Path $Dst $Exe\n"
    "if (Test-Path -LiteralPath $launch) {\n"
    "  Start-Process -FilePath $launch -WorkingDirectory $Dst\n"
    "}\n"
    "if ($Staging -and (Test-Path -LiteralPath $Staging)) {\n"
    "  $cmd = 'timeout /t 5 /nobreak >nul & rmdir /s /q \"' + $Staging.Replace('\"','') + '\"'\n"
    "  Start-Process -FilePath 'cmd.exe' -ArgumentList @('/c', $cmd) -WindowStyle Hidden\n"
    "}\n";
#else
// Arguments: pid of the application, payload directory, install directory, executable name,
// staging root. Every expansion is quoted and every path follows "--", so no path is ever read
// as code or as an option.
const char *const kApplyScript =
    "#!/bin/sh\n"
    "# Copies a downloaded update over the installation once the application has exited.\n"
    "pid=$1\n"
    "src=$2\n"
    "dst=$3\n"
    "exe=$4\n"
    "staging=$5\n"
    "waited=0\n"
    "while [ \"$waited\" -lt 120 ] && kill -0 \"$pid\" 2>/dev/null; do\n"
    "  sleep 1\n"
    "  waited=$((waited + 1))\n"
    "done\n"
    "sleep 1\n"
    "if [ ! -d \"$src\" ]; then\n"
    "  exit 2\n"
    "fi\n"
    "mkdir -p -- \"$dst\"\n"
    "cp -R -f -- \"$src/.\" \"$dst/\"\n"
    "if [ -f \"$dst/$exe\" ]; then\n"
    "  (cd -- \"$dst\" && exec \"./$exe\") </dev/null >/dev/null 2>&1 &\n"
    "fi\n"
    "if [ -n \"$staging\" ] && [ -d \"$staging\" ]; then\n"
    "  (sleep 5; rm -rf -- \"$staging\") </dev/null >/dev/null 2>&1 &\n"
    "fi\n"
    "exit 0\n";
#endif

} // namespace

UpdateCheckService::UpdateCheckService(QObject *parent)
    : QObject(parent)
    , m_downloadManager(new QNetworkAccessManager(this))
    , m_publicKey(UpdateSignature::configuredPublicKey())
{
    // Prunes with no target version: directories of installed or older versions are removed, and
    // of the newer ones only the newest is kept.
    pruneUpdateStaging(QString());
}

UpdateCheckService::~UpdateCheckService()
{
    // m_canceled is set before the abort. If the abort's finished signal reaches onChunkFinished,
    // it is then logged as a cancel instead of being retried.
    if (m_downloadReply) {
        m_canceled = true;
        m_downloadReply->abort();
    }
    // Flushes what has been written to the part file, so a later startDownload can resume from it.
    closePartFile();
}

// ---- paths ----------------------------------------------------------------------------------

QString UpdateCheckService::updatesRoot()
{
    // Every version stages below the application's local data directory. For example, version
    // "1.4.0" stages at <data>/updates/1.4.0.
    return QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation)
        + QStringLiteral("/updates");
}

QString UpdateCheckService::stagingRoot(const QString &version)
{
    // Versions that pass AppUpdateInfo::isPlainVersion contain no slash, so each one names a
    // single directory directly below updatesRoot.
    return updatesRoot() + QLatin1Char('/') + version.trimmed();
}

QString UpdateCheckService::partPath(const QString &version)
{
    // Downloads are written under the .part name. Only a completed part is renamed to the zip
    // name, so an existing zip means a finished download; its digest is still checked before use.
    return stagingRoot(version) + QStringLiteral("/Tovaly.zip.part");
}

QString UpdateCheckService::zipPath(const QString &version)
{
    return stagingRoot(version) + QStringLiteral("/Tovaly.zip");
}

QString UpdateCheckService::extractDir(const QString &version)
{
    return stagingRoot(version) + QStringLiteral("/extracted");
}

QString UpdateCheckService::payloadExecutableName()
{
#ifdef Q_OS_WIN
    return QStringLiteral("TovalySoft.exe");
#else
    return QStringLiteral("TovalySoft");
#endif
}

QString UpdateCheckService::applyScriptName()
{
#ifdef Q_OS_WIN
    return QStringLiteral("apply-update.ps1");
#else
    return QStringLiteral("apply-update.sh");
#endif
}

// The shell script polls kill -0 on the pid for up to about 120 seconds. It then copies the
// contents of src over dst and starts the executable in the background with its output discarded.
// Finally it removes the staging root after 5 s, also in the background.
QString UpdateCheckService::applyScriptText()
{
    return QString::fromUtf8(kApplyScript);
}

// ---- versions and staging -------------------------------------------------------------------

QList<qint64> UpdateCheckService::versionParts(const QString &version)
{
    // Everything after '+' and then after '-' is dropped before splitting. So "1.2.3-beta" and
    // "1.2.3+7" both give 1,2,3, and pre-release tags never affect ordering.
    QString text = version.trimmed();
    const qsizetype plus = text.indexOf(QLatin1Char('+'));
    if (plus >= 0)
        text.truncate(plus);
    const qsizetype minus = text.indexOf(QLatin1Char('-'));
    if (minus >= 0)
        text.truncate(minus);
    QList<qint64> parts;
    const QStringList pieces = text.split(QLatin1Char('.'), Qt::KeepEmptyParts);
    for (const QString &piece : pieces) {
        bool ok = false;
        // An empty or non-numeric piece, or one too large for int, counts as 0. For example,
        // "1..2" gives 1,0,2.
        const int value = piece.toInt(&ok, 10);
        parts.append(ok ? value : 0);
    }
    // Padding to three parts makes "1.2" equal to "1.2.0".
    while (parts.size() < 3)
        parts.append(0);
    return parts;
}

int UpdateCheckService::compareVersions(const QString &a, const QString &b)
{
    const QList<qint64> pa = versionParts(a);
    const QList<qint64> pb = versionParts(b);
    const qsizetype n = std::max(pa.size(), pb.size());
    for (qsizetype i = 0; i < n; ++i) {
        const qint64 x = i < pa.size() ? pa.at(i) : 0;
        const qint64 y = i < pb.size() ? pb.at(i) : 0;
        if (x != y)
            return x < y ? -1 : 1;
    }
    return 0;
}

void UpdateCheckService::pruneUpdateStaging(const QString &keepVersion)
{
    const QDir root(updatesRoot());
    if (!root.exists())
        return;
    const QString current = appVersion();
    const QString keep = keepVersion.trimmed();
    QStringList pending;
    // Hidden is included so that directories starting with a dot are pruned too.
    const QStringList versions = root.entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden);
    for (const QString &version : versions) {
        // With a target version, every other directory is deleted whatever its version, including
        // newer ones.
        if (!keep.isEmpty()) {
            if (version == keep)
                continue;
            logger()->info(kCategory, QStringLiteral("prune staging (not target) version=%1 keep=%2")
                                          .arg(version, keep));
            QDir(root.filePath(version)).removeRecursively();
            continue;
        }
        // If the application version is empty, nothing is removed as old and every directory
        // counts as pending. A name that is not a version, such as "abc", parses as 0.0.0 and is
        // removed as old.
        if (current.isEmpty() || compareVersions(version, current) > 0) {
            pending.append(version);
            continue;
        }
        logger()->info(kCategory, QStringLiteral("prune staging (installed/old) version=%1 current=%2")
                                      .arg(version, current));
        QDir(root.filePath(version)).removeRecursively();
    }
    if (!keep.isEmpty() || pending.size() <= 1)
        return;
    // stable_sort keeps entryList order among equal versions, such as "1.2" and "1.2.0". The last
    // of those in that order is the one that survives.
    std::stable_sort(pending.begin(), pending.end(), [](const QString &a, const QString &b) {
        return compareVersions(a, b) < 0;
    });
    const QString newest = pending.takeLast();
    for (const QString &version : std::as_const(pending)) {
        logger()->info(kCategory, QStringLiteral("prune staging (older pending) version=%1 keepNewest=%2")
                                      .arg(version, newest));
        QDir(root.filePath(version)).removeRecursively();
    }
}

// ---- check ----------------------------------------------------------------------------------

bool UpdateCheckService::isChecking() const
{
    // m_checkReply is a QPointer, so it turns null once the reply is deleted. onCheckFinished
    // clears it even earlier.
    return !m_checkReply.isNull();
}

bool UpdateCheckService::isDownloading() const
{
    // A running installation counts as downloading, so a second start is refused while the
    // blocking install steps let events through.
    return !m_downloadReply.isNull() || m_installing;
}

void UpdateCheckService::checkForUpdate(bool userInitiated)
{
    // Only one check runs at a time. A second call is logged and dropped, and its caller gets no
    // signal.
    if (m_checkReply) {
        logger()->info(kCategory, QStringLiteral("check skipped: already in progress (user=%1)")
                                      .arg(flag(userInitiated)));
        return;
    }
    const QString base = AuthConfig::normalizeApiBaseUrl();
    if (base.isEmpty()) {
        logger()->warn(kCategory, QStringLiteral("check skipped: TOVALY_API_BASE_URL empty (user=%1)")
                                      .arg(flag(userInitiated)));
        // A missing base URL is shown to the user only for a manual check. A background check just
        // ends as "no update".
        if (userInitiated)
            emit checkFailed(tr("未配置云端地址，无法检查更新。"), true);
        else
            emit checkFinished(false, AppUpdateInfo(), false);
        return;
    }
    logger()->info(kCategory, QStringLiteral("check start current=%1 user=%2")
                                  .arg(QCoreApplication::applicationVersion(), flag(userInitiated)));
    // Pruning before every check clears staging left behind by a version that is now installed.
    pruneUpdateStaging(QString());
    QNetworkReply *reply = NetworkManager::instance()->get(
        QUrl(AuthConfig::joinApiPath(base, QStringLiteral("api/app/update"))), {}, m_checkTimeoutMs);
    m_checkReply = reply;
    // guard turns null if the reply is destroyed before finished is handled; onCheckFinished has a
    // branch for that null.
    const QPointer<QNetworkReply> guard(reply);
    connect(reply, &QNetworkReply::finished, this, [this, guard, userInitiated] {
        onCheckFinished(guard.data(), userInitiated);
    });
}

void UpdateCheckService::onCheckFinished(QNetworkReply *reply, bool userInitiated)
{
    if (!reply) {
        logger()->warn(kCategory, QStringLiteral("check finished with null reply"));
        emit checkFinished(false, AppUpdateInfo(), userInitiated);
        return;
    }
    // deleteLater only schedules the deletion, so the reply can still be read below in this
    // handler.
    reply->deleteLater();
    if (m_checkReply == reply)
        m_checkReply.clear();

    // Follows the same rule as the missing base URL: a user-started check gets an error text,
    // while a background check ends with hasUpdate false.
    const auto failSilentOrLoud = [this, userInitiated](const QString &message) {
        if (userInitiated)
            emit checkFailed(message, true);
        else
            emit checkFinished(false, AppUpdateInfo(), false);
    };

    if (reply->error() != QNetworkReply::NoError) {
        logger()->warn(kCategory, QStringLiteral("check failed: %1").arg(reply->errorString()));
        failSilentOrLoud(tr("检查更新失败：%1").arg(reply->errorString()));
        return;
    }
    // A manifest that travelled over an interceptable connection could name any package and
    // digest, so it only counts when its final address is as trustworthy as a package's.
    if (!AppUpdateInfo::isTrustedTransport(reply->url())) {
        logger()->warn(kCategory, QStringLiteral("check failed: manifest over untrusted transport host=%1")
                                      .arg(reply->url().host()));
        failSilentOrLoud(tr("检查更新失败。"));
        return;
    }
    const QByteArray body = reply->readAll();
    const QJsonDocument document = QJsonDocument::fromJson(body);
    if (!document.isObject()) {
        logger()->warn(kCategory, QStringLiteral("check failed: invalid JSON (bytes=%1)").arg(body.size()));
        failSilentOrLoud(tr("检查更新失败。"));
        return;
    }
    const QJsonObject manifest = document.object();
    // A missing "ok" counts as true; only an explicit false rejects the manifest.
    if (!manifest.value(QStringLiteral("ok")).toBool(true)) {
        logger()->warn(kCategory, QStringLiteral("check failed: api ok=false error=%1")
                                      .arg(manifest.value(QStringLiteral("error")).toString()));
        failSilentOrLoud(tr("检查更新失败。"));
        return;
    }

    const AppUpdateInfo info = AppUpdateInfo::fromJson(manifest);
    const bool valid = info.isValid();
    // An update needs a valid manifest and a strictly newer version. For example, running 1.2.0
    // with latest 1.2.1 compares as -1, so hasUpdate is true; an equal version gives 0, so it is
    // false.
    const bool hasUpdate = valid && compareVersions(QCoreApplication::applicationVersion(), info.latestVersion) < 0;
    logger()->info(kCategory,
                   QStringLiteral("check result hasUpdate=%1 current=%2 latest=%3 enabled=%4 force=%5 "
                                  "valid=%6 size=%7 host=%8")
                       .arg(flag(hasUpdate), QCoreApplication::applicationVersion(), info.latestVersion,
                            flag(info.enabled), flag(info.forceUpdate), flag(valid),
                            QString::number(info.fileSize), info.downloadUrl.host()));
    if (!hasUpdate && info.enabled && !valid)
        logger()->warn(kCategory, QStringLiteral("manifest not publishable (need https url + 64-char sha256)"));
    // The signature is checked only when there is an update to offer. A bad one is reported as a
    // failure instead of as "no update".
    if (hasUpdate && !signatureAccepted(info)) {
        failSilentOrLoud(tr("签名无效。"));
        return;
    }
    emit checkFinished(hasUpdate, info, userInitiated);
}

bool UpdateCheckService::signatureAccepted(const AppUpdateInfo &info) const
{
    // With no configured public key, every manifest is accepted unsigned.
    if (m_publicKey.isEmpty())
        return true;
    // The URL and file size are not passed here; the package content is tied to the signature only
    // through the signed digest.
    if (UpdateSignature::verify(m_publicKey, info.latestVersion, info.sha256, info.forceUpdate, info.signature))
        return true;
    logger()->warn(kCategory, QStringLiteral("invalid signature version=%1 force=%2 platform=%3 signed=%4 host=%5")
                                  .arg(info.latestVersion, flag(info.forceUpdate), UpdateSignature::platformName(),
                                       flag(!info.signature.isEmpty()), info.downloadUrl.host()));
    return false;
}

// ---- download -------------------------------------------------------------------------------

qint64 UpdateCheckService::partFileSize() const
{
    // The size of the part file on disk is the resume point. A missing file gives 0, so the
    // download starts from scratch.
    const QFileInfo part(partPath(m_current.latestVersion));
    return part.exists() ? part.size() : 0;
}

void UpdateCheckService::closePartFile()
{
    // Safe to call repeatedly: it does nothing once the file is closed.
    if (!m_partFile)
        return;
    m_partFile->flush();
    m_partFile->close();
    delete m_partFile;
    m_partFile = nullptr;
}

void UpdateCheckService::startDownload(const AppUpdateInfo &info)
{
    // Validity and signature are checked again here, independently of the check step.
    if (!info.isValid()) {
        logger()->error(kCategory, QStringLiteral("download rejected: invalid manifest version=%1 host=%2")
                                       .arg(info.latestVersion, info.downloadUrl.host()));
        emit downloadFailed(tr("更新信息不完整。"));
        return;
    }
    // m_installing covers the time in which the install steps let events through.
    if (m_downloadReply || m_installing) {
        logger()->warn(kCategory, QStringLiteral("download rejected: already in progress"));
        emit downloadFailed(tr("已有下载正在进行。"));
        return;
    }
    if (!signatureAccepted(info)) {
        emit downloadFailed(tr("签名无效。"));
        return;
    }
    // Cleared so that a cancel from an earlier run cannot stop this one.
    m_canceled = false;
    m_current = info;
    m_current.latestVersion = info.latestVersion.trimmed();
    const QString version = m_current.latestVersion;
    // Removes every other version's staging but keeps this version's partial download for
    // resuming.
    pruneUpdateStaging(version);
    QDir().mkpath(stagingRoot(version));

    const QString zip = zipPath(version);
    // A cached zip with a matching digest skips the network altogether. One that fails is deleted,
    // while the .part file stays and is resumed.
    if (QFileInfo::exists(zip)) {
        QString detail;
        if (verifySha256(zip, m_current.sha256, &detail)) {
            logger()->info(kCategory, QStringLiteral("reuse cached zip version=%1").arg(version));
            finishDownloadedZip();
            return;
        }
        logger()->warn(kCategory, QStringLiteral("cached zip invalid, removing: %1").arg(detail));
        QFile::remove(zip);
    }

    m_chunkOffset = partFileSize();
    const qint64 size = m_current.fileSize;
    // Example: with fileSize 5,000,000 and a part file already at 5,000,000 bytes, nothing is
    // requested. The part becomes the zip, and verification catches a part that is too long or has
    // the wrong content.
    if (size > 0 && m_chunkOffset >= size) {
        logger()->info(kCategory, QStringLiteral("part already complete size=%1 expected=%2")
                                      .arg(m_chunkOffset)
                                      .arg(size));
        if (!renamePartToZip()) {
            logger()->error(kCategory, QStringLiteral("cannot finalize complete part file"));
            emit downloadFailed(tr("无法完成已下载的更新包。"));
            return;
        }
        finishDownloadedZip();
        return;
    }
    // Emitted at once so the progress display starts at the resumed position instead of at zero.
    if (size > 0 && m_chunkOffset > 0) {
        emit downloadProgress(m_chunkOffset, size);
        logger()->info(kCategory, QStringLiteral("resume from offset=%1 / %2 (%3%)")
                                      .arg(m_chunkOffset)
                                      .arg(size)
                                      .arg(double(m_chunkOffset) * 100.0 / double(size), 0, 'f', 1));
    }
    // The retry budget is restored here and again after each complete chunk, so it limits failures
    // in a row rather than failures in total.
    m_retriesLeft = kAutoRetries;
    beginNextChunk();
}

bool UpdateCheckService::renamePartToZip()
{
    const QString part = partPath(m_current.latestVersion);
    const QString zip = zipPath(m_current.latestVersion);
    // QFile::rename does not overwrite an existing file, so the zip name is cleared before falling
    // back to copy-then-remove.
    if (QFile::rename(part, zip))
        return true;
    QFile::remove(zip);
    if (!QFile::copy(part, zip))
        return false;
    QFile::remove(part);
    return true;
}

void UpdateCheckService::beginNextChunk()
{
    // The old reply is detached from m_downloadReply before the abort. Its finished signal then
    // reaches onChunkFinished as a stale reply and changes nothing.
    if (m_downloadReply) {
        QNetworkReply *old = m_downloadReply.data();
        m_downloadReply.clear();
        old->abort();
        old->deleteLater();
    }
    closePartFile();
    // Per-chunk flags: m_writing marks headers already judged, and m_rangeMismatch marks a 206
    // that started elsewhere.
    m_writing = false;
    m_canceled = false;
    m_rangeMismatch = false;

    const QString version = m_current.latestVersion;
    QDir().mkpath(stagingRoot(version));
    // The offset is read from disk for every chunk, so the file itself, not a counter, decides
    // where the next range starts.
    m_chunkOffset = partFileSize();
    const qint64 size = m_current.fileSize;
    if (size > 0) {
        if (m_chunkOffset >= size) {
            logger()->info(kCategory, QStringLiteral("all chunks complete size=%1").arg(size));
            finalizePartToZip();
            return;
        }
        // The Range end is inclusive. For example, with size 5,000,000, offset 3,000,000 and a
        // chunk size C, end is min(5,000,000, 3,000,000 + C) and the header asks for
        // bytes=3000000-(end-1).
        m_chunkEnd = std::min(size, m_chunkOffset + kChunkSize);
        if (m_chunkOffset > 0)
            emit downloadProgress(m_chunkOffset, size);
    } else {
        // With an unknown size, m_chunkEnd 0 means "the rest of the file": the request is either
        // open-ended from the offset or a plain GET.
        m_chunkEnd = 0;
    }

    QNetworkRequest request(m_current.downloadUrl);
    request.setTransferTimeout(m_chunkTimeoutMs);
    // Plain http is allowed only to this machine, and then only within the same origin.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         AppUpdateInfo::isLoopbackHttp(m_current.downloadUrl)
                             ? QNetworkRequest::SameOriginRedirectPolicy
                             : QNetworkRequest::NoLessSafeRedirectPolicy);
    request.setRawHeader("Accept", "application/octet-stream,*/*");
    request.setRawHeader("Cache-Control", "no-cache");
    QString range;
    if (size > 0)
        range = QStringLiteral("bytes=%1-%2").arg(m_chunkOffset).arg(m_chunkEnd - 1);
    else if (m_chunkOffset > 0)
        range = QStringLiteral("bytes=%1-").arg(m_chunkOffset);
    if (!range.isEmpty())
        request.setRawHeader("Range", range.toLatin1());

    logger()->info(kCategory,
                   QStringLiteral("chunk start version=%1 offset=%2 end=%3 size=%4 host=%5 range=%6 "
                                  "retriesLeft=%7")
                       .arg(version, QString::number(m_chunkOffset), QString::number(m_chunkEnd),
                            QString::number(size), m_current.downloadUrl.host(), range,
                            QString::number(m_retriesLeft)));
    logger()->event(QStringLiteral("app_update_download_start"),
                    AppLogger::jsonPayload({{QStringLiteral("version"), version},
                                            {QStringLiteral("force"), m_current.forceUpdate},
                                            {QStringLiteral("offset"), m_chunkOffset},
                                            {QStringLiteral("end"), m_chunkEnd}}));

    QNetworkReply *reply = m_downloadManager->get(request);
    m_downloadReply = reply;
    // Each lambda captures the raw reply, and every handler compares it with m_downloadReply
    // before touching state.
    connect(reply, &QNetworkReply::metaDataChanged, this, [this, reply] { onChunkHeaders(reply); });
    connect(reply, &QNetworkReply::readyRead, this, [this, reply] { onChunkReadyRead(reply); });
    connect(reply, &QNetworkReply::downloadProgress, this,
            [this, reply](qint64 received, qint64) { onChunkProgress(reply, received); });
    connect(reply, &QNetworkReply::finished, this, [this, reply] { onChunkFinished(reply); });
}

void UpdateCheckService::onChunkHeaders(QNetworkReply *reply)
{
    // metaDataChanged can fire more than once; once m_writing is set, the headers have been judged
    // and the file must not be reopened.
    if (reply != m_downloadReply || m_writing)
        return;
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    // Headers of a redirect that is being followed: the answer that counts comes later.
    if (status >= 300 && status < 400)
        return;
    const QByteArray contentRange = reply->rawHeader("Content-Range");
    logger()->info(kCategory, QStringLiteral("chunk headers http=%1 contentRange=%2 requestedOffset=%3 end=%4")
                                  .arg(QString::number(status), QString::fromLatin1(contentRange),
                                       QString::number(m_chunkOffset), QString::number(m_chunkEnd)));

    // Only bytes that continue the part file exactly may reach it; anything else is judged when
    // the reply ends, without touching the file.
    QIODevice::OpenMode mode = QIODevice::WriteOnly;
    // A 200 is accepted only for a download starting at byte 0, where it carries the whole file.
    // m_chunkEnd is set to 0 so the completion check expects no chunk end.
    if (status == 200 && m_chunkOffset == 0) {
        if (m_chunkEnd > 0) {
            logger()->warn(kCategory, QStringLiteral("server ignored chunk Range; accepting full body"));
            m_chunkEnd = 0;
        }
        mode |= QIODevice::Truncate;
    } else if (status == 206 && contentRangeStart(contentRange) == m_chunkOffset) {
        mode |= m_chunkOffset == 0 ? QIODevice::Truncate : QIODevice::Append;
    } else {
        if (status == 200)
            logger()->warn(kCategory, QStringLiteral("server ignored Range mid-file; will retry as stall"));
        else if (status == 206) {
            logger()->warn(kCategory, QStringLiteral("chunk range does not start at the part size: %1")
                                          .arg(QString::fromLatin1(contentRange)));
            m_rangeMismatch = true;
        } else {
            logger()->warn(kCategory, QStringLiteral("unexpected status for chunk: %1").arg(status));
        }
        // m_writing is set without opening a file. The rest of the body is then ignored, and
        // onChunkFinished chooses between retry and failure.
        m_writing = true;
        return;
    }

    auto *file = new QFile(partPath(m_current.latestVersion));
    if (!file->open(mode)) {
        const QString why = file->errorString();
        delete file;
        logger()->error(kCategory, QStringLiteral("cannot open part file after headers: %1").arg(why));
        emit downloadFailed(tr("无法写入下载文件：%1").arg(why));
        cancelDownload();
        return;
    }
    m_partFile = file;
    m_writing = true;
    // Bytes buffered before the headers were handled are written first, which keeps them in order
    // ahead of later readyRead data.
    if (!writeToPart(reply->readAll()))
        failWrite("write buffered part failed: %1");
}

bool UpdateCheckService::writeToPart(const QByteArray &bytes)
{
    // A short write counts as a failure; an empty buffer counts as success.
    return bytes.isEmpty() || m_partFile->write(bytes) == bytes.size();
}

void UpdateCheckService::failWrite(const char *logPrefix)
{
    logger()->error(kCategory, QString::fromLatin1(logPrefix).arg(m_partFile ? m_partFile->errorString()
                                                                            : QString()));
    emit downloadFailed(tr("写入下载文件失败。"));
    // cancelDownload detaches the reply before aborting it, so no automatic retry follows a write
    // failure.
    cancelDownload();
}

void UpdateCheckService::onChunkReadyRead(QNetworkReply *reply)
{
    // With no open file, the body is an ignored one; its bytes are left unread and go away with
    // the reply.
    if (reply != m_downloadReply || !m_writing || !m_partFile)
        return;
    if (!writeToPart(reply->readAll()))
        failWrite("write part failed: %1");
}

void UpdateCheckService::onChunkProgress(QNetworkReply *reply, qint64 received)
{
    if (reply != m_downloadReply)
        return;
    // The total is the manifest size when known. Otherwise it falls back to the chunk end, and
    // finally to offset plus received bytes, so the progress display reads as full.
    const qint64 total = m_current.fileSize > 0 ? m_current.fileSize
                                                : (m_chunkEnd > 0 ? m_chunkEnd : m_chunkOffset + received);
    emit downloadProgress(m_chunkOffset + received, total);
}

void UpdateCheckService::onChunkFinished(QNetworkReply *reply)
{
    // deleteLater comes before the stale-reply test, so every reply is released on every path.
    reply->deleteLater();
    if (reply != m_downloadReply)
        return; // replaced by a newer chunk request
    m_downloadReply.clear();

    const QNetworkReply::NetworkError error = reply->error();
    if (error == QNetworkReply::OperationCanceledError) {
        if (m_canceled) {
            logger()->info(kCategory, QStringLiteral("download aborted by cancel"));
            closePartFile();
        } else {
            // Without m_canceled, the cancel came from the request's transfer timeout, which Qt
            // reports as OperationCanceledError, so it is retried like a stall.
            handleDownloadStallOrTimeout(QStringLiteral("idle-transfer-timeout(as-cancel)"));
        }
        return;
    }
    if (error == QNetworkReply::TimeoutError || error == QNetworkReply::TemporaryNetworkFailureError
        || error == QNetworkReply::NetworkSessionFailedError) {
        handleDownloadStallOrTimeout(reply->errorString());
        return;
    }

    // The remaining bytes are written only for a chunk whose headers were accepted.
    if (m_partFile && m_writing && error == QNetworkReply::NoError) {
        if (!writeToPart(reply->readAll())) {
            failWrite("write part failed: %1");
            return;
        }
    }
    // The file is closed before it is measured, so the size includes every flushed byte.
    closePartFile();
    const qint64 size = partFileSize();
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    const qint64 fileSize = m_current.fileSize;

    // A 416 means the server cannot satisfy the range. It counts as done only when the part
    // already reaches the manifest size.
    if (status == 416 && fileSize > 0 && size >= fileSize) {
        logger()->info(kCategory, QStringLiteral("HTTP 416 treated as complete part"));
        finalizePartToZip();
        return;
    }
    // A 200 for a request past byte 0 carries the whole file. Nothing from it was written, so it
    // is retried.
    if (m_chunkOffset > 0 && status == 200) {
        handleDownloadStallOrTimeout(QStringLiteral("range-ignored-http-200"));
        return;
    }
    if (m_rangeMismatch) {
        handleDownloadStallOrTimeout(QStringLiteral("range-mismatch"));
        return;
    }
    if (error == QNetworkReply::NoError && (status == 0 || status == 200 || status == 206)) {
        // Example: the chunk end is 2,097,152 but the part reached only 2,000,000. The connection
        // ended early, and the retry asks again from 2,000,000.
        if (size < m_chunkEnd) {
            logger()->warn(kCategory, QStringLiteral("chunk incomplete partBytes=%1 expectedEnd=%2")
                                          .arg(size)
                                          .arg(m_chunkEnd));
            handleDownloadStallOrTimeout(QStringLiteral("chunk-incomplete"));
            return;
        }
        logger()->info(kCategory, QStringLiteral("chunk complete partBytes=%1 end=%2 http=%3")
                                      .arg(size)
                                      .arg(m_chunkEnd)
                                      .arg(status));
        m_retriesLeft = kAutoRetries;
        // A known size that has been reached finalizes the download. A ranged chunk or a 206 moves
        // to the next chunk, which finalizes itself once the size is reached. A 200 full body
        // finalizes when the size is unknown or has been reached. Otherwise the short body is
        // retried.
        if (fileSize > 0 && size >= fileSize)
            finalizePartToZip();
        else if (m_chunkEnd != 0 || status != 200)
            beginNextChunk();
        else if (size >= fileSize || fileSize <= 0)
            finalizePartToZip();
        else
            handleDownloadStallOrTimeout(QStringLiteral("full-body-incomplete"));
        return;
    }
    logger()->error(kCategory, QStringLiteral("chunk failed http=%1 err=%2 detail=%3")
                                   .arg(QString::number(status), QString::number(int(error)),
                                        reply->errorString()));
    emit downloadFailed(tr("下载失败：%1").arg(reply->errorString()));
}

// Each retry waits m_retryDelayMs and then resumes from the part file's current size. The budget
// is kAutoRetries failures in a row.
void UpdateCheckService::handleDownloadStallOrTimeout(const QString &detail)
{
    logger()->error(kCategory, QStringLiteral("download stall/timeout detail=%1 offset=%2 partBytes=%3 retriesLeft=%4")
                                   .arg(detail, QString::number(m_chunkOffset),
                                        QString::number(partFileSize()), QString::number(m_retriesLeft)));
    if (m_downloadReply) {
        QNetworkReply *old = m_downloadReply.data();
        m_downloadReply.clear();
        old->abort();
        old->deleteLater();
    }
    closePartFile();
    if (m_retriesLeft > 0) {
        --m_retriesLeft;
        logger()->warn(kCategory, QStringLiteral("auto-retry chunk partBytes=%1 retriesLeft=%2")
                                      .arg(partFileSize())
                                      .arg(m_retriesLeft));
        emit installStatus(tr("下载中断，正在自动重试…"));
        QTimer::singleShot(m_retryDelayMs, this, [this] {
            // A cancel during the wait is seen here and stops the pending retry.
            if (!m_canceled)
                beginNextChunk();
        });
        return;
    }
    // Once retries run out, the part file is kept, so the retry offered to the user resumes from
    // it.
    emit downloadFailed(tr("下载卡住或超时（较长时间没有收到数据）。请检查网络后点「重试」，将从已下载位置继续。"));
}

void UpdateCheckService::cancelDownload()
{
    logger()->info(kCategory, QStringLiteral("download cancel version=%1 wasActive=%2")
                                  .arg(m_current.latestVersion, flag(!m_downloadReply.isNull())));
    // The flag is also read by stopIfCanceled between the install steps, so a cancel during
    // installation takes effect there.
    m_canceled = true;
    if (m_downloadReply) {
        QNetworkReply *reply = m_downloadReply.data();
        m_downloadReply.clear();
        reply->abort();
        reply->deleteLater();
    }
    // The part file is closed but never deleted, so a later start resumes from it.
    closePartFile();
    m_writing = false;
}

// ---- installation ---------------------------------------------------------------------------

void UpdateCheckService::finalizePartToZip()
{
    closePartFile();
    const QString version = m_current.latestVersion;
    const qint64 bytes = partFileSize();
    // Any old zip is removed first so the rename can take its name.
    QFile::remove(zipPath(version));
    if (!renamePartToZip()) {
        logger()->error(kCategory, QStringLiteral("cannot save zip from part size=%1").arg(bytes));
        emit downloadFailed(tr("无法保存更新包。"));
        return;
    }
    logger()->info(kCategory, QStringLiteral("download complete version=%1 bytes=%2")
                                  .arg(version, QString::number(bytes)));
    finishDownloadedZip();
}

bool UpdateCheckService::verifySha256(const QString &path, const QString &expected, QString *detail) const
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        if (detail)
            *detail = file.errorString();
        logger()->error(kCategory, QStringLiteral("sha256 open failed path=%1 err=%2").arg(path, file.errorString()));
        return false;
    }
    QCryptographicHash hash(QCryptographicHash::Sha256);
    while (!file.atEnd()) {
        // The file is read in blocks of kShaBlockSize bytes, so a large package is never held in
        // memory whole.
        const QByteArray block = file.read(kShaBlockSize);
        // An empty block with a file error means a failed read; an empty block without one means
        // the end of the file.
        if (block.isEmpty() && file.error() != QFileDevice::NoError) {
            if (detail)
                *detail = file.errorString();
            return false;
        }
        if (block.isEmpty())
            break;
        hash.addData(block);
    }
    const QString actual = QString::fromLatin1(hash.result().toHex());
    // The comparison ignores case and trims the expected value.
    if (actual.compare(expected.trimmed(), Qt::CaseInsensitive) != 0) {
        if (detail)
            *detail = tr("SHA-256 不匹配。");
        logger()->error(kCategory, QStringLiteral("sha256 mismatch expected=%1 actual=%2")
                                       .arg(expected.trimmed(), actual));
        return false;
    }
    return true;
}

bool UpdateCheckService::extractZip(const QString &zip, const QString &destination, QString *detail) const
{
#ifdef Q_OS_WIN
    const QString program = QStringLiteral("tar");
#else
    // GNU tar cannot read zip archives. Without -P, bsdtar refuses ".." and absolute entries.
    const QString program = QStringLiteral("bsdtar");
#endif
    QProcess tar;
    ProcessLifetime::endWithParent(&tar);
    tar.start(program, {QStringLiteral("-xf"), QDir::toNativeSeparators(zip), QStringLiteral("-C"),
                        QDir::toNativeSeparators(destination)});
    if (!tar.waitForStarted(m_tarStartTimeoutMs)) {
        if (detail)
            *detail = tr("无法启动 tar。");
        return false;
    }
    // When the run time runs out, tar is killed and waited on briefly before the timeout is
    // reported.
    if (!tar.waitForFinished(m_tarRunTimeoutMs)) {
        tar.kill();
        tar.waitForFinished(1000);
        if (detail)
            *detail = tr("解压超时。");
        return false;
    }
    // A crash or a nonzero exit fails the extraction. tar's stderr becomes the detail, or the exit
    // code when stderr is empty.
    if (tar.exitStatus() != QProcess::NormalExit || tar.exitCode() != 0) {
        const QString err = QString::fromLocal8Bit(tar.readAllStandardError()).trimmed();
        if (detail)
            *detail = err.isEmpty() ? tr("tar 退出码 %1").arg(tar.exitCode()) : err;
        return false;
    }
    return true;
}

QString UpdateCheckService::findPayloadDir(const QString &extractDirPath) const
{
    const QDir dir(extractDirPath);
    const QString exe = payloadExecutableName();
    // The executable is looked for at the top level and then one level down. So an archive with a
    // single top folder works, and deeper nesting is not found.
    if (QFileInfo(dir.filePath(exe)).isFile())
        return dir.absolutePath();
    const QStringList subdirs = dir.entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden,
                                              QDir::Unsorted);
    // The subdirectories come unsorted, so if several hold the executable, the first one listed
    // wins.
    for (const QString &name : subdirs) {
        const QDir sub(dir.filePath(name));
        if (QFileInfo(sub.filePath(exe)).isFile())
            return sub.absolutePath();
    }
    return QString();
}

bool UpdateCheckService::canInstallItself() const
{
    // An injected check, when set, decides instead of the platform rule.
    if (m_selfInstallCheck)
        return m_selfInstallCheck();
#ifdef Q_OS_WIN
    return true;
#else
    // Outside Windows, the script copies into the application directory, so that directory must be
    // writable.
    return QFileInfo(QCoreApplication::applicationDirPath()).isWritable();
#endif
}

bool UpdateCheckService::launchApplyAndRestart(const QString &payloadDir, QString *detail)
{
    // The destination is the running application's own directory, and the restart uses its own
    // file name.
    const QString appDir = QCoreApplication::applicationDirPath();
    const QString exeName = QFileInfo(QCoreApplication::applicationFilePath()).fileName();
    const qint64 pid = QCoreApplication::applicationPid();
    const QString staging = stagingRoot(m_current.latestVersion);
    const QString scriptPath = staging + QLatin1Char('/') + applyScriptName();

    QFile script(scriptPath);
    // Rewritten from the built-in text on every apply. Text mode converts line endings to the
    // platform's form.
    if (!script.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Text)) {
        if (detail)
            *detail = script.errorString();
        return false;
    }
    const QByteArray text = applyScriptText().toUtf8();
    if (script.write(text) != text.size() || !script.flush()) {
        if (detail)
            *detail = script.errorString();
        return false;
    }
    script.close();

    QProcess process;
#ifdef Q_OS_WIN
    process.setProgram(QStringLiteral("powershell.exe"));
    process.setArguments({QStringLiteral("-NoProfile"), QStringLiteral("-ExecutionPolicy"), QStringLiteral("Bypass"),
                          QStringLiteral("-WindowStyle"), QStringLiteral("Hidden"), QStringLiteral("-File"),
                          QDir::toNativeSeparators(scriptPath), QStringLiteral("-AppPid"), QString::number(pid),
                          QStringLiteral("-Src"), QDir::toNativeSeparators(payloadDir), QStringLiteral("-Dst"),
                          QDir::toNativeSeparators(appDir), QStringLiteral("-Exe"), exeName,
                          QStringLiteral("-Staging"), QDir::toNativeSeparators(staging)});
    // Suppresses any console window for PowerShell.
    process.setCreateProcessArgumentsModifier([](QProcess::CreateProcessArguments *args) {
        args->flags |= CREATE_NO_WINDOW;
        args->startupInfo->dwFlags |= STARTF_USESHOWWINDOW;
        args->startupInfo->wShowWindow = SW_HIDE;
    });
    const QString failure = tr("无法启动 PowerShell。");
    const QString failureLog = QStringLiteral("cannot start powershell for apply script");
#else
    process.setProgram(QStringLiteral("/bin/sh"));
    // The positional arguments arrive in the script as $1 to $5: pid, payload, install directory,
    // executable name and staging root.
    process.setArguments({scriptPath, QString::number(pid), payloadDir, appDir, exeName, staging});
    // The script runs from the root directory instead of inheriting the application's current
    // directory.
    process.setWorkingDirectory(QDir::rootPath());
    const QString failure = tr("无法启动 /bin/sh。");
    const QString failureLog = QStringLiteral("cannot start /bin/sh for apply script");
#endif
    // All three standard streams go to the null device, so the detached script is connected to
    // nothing of this process.
    process.setStandardInputFile(QProcess::nullDevice());
    process.setStandardOutputFile(QProcess::nullDevice());
    process.setStandardErrorFile(QProcess::nullDevice());
    // An injected starter, when set, receives the program and arguments in place of a real
    // detached start.
    const bool started = m_detachedStarter ? m_detachedStarter(process.program(), process.arguments())
                                           : process.startDetached();
    if (!started) {
        if (detail)
            *detail = failure;
        logger()->error(kCategory, failureLog);
        return false;
    }
    logger()->info(kCategory, QStringLiteral("apply script pid=%1 src=%2 dst=%3")
                                  .arg(QString::number(pid), QDir::toNativeSeparators(payloadDir),
                                       QDir::toNativeSeparators(appDir)));
    return true;
}

void UpdateCheckService::emitInstallStatus(const QString &text)
{
    emit installStatus(text);
    // The steps below block; let the dialog paint the text first.
    QCoreApplication::processEvents();
}

void UpdateCheckService::finishDownloadedZip()
{
    // The status texts let the window handle its events, so a new start could arrive meanwhile;
    // it is refused while this one runs.
    m_installing = true;
    runInstallation();
    m_installing = false;
}

// A cancel handled while a status text was shown ends the installation here: nothing unpacked
// stays behind, and the package (verified or not) is kept for the next try.
bool UpdateCheckService::stopIfCanceled(const char *stage)
{
    if (!m_canceled)
        return false;
    const QString version = m_current.latestVersion;
    logger()->info(kCategory, QStringLiteral("install canceled version=%1 stage=%2")
                                  .arg(version, QString::fromLatin1(stage)));
    // Removes only the unpacked files and the script. The zip and part file stay, so the next
    // attempt can reuse them.
    QDir(extractDir(version)).removeRecursively();
    QFile::remove(stagingRoot(version) + QLatin1Char('/') + applyScriptName());
    return true;
}

void UpdateCheckService::runInstallation()
{
    const QString version = m_current.latestVersion;
    // m_exportRunning is optional; when it is unset, there is no export check. The verified zip
    // stays, and startDownload reuses it later through its cached-zip check.
    if (m_exportRunning && m_exportRunning()) {
        // Quitting would ask to stop the export; the script would copy over a running program.
        logger()->warn(kCategory, QStringLiteral("apply deferred: export running"));
        emit applyFailed(tr("正在导出视频，请在导出完成后再安装更新。"));
        return;
    }
    const QString zip = zipPath(version);
    logger()->info(kCategory, QStringLiteral("verify start version=%1 path=%2").arg(version, zip));
    emitInstallStatus(tr("正在校验更新包…"));
    if (stopIfCanceled("verify"))
        return;
    QString detail;
    if (!verifySha256(zip, m_current.sha256, &detail)) {
        // On a digest mismatch, both the zip and the part file are deleted, so the next attempt
        // downloads from scratch.
        QFile::remove(zip);
        QFile::remove(partPath(version));
        logger()->error(kCategory, QStringLiteral("verify failed version=%1 detail=%2").arg(version, detail));
        emit downloadFailed(tr("更新包校验失败，已删除损坏文件。%1").arg(detail));
        return;
    }

    logger()->info(kCategory, QStringLiteral("extract start version=%1").arg(version));
    emitInstallStatus(tr("正在解压更新包…"));
    if (stopIfCanceled("extract"))
        return;
    const QString extracted = extractDir(version);
    // The extraction directory is emptied first, so files from an earlier attempt cannot mix into
    // the payload.
    QDir(extracted).removeRecursively();
    QDir().mkpath(extracted);
    if (!extractZip(zip, extracted, &detail)) {
        logger()->error(kCategory, QStringLiteral("extract failed version=%1 detail=%2").arg(version, detail));
        emit applyFailed(tr("解压失败：%1").arg(detail));
        return;
    }

    const QString payload = findPayloadDir(extracted);
    if (payload.isEmpty()) {
        logger()->error(kCategory, QStringLiteral("payload missing TovalySoft.exe under %1").arg(extracted));
        emit applyFailed(tr("更新包内容无效：未找到 TovalySoft.exe。"));
        return;
    }

    logger()->info(kCategory, QStringLiteral("apply start version=%1 payload=%2 appDir=%3")
                                  .arg(version, payload, QCoreApplication::applicationDirPath()));
    emitInstallStatus(tr("正在安装并重启…"));
    // The last moment a cancel counts: once the script runs, the program quits.
    if (stopIfCanceled("apply"))
        return;
    if (!launchApplyAndRestart(payload, &detail)) {
        logger()->error(kCategory, QStringLiteral("apply launch failed version=%1 detail=%2").arg(version, detail));
        emit applyFailed(tr("无法启动安装脚本：%1").arg(detail));
        return;
    }
    logger()->info(kCategory, QStringLiteral("apply launched, quitting for restart version=%1").arg(version));
    logger()->event(QStringLiteral("app_update_apply_started"),
                    AppLogger::jsonPayload({{QStringLiteral("version"), version},
                                            {QStringLiteral("force"), m_current.forceUpdate}}));
    emit applyStarted();
    // Quit comes m_quitDelayMs after applyStarted. The script waits for this pid to exit before
    // copying, so nothing is copied over a running program before the wait ends.
    QTimer::singleShot(m_quitDelayMs, QCoreApplication::instance(), &QCoreApplication::quit);
}
