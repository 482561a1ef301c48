#pragma once

#include <QJsonArray>
#include <QJsonObject>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>

#include <functional>
#include <optional>

#include "app/AiAnalysisProvider.h"

class QNetworkReply;
class QTimer;

// Sends a timestamped transcript to the analysis model (Gemini through the application's own
// service, or DeepSeek directly) and hands back the proposed clips as a JSON array. It enforces a
// transfer and a wall-clock limit, retries once after a connection-level failure, and reports
// every outcome through exactly one of the two callbacks.
class ApiService final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ApiService)

public:
    using SuccessCallback = std::function<void(const QJsonArray &)>;
    using ErrorCallback = std::function<void(const QString &)>;

    explicit ApiService(QObject *parent = nullptr);
    ~ApiService() override;

    void setClipDurationRange(int shortestSec, int longestSec);
    void setMaxClips(int maxClips);
    // What the user asks the clips to be about (optional): sent to the service's analysis as
    // "about" when not empty, so a server that does not know it sees the request it knows.
    void setAbout(const QString &about);
    QString about() const { return m_about; }
    static constexpr int kMaxAboutChars = 500;

    void analyzeTranscript(const QString &transcript, int sourceDurationSec,
                           AiAnalysisProvider provider, const QString &credential,
                           SuccessCallback onSuccess, ErrorCallback onError);

    QString buildAnalysisPrompt(const QString &transcript, int durationSec) const;
    QJsonArray parseClipsJsonArrayFromModelText(QString text, QString &error) const;
    QJsonArray parseGeminiResponse(const QJsonObject &object, QString &error) const;
    QJsonArray parseDeepSeekResponse(const QJsonObject &object, QString &error) const;
    void probeApiHealthAsync() const;

    // Message for a proxy error answer ({"error": code, "requestId": ...}) with the given status.
    static QString proxyErrorMessage(const QString &code, int httpStatus);

    // Time limits; tests shorten them.
    void setTransferTimeoutMs(int ms) { m_transferTimeoutMs = ms; }
    void setHardTimeoutMs(int ms) { m_hardTimeoutMs = ms; }
    void setRetryDelayMs(int ms) { m_retryDelayMs = ms; }
    // Whether a failed request is waiting for its automatic retry.
    bool isRetryPending() const { return m_pendingRetry.has_value(); }
    // Drops the request in flight and a retry waiting for its turn; neither callback is called.
    void cancel();
    void setHealthTimeoutMs(int ms) { m_healthTimeoutMs = ms; }

    static constexpr const char *kProxyLabel = "Tovaly AI proxy /api/ai/analyze";
    static constexpr const char *kDeepSeekLabel = "DeepSeek chat/completions";

private:
    struct AnalyzeTranscriptParams
    {
        QString transcript;
        int sourceDurationSec = 0;
        AiAnalysisProvider provider = AiAnalysisProvider::Gemini;
        QString credential;
        SuccessCallback onSuccess;
        ErrorCallback onError;
    };

    void analyzeTranscriptWithAttempt(const AnalyzeTranscriptParams &params, int attempt);
    void onAnalyzeFinished(QNetworkReply *reply, qint64 startedMs, const QUrl &url, int attempt,
                           const QString &label, const AnalyzeTranscriptParams &params);

    int m_minClipSec = 30;
    int m_maxClipSec = 90;
    int m_maxClips = 20;
    QString m_about;
    QPointer<QNetworkReply> m_currentReply;
    // The request waiting for its one retry, and the timer of that wait.
    std::optional<AnalyzeTranscriptParams> m_pendingRetry;
    QTimer *m_retryTimer = nullptr;

    int m_transferTimeoutMs = 180000;
    int m_hardTimeoutMs = 90000;
    int m_retryDelayMs = 1500;
    int m_healthTimeoutMs = 60000;
};
