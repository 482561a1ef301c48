#pragma once

#include <functional>

#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QString>

#include "update/AppUpdateInfo.h"

class QFile;
class QNetworkAccessManager;
class QNetworkReply;

// Asks the service whether a newer version exists, downloads its package in resumable chunks
// into a staging directory per version, verifies and unpacks it, and hands it to a detached
// install script before the application quits. Lives on the GUI thread, owned by the window.
class UpdateCheckService final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(UpdateCheckService)

public:
    static constexpr int kCheckTimeoutMs = 15000;
    static constexpr qint64 kChunkSize = 8388608;
    static constexpr int kChunkTimeoutMs = 60000;
    static constexpr int kAutoRetries = 3;
    static constexpr int kRetryDelayMs = 800;
    static constexpr int kQuitDelayMs = 300;
    static constexpr int kTarStartTimeoutMs = 10000;
    static constexpr int kTarRunTimeoutMs = 600000;
    static constexpr qint64 kShaBlockSize = 262144;

    explicit UpdateCheckService(QObject *parent = nullptr);
    ~UpdateCheckService() override;

    void checkForUpdate(bool userInitiated);
    bool isChecking() const;
    bool isDownloading() const;
    void startDownload(const AppUpdateInfo &info);
    void cancelDownload();

    static int compareVersions(const QString &a, const QString &b);
    static QList<qint64> versionParts(const QString &version);
    void pruneUpdateStaging(const QString &keepVersion);

    static QString updatesRoot();
    static QString stagingRoot(const QString &version);
    static QString partPath(const QString &version);
    static QString zipPath(const QString &version);
    static QString extractDir(const QString &version);
    // Name of the executable inside a package and of the install script.
    static QString payloadExecutableName();
    static QString applyScriptName();
    // The install script, the same text every time; paths reach it only as arguments.
    static QString applyScriptText();

    bool verifySha256(const QString &path, const QString &expected, QString *detail) const;
    bool extractZip(const QString &zipPath, const QString &destination, QString *detail) const;
    QString findPayloadDir(const QString &extractDir) const;
    bool launchApplyAndRestart(const QString &payloadDir, QString *detail);
    void finalizePartToZip();
    void finishDownloadedZip();

    // Installing copies over the running installation once the application quits; the window
    // says whether an export is still writing, which defers the installation.
    void setExportRunningCheck(std::function<bool()> check) { m_exportRunning = std::move(check); }

    // Whether this copy can replace itself: its folder is writable by the user. A copy installed by
    // the system's package manager (/usr/bin) is updated there instead; the window then only says
    // that a newer version exists. The check is a seam for tests.
    bool canInstallItself() const;
    void setSelfInstallCheck(std::function<bool()> check) { m_selfInstallCheck = std::move(check); }
    // Starts the install script detached; tests record the call instead of running a script.
    using DetachedStarter = std::function<bool(const QString &program, const QStringList &arguments)>;
    void setDetachedStarter(DetachedStarter starter) { m_detachedStarter = std::move(starter); }
    // The key offers must be signed with (raw, 32 bytes); empty asks for no signature. The
    // build's configured key is the default.
    void setUpdatePublicKey(const QByteArray &key) { m_publicKey = key; }

    int checkTimeout() const { return m_checkTimeoutMs; }
    void setCheckTimeout(int ms) { m_checkTimeoutMs = ms; }
    int chunkTimeout() const { return m_chunkTimeoutMs; }
    void setChunkTimeout(int ms) { m_chunkTimeoutMs = ms; }
    int retryDelay() const { return m_retryDelayMs; }
    void setRetryDelay(int ms) { m_retryDelayMs = ms; }
    int quitDelay() const { return m_quitDelayMs; }
    void setQuitDelay(int ms) { m_quitDelayMs = ms; }
    int tarStartTimeout() const { return m_tarStartTimeoutMs; }
    void setTarStartTimeout(int ms) { m_tarStartTimeoutMs = ms; }
    int tarRunTimeout() const { return m_tarRunTimeoutMs; }
    void setTarRunTimeout(int ms) { m_tarRunTimeoutMs = ms; }

signals:
    void checkFinished(bool hasUpdate, const AppUpdateInfo &info, bool userInitiated);
    void checkFailed(const QString &message, bool userInitiated);
    void downloadProgress(qint64 received, qint64 total);
    void installStatus(const QString &text);
    void downloadFailed(const QString &message);
    void applyStarted();
    void applyFailed(const QString &message);

private:
    void onCheckFinished(QNetworkReply *reply, bool userInitiated);
    void beginNextChunk();
    void onChunkHeaders(QNetworkReply *reply);
    void onChunkReadyRead(QNetworkReply *reply);
    void onChunkProgress(QNetworkReply *reply, qint64 received);
    void onChunkFinished(QNetworkReply *reply);
    void handleDownloadStallOrTimeout(const QString &detail);
    bool writeToPart(const QByteArray &bytes);
    void failWrite(const char *logPrefix);
    void closePartFile();
    qint64 partFileSize() const;
    bool renamePartToZip();
    void emitInstallStatus(const QString &text);
    bool stopIfCanceled(const char *stage);
    bool signatureAccepted(const AppUpdateInfo &info) const;
    void runInstallation();

    QNetworkAccessManager *m_downloadManager = nullptr;
    QPointer<QNetworkReply> m_checkReply;
    QPointer<QNetworkReply> m_downloadReply;
    QFile *m_partFile = nullptr;
    AppUpdateInfo m_current;
    qint64 m_chunkOffset = 0;
    qint64 m_chunkEnd = 0;
    bool m_writing = false;
    bool m_canceled = false;
    // Between a finished download and the start of the install script.
    bool m_installing = false;
    bool m_rangeMismatch = false;
    int m_retriesLeft = kAutoRetries;
    std::function<bool()> m_exportRunning;
    std::function<bool()> m_selfInstallCheck;
    DetachedStarter m_detachedStarter;
    QByteArray m_publicKey;

    int m_checkTimeoutMs = kCheckTimeoutMs;
    int m_chunkTimeoutMs = kChunkTimeoutMs;
    int m_retryDelayMs = kRetryDelayMs;
    int m_quitDelayMs = kQuitDelayMs;
    int m_tarStartTimeoutMs = kTarStartTimeoutMs;
    int m_tarRunTimeoutMs = kTarRunTimeoutMs;
};
