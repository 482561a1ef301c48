#include "AnalysisRoutes.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>

#include "StandInService.h"
#include "recommender/AnalysisPromptReader.h"
#include "recommender/ClipRecommender.h"

namespace {

const char kProxyModelId[] = "gemini_primary";

QJsonArray modelList()
{
    return QJsonArray{
        QJsonObject{{QStringLiteral("id"), QStringLiteral("gemini_primary")},
                    {QStringLiteral("displayName"), QStringLiteral("Local recommender (Gemini route)")},
                    {QStringLiteral("provider"), QStringLiteral("gemini")}},
        QJsonObject{{QStringLiteral("id"), QStringLiteral("deepseek_primary")},
                    {QStringLiteral("displayName"), QStringLiteral("Local recommender (DeepSeek route)")},
                    {QStringLiteral("provider"), QStringLiteral("deepseek")}},
    };
}

// Numbers the client sends; absent ones keep their defaults, other types are refused.
bool readInt(const QJsonObject &body, const QString &key, int *value, QString *error)
{
    const QJsonValue v = body.value(key);
    if (v.isUndefined() || v.isNull())
        return true;
    if (!v.isDouble()) {
        *error = QStringLiteral("\"%1\" must be a number").arg(key);
        return false;
    }
    *value = static_cast<int>(std::clamp(v.toDouble(), -1.0e9, 1.0e9));
    return true;
}

void analyze(StandInService &service, const ServiceRequest &request, const Respond &respond)
{
    if (!service.requireUser(request, respond))
        return;
    const std::optional<QJsonObject> parsed = requireJsonBody(request, respond);
    if (!parsed)
        return;
    const QJsonObject &body = *parsed;
    QString error;
    const QJsonValue transcript = body.value(QStringLiteral("transcript"));
    if (!transcript.isString() || transcript.toString().trimmed().isEmpty()) {
        respond(ServiceResponse::error(400, QStringLiteral("missing_transcript"),
                                       QStringLiteral("\"transcript\" must be a non-empty string")));
        return;
    }
    if (transcript.toString().size() > service.options().maxTranscriptChars) {
        respond(ServiceResponse::error(413, QStringLiteral("transcript_too_large"),
                                       QStringLiteral("the transcript has %1 characters; the limit "
                                                      "is %2")
                                           .arg(transcript.toString().size())
                                           .arg(service.options().maxTranscriptChars)));
        return;
    }
    RecommendOptions options;
    if (!readInt(body, QStringLiteral("sourceMediaDurationSec"), &options.durationSec, &error)
        || !readInt(body, QStringLiteral("minClipSec"), &options.minClipSec, &error)
        || !readInt(body, QStringLiteral("maxClipSec"), &options.maxClipSec, &error)
        || !readInt(body, QStringLiteral("maxClips"), &options.maxClips, &error)) {
        respond(ServiceResponse::error(400, QStringLiteral("invalid_request"), error));
        return;
    }
    if (options.maxClips < 1) {
        respond(ServiceResponse::error(400, QStringLiteral("invalid_request"),
                                       QStringLiteral("\"maxClips\" must be at least 1")));
        return;
    }
    const QJsonValue preferred = body.value(QStringLiteral("preferred_model_id"));
    if (!preferred.isUndefined() && !preferred.isString()) {
        respond(ServiceResponse::error(400, QStringLiteral("invalid_request"),
                                       QStringLiteral("\"preferred_model_id\" must be a string")));
        return;
    }
    // Every listed model is the same recommender; an unknown preference falls back to the first.
    QString model = QString::fromLatin1(kProxyModelId);
    for (const QJsonValue &m : modelList()) {
        if (m.toObject().value(QStringLiteral("id")).toString() == preferred.toString())
            model = preferred.toString();
    }
    const QJsonArray clips = ClipRecommender::recommend(transcript.toString(), options);
    respond(ServiceResponse::json(200, QJsonObject{{QStringLiteral("clips"), clips},
                                                   {QStringLiteral("model"), model},
                                                   {QStringLiteral("requestId"), randomToken(9)}}));
}

void chatCompletions(StandInService &service, const ServiceRequest &request, const Respond &respond)
{
    const QString key = request.bearerToken();
    const QString accepted = service.options().acceptedApiKey;
    if (key.isEmpty() || (!accepted.isEmpty() && key != accepted)) {
        respond(ServiceResponse::vendorError(401, QStringLiteral("authentication_error"),
                            QStringLiteral("Authentication Fails (the API key is missing or invalid)")));
        return;
    }
    QJsonObject body;
    QString error;
    if (!request.jsonBody(&body, &error)) {
        respond(ServiceResponse::vendorError(400, QStringLiteral("invalid_request_error"), error));
        return;
    }
    const QString model = body.value(QStringLiteral("model")).toString();
    if (model != QLatin1String("deepseek-chat") && model != QLatin1String("deepseek-reasoner")) {
        respond(ServiceResponse::vendorError(400, QStringLiteral("invalid_request_error"),
                            QStringLiteral("Model Not Exist")));
        return;
    }
    const QJsonArray messages = body.value(QStringLiteral("messages")).toArray();
    QString prompt;
    bool hasUser = false;
    for (const QJsonValue &m : messages) {
        const QJsonObject message = m.toObject();
        if (message.value(QStringLiteral("role")).toString() == QLatin1String("user")) {
            prompt = message.value(QStringLiteral("content")).toString();
            hasUser = true;
        }
    }
    if (!hasUser) {
        respond(ServiceResponse::vendorError(400, QStringLiteral("invalid_request_error"),
                            QStringLiteral("\"messages\" must hold at least one user message")));
        return;
    }
    const AnalysisPromptReader::Result read = AnalysisPromptReader::read(prompt);
    // Without a transcript there is nothing to cut: an empty array, as the prompt asks for.
    const QJsonArray clips = read.hasTranscript
        ? ClipRecommender::recommend(read.transcript, read.options)
        : QJsonArray();
    const QString content = QString::fromUtf8(QJsonDocument(clips).toJson(QJsonDocument::Compact));
    const int promptTokens = static_cast<int>(prompt.size() / 4);
    const int answerTokens = static_cast<int>(content.size() / 4);
    respond(ServiceResponse::json(
        200,
        QJsonObject{
            {QStringLiteral("id"), QString(QStringLiteral("chatcmpl-") + randomToken(12))},
            {QStringLiteral("object"), QStringLiteral("chat.completion")},
            {QStringLiteral("created"), QDateTime::currentSecsSinceEpoch()},
            {QStringLiteral("model"), model},
            {QStringLiteral("choices"),
             QJsonArray{QJsonObject{
                 {QStringLiteral("index"), 0},
                 {QStringLiteral("message"),
                  QJsonObject{{QStringLiteral("role"), QStringLiteral("assistant")},
                              {QStringLiteral("content"), content}}},
                 {QStringLiteral("logprobs"), QJsonValue::Null},
                 {QStringLiteral("finish_reason"), QStringLiteral("stop")}}}},
            {QStringLiteral("usage"),
             QJsonObject{{QStringLiteral("prompt_tokens"), promptTokens},
                         {QStringLiteral("completion_tokens"), answerTokens},
                         {QStringLiteral("total_tokens"), promptTokens + answerTokens}}}}));
}

} // namespace

void AnalysisRoutes::install(StandInService &service)
{
    // The service's routes answer with and without the "/api" base path of the deployed service.
    service.addRoute(QStringLiteral("api/ai/analyze"), {"POST"},
                     QStringLiteral("^(?:/api)?/api/ai/analyze/?$"),
                     [&service](const ServiceRequest &request, const Respond &respond) {
                         analyze(service, request, respond);
                     });
    service.addRoute(QStringLiteral("healthz"), {"GET"}, QStringLiteral("^(?:/api)?/healthz/?$"),
                     [](const ServiceRequest &, const Respond &respond) {
                         respond(ServiceResponse::json(
                             200, QJsonObject{{QStringLiteral("ok"), true},
                                              {QStringLiteral("aiModelsConfigured"),
                                               modelList().size()},
                                              {QStringLiteral("mode"), QStringLiteral("local-standin")}}));
                     });
    service.addRoute(QStringLiteral("api/ai/models"), {"GET"},
                     QStringLiteral("^(?:/api)?/api/ai/models/?$"),
                     [](const ServiceRequest &, const Respond &respond) {
                         respond(ServiceResponse::json(
                             200, QJsonObject{{QStringLiteral("models"), modelList()}}));
                     });
    service.addRoute(QStringLiteral("deepseek/chat"), {"POST"},
                     QStringLiteral("^(?:/v1)?/chat/completions/?$"),
                     [&service](const ServiceRequest &request, const Respond &respond) {
                         chatCompletions(service, request, respond);
                     });
}
