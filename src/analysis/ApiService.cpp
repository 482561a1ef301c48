/*
 * Sends a transcript for clip analysis in one of two ways: through the application's cloud service
 * (Gemini provider, authorised by the session ID token), or straight to DeepSeek's
 * chat-completions endpoint with a prompt built here. It then extracts a JSON array of clips and
 * passes it to the caller's success or error callback. Only one request is tracked at a time, in
 * m_currentReply; starting a new one aborts a running reply or drops a pending retry, and that
 * earlier caller receives a cancellation error. A connection-level failure on the first attempt is
 * retried once after a timer, and a hard timeout aborts replies that run too long. Each failure
 * becomes a translated user message and is logged with structured diagnostics.
 */
#include "ApiService.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDebug>
#include <QJsonDocument>
#include <QNetworkReply>
#include <QTimer>

#include "app/AppSettings.h"
#include "cloud/AuthConfig.h"
#include "cloud/NetworkManager.h"
#include "diagnostics/AppLogger.h"
#include "diagnostics/OutboundRecord.h"

namespace {

// Log category used by every message and warning this file writes.
const QString kCategory = QStringLiteral("ApiService");

// Prompt template for the direct DeepSeek path, filled by buildAnalysisPrompt: %1 is the duration
// in seconds, %2 the end timestamp, %3 the clip count, %4 and %5 the lower and upper clip length,
// %6 the transcript. Each empty QString() entry becomes a blank line when the list is joined with
// '\n'.
const QStringList kPromptLines = {
    QStringLiteral("You are a viral content strategist specializing in short-form video."),
    QStringLiteral("CRITICAL TIMELINE CONSTRAINT:"),
    QStringLiteral("- The source media duration is exactly %1 seconds."),
    QStringLiteral("- Valid timestamps are ONLY from 00:00:00.000 through %2 (inclusive)."),
    QStringLiteral("- Every start_time and end_time MUST fall within this window on the same timeline."),
    QStringLiteral("- No clip may extend past the media end. If the media is shorter than a typical social "
                   "clip, output fewer clips (even a single clip spanning the full %1 seconds)."),
    QString(),
    QStringLiteral("Analyze the transcript and propose up to %3 clips."),
    QString(),
    QStringLiteral("Requirements:"),
    QStringLiteral("- Target clip length roughly %4-%5 seconds when the timeline allows; never exceed the "
                   "%1 second total duration."),
    QStringLiteral("- Respect cue timestamps in the transcript when present."),
    QStringLiteral("- Score virality 1-100 based on: emotional impact, actionability, shareability, "
                   "controversy, storytelling."),
    QString(),
    QStringLiteral("Return ONLY a valid JSON array (no markdown, no explanation), each element with these "
                   "fields:"),
    QStringLiteral("{"),
    QStringLiteral("  \"clip_id\": \"clip_001\","),
    QStringLiteral("  \"start_time\": \"HH:MM:SS.mmm\","),
    QStringLiteral("  \"end_time\": \"HH:MM:SS.mmm\","),
    QStringLiteral("  \"title\": \"Suggested title\","),
    QStringLiteral("  \"description\": \"Brief description\","),
    QStringLiteral("  \"virality_score\": 85,"),
    QStringLiteral("  \"category\": \"core_insight\","),
    QStringLiteral("  \"hashtags\": [\"#tag1\", \"#tag2\"],"),
    QStringLiteral("  \"best_platforms\": [\"tiktok\", \"youtube_shorts\"]"),
    QStringLiteral("}"),
    QString(),
    QStringLiteral("TRANSCRIPT:"),
    QStringLiteral("%6"),
};

// Sent as the system message ahead of the user prompt, so that the reply content is a bare JSON
// array that parseClipsJsonArrayFromModelText can read.
const QString kDeepSeekSystemText = QStringLiteral(
    "You are a JSON-only API. Reply with ONLY a valid JSON array as requested by the user. No "
    "markdown code fences, no explanation text before or after.");

// Produces single-line JSON text, used as the payload of AppLogger events.
QString compactJson(const QJsonObject &object)
{
    return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
}

// Yields 0 when no HTTP answer arrived, because the attribute is then empty and toInt returns 0;
// callers treat 0 as "no status".
int httpStatusOf(const QNetworkReply *reply)
{
    return reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
}

// Covers both timeouts and aborts, including a hard-timeout abort and one started by a newer
// request. These get the "interrupted, retry directly" wording and are never retried
// automatically.
bool isTimeoutOrCancel(QNetworkReply::NetworkError error)
{
    return error == QNetworkReply::TimeoutError || error == QNetworkReply::OperationCanceledError;
}

// Only failures to reach the host or keep a connection qualify. Timeouts, cancels and HTTP error
// statuses fall to the default branch and fail at once.
bool isRetryable(QNetworkReply::NetworkError error)
{
    switch (error) {
    case QNetworkReply::ConnectionRefusedError:
    case QNetworkReply::RemoteHostClosedError:
    case QNetworkReply::HostNotFoundError:
    case QNetworkReply::SslHandshakeFailedError:
    case QNetworkReply::TemporaryNetworkFailureError:
    case QNetworkReply::NetworkSessionFailedError:
        return true;
    default:
        return false;
    }
}

// Index i holds the name of Qt's NetworkError value i for the first eight values. Any other code,
// for example 99, is logged as "NetworkError_99".
QString errorName(int code)
{
    static const char *const names[] = {"NoError",
                                        "ConnectionRefusedError",
                                        "RemoteHostClosedError",
                                        "HostNotFoundError",
                                        "TimeoutError",
                                        "OperationCanceledError",
                                        "SslHandshakeFailedError",
                                        "TemporaryNetworkFailureError"};
    if (code >= 0 && code < int(std::size(names)))
        return QString::fromLatin1(names[code]);
    return QStringLiteral("NetworkError_%1").arg(code);
}

// Strips a password from the URL's user info before logging; host, path and query are kept.
QString safeUrl(const QUrl &url)
{
    return url.toString(QUrl::RemovePassword);
}

// Substitutes every occurrence of %<n> in one pass, leaving other '%' sequences alone.
QString fillPlaceholder(const QString &text, int n, const QString &value)
{
    // "%%1".arg(n) builds the marker itself: for n = 3 it is "%3", and every "%3" in text is
    // replaced with value.
    return QString(text).replace(QStringLiteral("%%1").arg(n), value);
}

} // namespace

// The user-readable text of a failed request: Qt's error code and text, and the HTTP status and
// reason phrase when an answer arrived.
static QString formatNetworkFailure(QNetworkReply::NetworkError error, const QString &errorString,
                                    int status, const QString &reason)
{
    // detail always carries Qt's numeric error code and error text. The HTTP status and reason are
    // appended only when a status above 0 arrived.
    QString detail = QCoreApplication::translate("ApiService", "Qt错误码=%1，描述=%2").arg(QString::number(int(error)), errorString);
    if (status > 0) {
        detail += QCoreApplication::translate("ApiService", "，HTTP %1 %2").arg(QString::number(status), reason);
        // A 404 takes precedence over the Qt error kind, so the message points at the base-URL
        // setting rather than at the network.
        if (status == 404) {
            return QCoreApplication::translate("ApiService", "服务端接口不存在（HTTP 404，%1）。请确认 TOVALY_API_BASE_URL 指向已部署的 Cloud "
                      "Functions（示例末尾含 /api）。")
                .arg(detail);
        }
    }
    // Each known error kind gets its own hint with detail embedded; any other kind gets the
    // generic network-failure text.
    switch (error) {
    case QNetworkReply::ConnectionRefusedError:
        return QCoreApplication::translate("ApiService", "连接被拒绝（%1）。").arg(detail);
    case QNetworkReply::RemoteHostClosedError:
        return QCoreApplication::translate("ApiService", "连接被远端提前关闭（%1）。服务端 /healthz 正常时，多为网络链路不稳定或 Cloud "
                  "Function/大模型处理中断。请查看调试日志中的 ai_analyze_network_error 事件，并在 "
                  "Firebase Functions 日志中按时间检索；可稍后重试，或改用 DeepSeek 直连、检查代理/VPN。")
            .arg(detail);
    case QNetworkReply::HostNotFoundError:
        return QCoreApplication::translate("ApiService", "无法解析主机名（%1）。请检查 DNS 与网络。").arg(detail);
    case QNetworkReply::TimeoutError:
    case QNetworkReply::OperationCanceledError:
        return QCoreApplication::translate("ApiService", "网络请求超时或被中断（%1）。调用大模型接口时响应常超过 30 秒；本应用已对 AI 分析使用约 "
                  "3 分钟传输超时。若仍失败请检查网络、代理、防火墙，并可在「设置 → 调试日志」中查看详情。")
            .arg(detail);
    case QNetworkReply::SslHandshakeFailedError:
        return QCoreApplication::translate("ApiService", "SSL 握手失败（%1）。请检查系统时间、代理或中间人证书。").arg(detail);
    default:
        return QCoreApplication::translate("ApiService", "网络请求失败（%1）。").arg(detail);
    }
}

// Overload that reads the code, error text, status and reason phrase directly from a finished
// reply.
static QString formatNetworkFailure(QNetworkReply *reply)
{
    return formatNetworkFailure(reply->error(), reply->errorString(), httpStatusOf(reply),
                                reply->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString());
}

// Records one failure three ways: a warning line in the app log, the same line on qWarning, and an
// ai_analyze_network_error event with searchable fields. label names the endpoint that failed
// (proxy or DeepSeek).
static void logNetworkDiagnostics(const QString &category, QNetworkReply *reply, const QUrl &url,
                           qint64 elapsedMs, int attempt, const QString &label)
{
    const int http = httpStatusOf(reply);
    const int code = int(reply->error());
    const QString name = errorName(code);
    // The http field shows "-" when no status arrived.
    const QString line = QStringLiteral("%1 attempt=%2 elapsed_ms=%3 qt_error=%4(%5) http=%6 url=%7")
                             .arg(label, QString::number(attempt), QString::number(elapsedMs),
                                  QString::number(code), name,
                                  http > 0 ? QString::number(http) : QStringLiteral("-"), safeUrl(url));
    AppLogger::instance()->warn(category, line);
    qWarning().noquote() << QStringLiteral("[%1]").arg(category) << line;
    AppLogger::instance()->event(QStringLiteral("ai_analyze_network_error"),
                                 compactJson({{QStringLiteral("attempt"), attempt},
                                              {QStringLiteral("elapsed_ms"), elapsedMs},
                                              {QStringLiteral("qt_error"), code},
                                              {QStringLiteral("qt_error_name"), name},
                                              {QStringLiteral("http"), http},
                                              {QStringLiteral("endpoint"), label}}));
}

// The retry timer is a child of the service and is single-shot, so it fires once per scheduled
// retry.
ApiService::ApiService(QObject *parent)
    : QObject(parent)
    , m_retryTimer(new QTimer(this))
{
    m_retryTimer->setSingleShot(true);
    // Replays the stored request as attempt 1. If cancel or a newer request has already cleared
    // m_pendingRetry, the tick does nothing.
    connect(m_retryTimer, &QTimer::timeout, this, [this] {
        if (!m_pendingRetry)
            return;
        // The params are moved out and the slot is emptied before the replay starts, so the
        // replayed request begins with no pending retry on record.
        const AnalyzeTranscriptParams params = std::move(*m_pendingRetry);
        m_pendingRetry.reset();
        analyzeTranscriptWithAttempt(params, 1);
    });
}

ApiService::~ApiService()
{
    // Nobody is left to hear about the request in flight: drop it without a callback.
    cancel();
}

void ApiService::cancel()
{
    // Disconnecting before the abort keeps it from reaching onAnalyzeFinished, so no callback
    // fires for this request.
    if (QNetworkReply *reply = m_currentReply.data()) {
        reply->disconnect(this);
        reply->abort();
        reply->deleteLater();
    }
    m_currentReply.clear();
    // Stopping the timer and dropping m_pendingRetry together ensure that a scheduled retry never
    // starts after cancel.
    if (m_retryTimer)
        m_retryTimer->stop();
    m_pendingRetry.reset();
}

// Stored as given, without checks. buildAnalysisPrompt clamps these values for the DeepSeek
// prompt, while the cloud request sends them unchanged.
void ApiService::setClipDurationRange(int shortestSec, int longestSec)
{
    m_minClipSec = shortestSec;
    m_maxClipSec = longestSec;
}

// Runs of whitespace collapse to single spaces and the text is cut to kMaxAboutChars. An empty
// result keeps the field out of the cloud request.
void ApiService::setAbout(const QString &about)
{
    m_about = about.simplified().left(kMaxAboutChars);
}

// Upper bound on clips, used in the DeepSeek prompt (after clamping by duration) and sent as-is in
// the cloud request body.
void ApiService::setMaxClips(int maxClips)
{
    m_maxClips = maxClips;
}

// Worked example: durationSec = 45, range 15–60 and m_maxClips = 10 give d = 45, hi = 45, lo = 15,
// count = min(10, 45 / 15) = 3 and end "00:00:45.000".
QString ApiService::buildAnalysisPrompt(const QString &transcript, int durationSec) const
{
    // A zero or negative duration counts as 1 second, so the timestamps stay valid.
    const int d = std::max(durationSec, 1);
    // hi never exceeds the media length, and lo ends up at least 1 and no higher than a positive
    // hi, so d / lo cannot divide by zero.
    const int hi = std::min(m_maxClipSec, d);
    int lo = std::max(std::min(m_minClipSec, hi), 1);
    if (hi < lo)
        lo = std::max(hi, 1);
    // At least one clip is asked for, even when the video is shorter than lo, and never more than
    // m_maxClips.
    const int count = std::min(m_maxClips, std::max(1, d / lo));
    // Formats d as HH:MM:SS.000; for example, 3725 s becomes "01:02:05.000".
    const QString end = QStringLiteral("%1:%2:%3.000")
                            .arg(d / 3600, 2, 10, QLatin1Char('0'))
                            .arg((d % 3600) / 60, 2, 10, QLatin1Char('0'))
                            .arg(d % 60, 2, 10, QLatin1Char('0'));

    QString prompt = kPromptLines.join(QLatin1Char('\n'));
    // Values %1 to %5 are plain numbers or a timestamp, so none of them can insert a marker that a
    // later step would replace.
    prompt = fillPlaceholder(prompt, 1, QString::number(d));
    prompt = fillPlaceholder(prompt, 2, end);
    prompt = fillPlaceholder(prompt, 3, QString::number(count));
    prompt = fillPlaceholder(prompt, 4, QString::number(lo));
    prompt = fillPlaceholder(prompt, 5, QString::number(hi));
    // The transcript goes in last so a '%' inside it is never taken for a placeholder.
    return fillPlaceholder(prompt, 6, transcript);
}

// Entry point for a new request. It bundles the arguments so a retry can replay them, and always
// starts at attempt 0.
void ApiService::analyzeTranscript(const QString &transcript, int sourceDurationSec,
                                   AiAnalysisProvider provider, const QString &credential,
                                   SuccessCallback onSuccess, ErrorCallback onError)
{
    AnalyzeTranscriptParams params{transcript, sourceDurationSec, provider, credential,
                                   std::move(onSuccess), std::move(onError)};
    // Only the cloud path probes the service's health endpoint. The probe runs in parallel, and
    // its result is only logged; it does not gate the analysis.
    if (provider == AiAnalysisProvider::Gemini)
        probeApiHealthAsync();
    analyzeTranscriptWithAttempt(params, 0);
}

// attempt is 0 for a fresh request and 1 for the single automatic retry. The cleanup of an earlier
// request below runs only for attempt 0.
void ApiService::analyzeTranscriptWithAttempt(const AnalyzeTranscriptParams &params, int attempt)
{
    AppLogger *log = AppLogger::instance();
    // Callbacks are optional; without onError, a failure is only logged.
    const auto fail = [&params](const QString &message) {
        if (params.onError)
            params.onError(message);
    };

    // The old reply is removed from m_currentReply before the abort. Its finished handler then
    // leaves the new request's slot alone, and its own caller receives the cancel error.
    if (attempt == 0 && m_currentReply && m_currentReply->isRunning()) {
        log->log(kCategory, tr("检测到上一条 AI 请求仍在进行，先中断旧请求再发起新请求"));
        QPointer<QNetworkReply> previous = m_currentReply;
        m_currentReply.clear();
        previous->abort();
    }
    if (attempt == 0 && m_pendingRetry) {
        // The previous request is waiting for its retry: it must not take over from this one
        // later, so it ends now, cancelled, like an aborted request.
        log->log(kCategory, tr("检测到上一条 AI 请求仍在进行，先中断旧请求再发起新请求"));
        m_retryTimer->stop();
        const AnalyzeTranscriptParams dropped = std::move(*m_pendingRetry);
        m_pendingRetry.reset();
        // Worded like an aborted reply (Qt's own error text for it).
        const QString message = formatNetworkFailure(QNetworkReply::OperationCanceledError,
                                                     QStringLiteral("Operation canceled"), 0, QString());
        log->error(kCategory, tr("请求失败 attempt=%1 elapsed_ms=%2：%3").arg(QStringLiteral("1"), QStringLiteral("0"), message));
        // The dropped caller receives the same wording that a timeout or cancel produces in
        // onAnalyzeFinished.
        if (dropped.onError)
            dropped.onError(tr("%1\n\nAI 请求已自动中断，请直接重试「开始生成推荐片段」（无需重启应用）。").arg(message));
    }

    // Only the cloud path trims the credential. For DeepSeek the key is rejected only when empty,
    // and it is sent exactly as given.
    const QString trimmedCredential = params.credential.trimmed();
    if (params.provider == AiAnalysisProvider::Gemini) {
        if (trimmedCredential.isEmpty()) {
            fail(tr("未登录或登录已失效：请先使用 Google 登录后再进行 AI 分析。"));
            return;
        }
        // Same check as AnalysisPrerequisites, repeated here so that a caller who skipped it gets
        // a clear message instead of a request to an empty URL.
        if (AuthConfig::apiBaseUrl().trimmed().isEmpty()) {
            fail(tr("未配置云端分析地址：请设置环境变量 TOVALY_API_BASE_URL\n示例：")
                 + QStringLiteral("https://us-central1-<your-project>.cloudfunctions.net/api"));
            return;
        }
    } else if (params.provider == AiAnalysisProvider::DeepSeek && params.credential.isEmpty()) {
        fail(tr("DeepSeek API Key 未设置，请在「设置 → 基础设置」中填写"));
        return;
    }

    // Same clamp as buildAnalysisPrompt; the clamped value is what the cloud body and the log
    // carry.
    const int d = std::max(1, params.sourceDurationSec);
    QNetworkReply *reply = nullptr;
    QUrl url;
    QString label;
    if (params.provider == AiAnalysisProvider::Gemini) {
        url = QUrl(AuthConfig::joinApiPath(AuthConfig::normalizeApiBaseUrl(),
                                           QStringLiteral("api/ai/analyze")));
        label = QString::fromLatin1(kProxyLabel);
        // The cloud service builds the prompt itself from these fields. The clip limits go
        // unclamped, and the preferred model and about text are added only when non-empty.
        QJsonObject body{{QStringLiteral("transcript"), params.transcript},
                         {QStringLiteral("sourceMediaDurationSec"), d},
                         {QStringLiteral("minClipSec"), m_minClipSec},
                         {QStringLiteral("maxClipSec"), m_maxClipSec},
                         {QStringLiteral("maxClips"), m_maxClips}};
        const QString model = AppSettings::preferredAiModelId();
        if (!model.isEmpty())
            body.insert(QStringLiteral("preferred_model_id"), model);
        if (!m_about.isEmpty())
            body.insert(QStringLiteral("about"), m_about);
        // Both providers post with Connection: close, which asks the server to close the
        // connection after this answer, and with m_transferTimeoutMs as the transfer timeout.
        reply = NetworkManager::instance()->post(
            url, body,
            {{QStringLiteral("Authorization"), QStringLiteral("Bearer %1").arg(trimmedCredential)},
             {QStringLiteral("Connection"), QStringLiteral("close")}},
            m_transferTimeoutMs);
    } else if (params.provider == AiAnalysisProvider::DeepSeek) {
        url = QUrl(AuthConfig::deepSeekChatCompletionsUrl());
        label = QString::fromLatin1(kDeepSeekLabel);
        // DeepSeek receives the full prompt built locally, after the JSON-only system message, at
        // temperature 0.3.
        const QJsonObject body{
            {QStringLiteral("model"), QStringLiteral("deepseek-chat")},
            {QStringLiteral("messages"),
             QJsonArray{QJsonObject{{QStringLiteral("role"), QStringLiteral("system")},
                                    {QStringLiteral("content"), kDeepSeekSystemText}},
                        QJsonObject{{QStringLiteral("role"), QStringLiteral("user")},
                                    {QStringLiteral("content"),
                                     buildAnalysisPrompt(params.transcript, d)}}}},
            {QStringLiteral("temperature"), 0.3}};
        reply = NetworkManager::instance()->post(
            url, body,
            {{QStringLiteral("Authorization"), QStringLiteral("Bearer %1").arg(params.credential)},
             {QStringLiteral("Connection"), QStringLiteral("close")}},
            m_transferTimeoutMs);
    }
    // reply is null when NetworkManager returned none, or when the provider is neither Gemini nor
    // DeepSeek.
    if (!reply) {
        fail(tr("内部错误：无法创建网络请求"));
        return;
    }

    OutboundRecord::instance()->appendRequest(reply, OutboundRecord::Kind::Transcript);
    // From here on, this reply is the one that cancel, the hard timeout and a newer request act
    // on.
    m_currentReply = reply;
    const qint64 startedMs = QDateTime::currentMSecsSinceEpoch();
    log->log(kCategory, tr("开始请求 %1 attempt=%2 url=%3 源时长=%4 s 文字稿=%5 字符 传输超时=%6 ms")
                            .arg(label, QString::number(attempt), safeUrl(url), QString::number(d),
                                 QString::number(params.transcript.size()),
                                 QString::number(m_transferTimeoutMs)));
    qDebug().noquote() << "[ApiService] analyze start" << label << "attempt" << attempt << safeUrl(url)
                       << "duration" << d << "chars" << params.transcript.size();

    // params is captured by value, so the callbacks and the replay data live as long as the
    // connection.
    connect(reply, &QNetworkReply::finished, this,
            [this, reply, startedMs, url, attempt, label, params] {
                onAnalyzeFinished(reply, startedMs, url, attempt, label, params);
            });

    // The QPointer lets the timer tell whether the reply is already gone. The abort happens only
    // if this reply is still the current, running one; it then finishes with
    // OperationCanceledError and the interrupted-request message.
    const QPointer<QNetworkReply> guarded(reply);
    QTimer::singleShot(m_hardTimeoutMs, this, [this, guarded] {
        if (guarded && m_currentReply == guarded && guarded->isRunning()) {
            AppLogger::instance()->log(kCategory, tr("AI 请求超过硬超时 %1 ms，主动 abort")
                                                      .arg(m_hardTimeoutMs));
            guarded->abort();
        }
    });
}

void ApiService::onAnalyzeFinished(QNetworkReply *reply, qint64 startedMs, const QUrl &url,
                                   int attempt, const QString &label,
                                   const AnalyzeTranscriptParams &params)
{
    AppLogger *log = AppLogger::instance();
    // deleteLater defers the deletion, so the reply can still be read throughout this handler.
    reply->deleteLater();
    // The slot is cleared only if it holds this reply or nothing; a newer request's reply already
    // stored there is kept.
    if (!m_currentReply || m_currentReply == reply)
        m_currentReply.clear();
    const qint64 elapsed = QDateTime::currentMSecsSinceEpoch() - startedMs;
    const auto fail = [&params](const QString &message) {
        if (params.onError)
            params.onError(message);
    };

    const QByteArray body = reply->readAll();
    const int http = httpStatusOf(reply);

    if (reply->error() != QNetworkReply::NoError) {
        const QNetworkReply::NetworkError error = reply->error();
        logNetworkDiagnostics(kCategory, reply, url, elapsed, attempt, label);

        // Only a connection-level failure on the first attempt is retried, once, after
        // m_retryDelayMs. The network session is reset first, so the retry starts on a fresh
        // session.
        if (attempt == 0 && isRetryable(error)) {
            log->log(kCategory, tr("检测到可重试的网络错误，1.5 秒后自动重试（attempt=1）"));
            qDebug().noquote() << "[ApiService] retry scheduled after connection error";
            NetworkManager::instance()->resetSession();
            // Owned by the service, and dropped when a newer request starts first.
            m_pendingRetry = params;
            m_retryTimer->start(m_retryDelayMs);
            return;
        }

        QString message = formatNetworkFailure(reply);
        // The application's own service names the failure; say it in the user's terms.
        if (params.provider == AiAnalysisProvider::Gemini && http >= 400) {
            // For example, the code "invalid_id_token" with HTTP 401 becomes the sign-in-again
            // message. A body without a non-empty "error" string keeps the Qt-based text.
            const QJsonObject answer = QJsonDocument::fromJson(body).object();
            const QJsonValue code = answer.value(QStringLiteral("error"));
            if (code.isString() && !code.toString().isEmpty())
                message = proxyErrorMessage(code.toString(), http);
        }
        const bool timeoutOrCancel = isTimeoutOrCancel(error);
        if (timeoutOrCancel)
            log->log(kCategory, tr("检测到超时/取消，当前 AI 请求已结束，可直接重试"));
        log->error(kCategory, tr("请求失败 attempt=%1 elapsed_ms=%2：%3")
                                  .arg(QString::number(attempt), QString::number(elapsed), message));
        // Only the first 512 bytes of a failing body are logged.
        if (!body.isEmpty())
            log->warn(kCategory, tr("响应体(前512字节): %1").arg(QString::fromUtf8(body.left(512))));

        // The timeout/cancel wording takes precedence over the retried-once wording, even on
        // attempt 1.
        if (timeoutOrCancel) {
            fail(tr("%1\n\nAI 请求已自动中断，请直接重试「开始生成推荐片段」（无需重启应用）。").arg(message));
        } else if (attempt == 1) {
            fail(tr("%1\n\n已自动重试 1 次仍失败，请检查网络或 Firebase 日志。").arg(message));
        } else {
            fail(message);
        }
        return;
    }

    log->log(kCategory, tr("收到响应 attempt=%1 elapsed_ms=%2 http=%3 字节数=%4")
                            .arg(QString::number(attempt), QString::number(elapsed),
                                 QString::number(http), QString::number(body.size())));
    log->event(QStringLiteral("ai_analyze_success"),
               compactJson({{QStringLiteral("attempt"), attempt},
                            {QStringLiteral("elapsed_ms"), elapsed},
                            {QStringLiteral("http"), http},
                            {QStringLiteral("bytes"), body.size()}}));

    // A body that is not JSON fails here. Valid JSON that is not an object gives an empty object
    // below, which leads to each parser's missing-field error.
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(body, &parseError);
    if (parseError.error != QJsonParseError::NoError) {
        log->log(kCategory, tr("JSON 顶层解析失败: %1").arg(parseError.errorString()));
        fail(tr("JSON 解析失败: %1").arg(parseError.errorString()));
        return;
    }

    const QJsonObject object = document.object();
    QString error;
    QJsonArray clips;
    // DeepSeek answers in its chat-completions shape. The cloud service answers either with a
    // ready "clips" array or with a Gemini-style candidates object.
    if (params.provider == AiAnalysisProvider::DeepSeek) {
        clips = parseDeepSeekResponse(object, error);
    } else if (object.value(QStringLiteral("clips")).isArray()) {
        clips = object.value(QStringLiteral("clips")).toArray();
    } else {
        clips = parseGeminiResponse(object, error);
    }
    // An empty clips array with no error still counts as success and reaches onSuccess.
    if (!error.isEmpty()) {
        log->log(kCategory, tr("提取片段失败: %1").arg(error));
        fail(error);
        return;
    }
    log->log(kCategory, tr("解析成功 attempt=%1 片段数=%2")
                            .arg(QString::number(attempt), QString::number(clips.size())));
    if (params.onSuccess)
        params.onSuccess(clips);
}

// Model text may be wrapped in a Markdown fence; for example, "```json\n[ ... ]\n```" is cut down
// to "[ ... ]" before parsing.
QJsonArray ApiService::parseClipsJsonArrayFromModelText(QString text, QString &error) const
{
    text = text.trimmed();
    if (text.startsWith(QLatin1String("```json")))
        text.remove(0, 7);
    else if (text.startsWith(QLatin1String("```")))
        text.remove(0, 3);
    if (text.endsWith(QLatin1String("```")))
        text.chop(3);
    text = text.trimmed();

    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(text.toUtf8(), &parseError);
    // Valid JSON that is an object rather than an array is rejected too; the first 280 characters
    // of the text are logged to help diagnose it.
    if (parseError.error != QJsonParseError::NoError || !document.isArray()) {
        error = tr("AI 返回的裁剪方案无法解析为 JSON 数组");
        AppLogger::instance()->log(kCategory, tr("片段 JSON 解析失败: %1，原文前 280 字符: %2")
                                                  .arg(parseError.errorString(), text.left(280)));
        return {};
    }
    return document.array();
}

// Only the first candidate, and the text of its first part, is read; any other candidates and
// parts are ignored.
QJsonArray ApiService::parseGeminiResponse(const QJsonObject &object, QString &error) const
{
    const QJsonArray candidates = object.value(QStringLiteral("candidates")).toArray();
    if (candidates.isEmpty()) {
        error = tr("AI 未返回有效候选结果");
        return {};
    }
    const QJsonArray parts = candidates.first()
                                 .toObject()
                                 .value(QStringLiteral("content"))
                                 .toObject()
                                 .value(QStringLiteral("parts"))
                                 .toArray();
    if (parts.isEmpty()) {
        error = tr("AI 返回结果中无内容");
        return {};
    }
    return parseClipsJsonArrayFromModelText(
        parts.first().toObject().value(QStringLiteral("text")).toString(), error);
}

// An "error" object in the answer takes precedence: its message, or a generic text when the
// message is empty, is returned with no clips.
QJsonArray ApiService::parseDeepSeekResponse(const QJsonObject &object, QString &error) const
{
    const QJsonObject apiError = object.value(QStringLiteral("error")).toObject();
    if (!apiError.isEmpty()) {
        error = apiError.value(QStringLiteral("message")).toString();
        if (error.isEmpty())
            error = tr("DeepSeek API 返回错误");
        return {};
    }
    const QJsonArray choices = object.value(QStringLiteral("choices")).toArray();
    if (choices.isEmpty()) {
        error = tr("AI 未返回有效结果");
        return {};
    }
    // Reads choices[0].message.content; a missing field becomes an empty string, which then fails
    // to parse as an array.
    return parseClipsJsonArrayFromModelText(choices.first()
                                                .toObject()
                                                .value(QStringLiteral("message"))
                                                .toObject()
                                                .value(QStringLiteral("content"))
                                                .toString(),
                                            error);
}

// Known service error codes are matched first, then the HTTP status. For example, an unknown code
// with 429 gives the generic "HTTP 429" text, and with 503 it gives the temporarily-unavailable
// text.
QString ApiService::proxyErrorMessage(const QString &code, int httpStatus)
{
    if (code == QLatin1String("invalid_id_token") || code == QLatin1String("missing_bearer_token"))
        return tr("登录状态无效或已过期，请重新使用 Google 登录后再试。");
    if (code == QLatin1String("transcript_too_large"))
        return tr("文字稿过长，无法提交分析。");
    if (code == QLatin1String("all_models_failed"))
        return tr("服务端可用模型都调用失败，请稍后重试或调整模型顺序。");
    if (code == QLatin1String("ai_proxy_not_configured"))
        return tr("服务端未配置 AI 代理密钥，请联系管理员。");
    if (httpStatus == 401)
        return tr("AI 代理鉴权失败（HTTP 401），请重新登录。");
    if (httpStatus == 404)
        return tr("AI 分析接口不存在（HTTP 404）。请确认 TOVALY_API_BASE_URL 指向已部署的 Cloud Functions。");
    if (httpStatus == 413)
        return tr("提交内容过大（HTTP 413）。");
    if (httpStatus < 500)
        return tr("AI 代理返回错误（HTTP %1）。").arg(httpStatus);
    return tr("AI 代理或服务端暂时不可用（HTTP %1），请稍后重试。").arg(httpStatus);
}

// Fire-and-forget: the reply is not stored in m_currentReply, so cancel does not stop it, and it
// has its own timeout, m_healthTimeoutMs.
void ApiService::probeApiHealthAsync() const
{
    const QString base = AuthConfig::normalizeApiBaseUrl();
    // Nothing is probed when no base URL is configured.
    if (base.isEmpty())
        return;
    const QUrl url(AuthConfig::joinApiPath(base, QStringLiteral("healthz")));
    QNetworkReply *reply = NetworkManager::instance()->get(url, {}, m_healthTimeoutMs);
    if (!reply)
        return;
    connect(reply, &QNetworkReply::finished, this, [reply, url] {
        reply->deleteLater();
        const QByteArray body = reply->readAll();
        const int http = httpStatusOf(reply);
        // Success needs both HTTP 200 and no Qt error. aiModelsConfigured reads as 0 when the
        // field is absent.
        if (http == 200 && reply->error() == QNetworkReply::NoError) {
            const QJsonObject answer = QJsonDocument::fromJson(body).object();
            const int models = answer.value(QStringLiteral("aiModelsConfigured")).toInt();
            AppLogger::instance()->log(kCategory, QStringLiteral("healthz OK url=%1 aiModels=%2 mode=%3")
                                                      .arg(safeUrl(url), QString::number(models),
                                                           answer.value(QStringLiteral("mode")).toString()));
            AppLogger::instance()->event(QStringLiteral("api_healthz_ok"),
                                         compactJson({{QStringLiteral("http"), 200},
                                                      {QStringLiteral("ai_models"), models}}));
            return;
        }
        // A failed probe is only logged, with up to 200 bytes of the body; the analysis request is
        // unaffected.
        const QString line = QStringLiteral("healthz probe failed url=%1 qt=%2(%3) http=%4 body=%5")
                                 .arg(safeUrl(url), QString::number(int(reply->error())),
                                      reply->errorString(),
                                      http > 0 ? QString::number(http) : QStringLiteral("-"),
                                      QString::fromUtf8(body.left(200)));
        AppLogger::instance()->warn(kCategory, line);
        qWarning().noquote() << "[ApiService] healthz probe failed:" << line;
    });
}
