/*
 * Registers four HTTP routes on a StandInService: an analysis endpoint, a health check, a model
 * list and a vendor-style chat-completions endpoint. Both POST handlers check the request strictly
 * and in a fixed order, and answer the first failure with a 400, 401 or 413 error. Valid requests
 * go to ClipRecommender::recommend, whose JSON array becomes the clips of the reply. The analysis
 * route takes its transcript and limits from named body fields, while the chat route pulls them
 * out of the user prompt through AnalysisPromptReader. modelList feeds the model listing, the
 * health count and the check of a preferred model.
 */
#include "AnalysisRoutes.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>

#include "StandInService.h"
#include "recommender/AnalysisPromptReader.h"
#include "recommender/ClipRecommender.h"

namespace {

// The model reported when the request names no preference or one not in modelList; it equals the
// id of the first entry.
const char kProxyModelId[] = "gemini_primary";

// Built afresh on each call. Its two entries are all that the models route lists, that the health
// route counts and that the analysis route accepts as a preference.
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

// The chat route rejects a request unless its first message content equals this text character for
// character.
const QString kDeepSeekSystemText = QStringLiteral(
    "You are a JSON-only API. Reply with ONLY a valid JSON array as requested by the user. No "
    "markdown code fences, no explanation text before or after.");

// The whole-number fields of an analysis request, each at least its minimum.
bool readInt(const QJsonObject &body, const QString &key, int minimum, int *value, QString *error)
{
    const QJsonValue v = body.value(key);
    // A value failing isWholeNumber is reported before any comparison with the minimum, and *value
    // is left untouched in that case.
    if (!isWholeNumber(v)) {
        *error = QStringLiteral("\"%1\" must be a whole number").arg(key);
        return false;
    }
    *value = v.toInt();
    if (*value < minimum) {
        *error = QStringLiteral("\"%1\" must be at least %2").arg(key).arg(minimum);
        return false;
    }
    return true;
}

void analyze(StandInService &service, const ServiceRequest &request, const Respond &respond)
{
    // The helpers are handed respond and the handler returns without answering, so any failure
    // reply comes from them.
    if (!service.requireUser(request, respond))
        return;
    const std::optional<QJsonObject> parsed = requireJsonBody(request, respond);
    if (!parsed)
        return;
    const QJsonObject &body = *parsed;
    QString error;
    const QJsonValue transcript = body.value(QStringLiteral("transcript"));
    // The transcript is checked before the key shape, so a body lacking it gets missing_transcript
    // rather than a shape error. Whitespace-only text counts as missing.
    if (!transcript.isString() || transcript.toString().trimmed().isEmpty()) {
        respond(ServiceResponse::error(400, QStringLiteral("missing_transcript"),
                                       QStringLiteral("\"transcript\" must be a non-empty string")));
        return;
    }
    // The body's keys are checked against the five analysis fields and the two optional ones.
    if (!requireShape(body,
                      {{QStringLiteral("transcript"), QStringLiteral("sourceMediaDurationSec"),
                        QStringLiteral("minClipSec"), QStringLiteral("maxClipSec"), QStringLiteral("maxClips")},
                       {QStringLiteral("preferred_model_id"), QStringLiteral("about")}},
                      respond))
        return;
    // Only the value is lower-cased, so "Close" passes, while keep-alive or an absent header is
    // rejected.
    if (request.header("connection").toLower() != "close") {
        respond(ServiceResponse::error(400, QStringLiteral("missing_connection_close"),
                                       QStringLiteral("analysis requests are sent with "
                                                      "\"Connection: close\"")));
        return;
    }
    // Length is counted in UTF-16 code units of the QString. For example, a limit of 100000
    // rejects a 100001-unit transcript with 413.
    if (transcript.toString().size() > service.options().maxTranscriptChars) {
        respond(ServiceResponse::error(413, QStringLiteral("transcript_too_large"),
                                       QStringLiteral("the transcript has %1 characters; the limit "
                                                      "is %2")
                                           .arg(transcript.toString().size())
                                           .arg(service.options().maxTranscriptChars)));
        return;
    }
    RecommendOptions options;
    // The || chain stops at the first failing field and leaves its message in error. For example,
    // maxClips of 0 against minimum 1 yields "maxClips must be at least 1", while minClipSec and
    // maxClipSec may be 0.
    if (!readInt(body, QStringLiteral("sourceMediaDurationSec"), 1, &options.durationSec, &error)
        || !readInt(body, QStringLiteral("minClipSec"), 0, &options.minClipSec, &error)
        || !readInt(body, QStringLiteral("maxClipSec"), 0, &options.maxClipSec, &error)
        || !readInt(body, QStringLiteral("maxClips"), 1, &options.maxClips, &error)) {
        respond(ServiceResponse::error(400, QStringLiteral("invalid_request"), error));
        return;
    }
    // Sent only when the user chose a model, trimmed and in lower case.
    const QJsonValue preferred = body.value(QStringLiteral("preferred_model_id"));
    // An absent preference passes. A present one such as " Gemini_primary" fails because trimming
    // and lowering would change it.
    if (!preferred.isUndefined()
        && (!preferred.isString() || preferred.toString().isEmpty()
            || preferred.toString() != preferred.toString().trimmed().toLower())) {
        respond(ServiceResponse::error(400, QStringLiteral("invalid_request"),
                                       QStringLiteral("\"preferred_model_id\" must be a non-empty, "
                                                      "trimmed, lower-case string when present")));
        return;
    }
    // What the user asks the clips to be about: sent only when there is something to say.
    const QJsonValue about = body.value(QStringLiteral("about"));
    // When present, about must hold non-whitespace text of at most 500 characters; 501 characters
    // fail.
    if (!about.isUndefined()
        && (!about.isString() || about.toString().trimmed().isEmpty() || about.toString().size() > 500)) {
        respond(ServiceResponse::error(400, QStringLiteral("invalid_request"),
                                       QStringLiteral("\"about\" must be a non-empty string of at most 500 "
                                                      "characters when present")));
        return;
    }
    // When about is absent, toString() yields an empty string, so options.about is empty.
    options.about = about.toString();
    // Every listed model is the same recommender; an unknown preference falls back to the first.
    QString model = QString::fromLatin1(kProxyModelId);
    // An absent preference converts to an empty string, which matches neither id, so model stays
    // gemini_primary; a preference of "deepseek_primary" is echoed back instead.
    for (const QJsonValue &m : modelList()) {
        if (m.toObject().value(QStringLiteral("id")).toString() == preferred.toString())
            model = preferred.toString();
    }
    // The chosen model only labels the reply; recommend receives just the transcript and options.
    const QJsonArray clips = ClipRecommender::recommend(transcript.toString(), options);
    respond(ServiceResponse::json(200, QJsonObject{{QStringLiteral("clips"), clips},
                                                   {QStringLiteral("model"), model},
                                                   {QStringLiteral("requestId"), randomToken(9)}}));
}

// What is wrong with a chat request's body, or nothing: exactly the model, the two messages (the
// fixed system text, then the user's prompt) and the temperature the application sends.
QString chatBodyProblem(const QJsonObject &body, QString *prompt)
{
    // The returned pair carries the message in its second member; a missing or extra key ends the
    // check here.
    if (const auto problem = shapeProblem(body, {{QStringLiteral("model"), QStringLiteral("messages"),
                                                   QStringLiteral("temperature")},
                                                  {}}))
        return problem->second;
    // Only this exact model string is accepted, and any other gets the vendor's wording for an
    // unknown model.
    if (body.value(QStringLiteral("model")).toString() != QLatin1String("deepseek-chat"))
        return QStringLiteral("Model Not Exist");
    const QJsonValue temperature = body.value(QStringLiteral("temperature"));
    // Exact double comparison: 0.3 parsed from JSON equals the literal, but 0.31 or the string
    // "0.3" fails.
    if (!temperature.isDouble() || temperature.toDouble() != 0.3)
        return QStringLiteral("\"temperature\" must be 0.3");
    const QJsonArray messages = body.value(QStringLiteral("messages")).toArray();
    if (messages.size() != 2)
        return QStringLiteral("\"messages\" must hold the system message and one user message");
    const QStringList roles{QStringLiteral("system"), QStringLiteral("user")};
    // Message 0 must have the system role and message 1 the user role, each with only role and
    // content keys and string content.
    for (int i = 0; i < 2; ++i) {
        const QJsonObject message = messages.at(i).toObject();
        if (shapeProblem(message, {{QStringLiteral("role"), QStringLiteral("content")}, {}})
            || message.value(QStringLiteral("role")).toString() != roles.at(i)
            || !message.value(QStringLiteral("content")).isString())
            return QStringLiteral("message %1 must be {\"role\": \"%2\", \"content\": <text>}")
                .arg(i)
                .arg(roles.at(i));
    }
    if (messages.at(0).toObject().value(QStringLiteral("content")).toString() != kDeepSeekSystemText)
        return QStringLiteral("the system message is not the JSON-only instruction");
    *prompt = messages.at(1).toObject().value(QStringLiteral("content")).toString();
    return {};
}

void chatCompletions(StandInService &service, const ServiceRequest &request, const Respond &respond)
{
    // An empty or malformed bearer is always rejected. When no accepted key is configured, any
    // other non-empty token passes.
    const QString key = request.bearerToken();
    const QString accepted = service.options().acceptedApiKey;
    if (key.isEmpty() || request.hasMalformedBearer() || (!accepted.isEmpty() && key != accepted)) {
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
    QString prompt;
    // The body is fully checked before the Connection header, unlike the analysis route, so a bad
    // body reports its own problem first.
    error = chatBodyProblem(body, &prompt);
    if (!error.isEmpty()) {
        respond(ServiceResponse::vendorError(400, QStringLiteral("invalid_request_error"), error));
        return;
    }
    if (request.header("connection").toLower() != "close") {
        respond(ServiceResponse::vendorError(400, QStringLiteral("invalid_request_error"),
                                             QStringLiteral("analysis requests are sent with "
                                                            "\"Connection: close\"")));
        return;
    }
    const QString model = body.value(QStringLiteral("model")).toString();
    // The transcript and the recommend options come from the prompt text, not from body fields.
    const AnalysisPromptReader::Result read = AnalysisPromptReader::read(prompt);
    // Without a transcript there is nothing to cut: an empty array, as the prompt asks for.
    const QJsonArray clips = read.hasTranscript
        ? ClipRecommender::recommend(read.transcript, read.options)
        : QJsonArray();
    const QString content = QString::fromUtf8(QJsonDocument(clips).toJson(QJsonDocument::Compact));
    // Token counts are estimates: characters divided by four, truncated. For example, a
    // 1002-character prompt gives 250, and content "[]" gives 0.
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

// Handlers capture service by reference, so it must outlive the routes it installs here.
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
                         // aiModelsConfigured is modelList().size(), which is 2.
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
    // Matches /chat/completions with or without a /v1 prefix and a trailing slash, and not under
    // the /api prefixes of the other routes.
    service.addRoute(QStringLiteral("deepseek/chat"), {"POST"},
                     QStringLiteral("^(?:/v1)?/chat/completions/?$"),
                     [&service](const ServiceRequest &request, const Respond &respond) {
                         chatCompletions(service, request, respond);
                     });
}
