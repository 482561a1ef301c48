/*
 * Serves the speech-to-text upload route. transcribe checks the bearer key and the multipart form
 * in a fixed order and answers the first failure at once with a vendor-style error. When every
 * check passes, it hands the audio to a TranscriptionJob, which runs the external converter and
 * recogniser and sends the answer itself. parseSrt turns SRT text into timed segments, and
 * verboseJson lays those segments out as a verbose_json object; both are static and keep no state.
 * install registers the route, and the service's options supply the accepted key, program paths
 * and timeout for each request.
 */
#include "TranscriptionRoute.h"

#include <QJsonArray>
#include <QRegularExpression>

#include "MultipartForm.h"
#include "StandInService.h"
#include "TranscriptionJob.h"

namespace {

// Reads four consecutive captures starting at first as hours, minutes, seconds and milliseconds.
// For example, "01:02:03,045" gives 3600 + 120 + 3 + 0.045 = 3723.045 seconds.
double srtSeconds(const QRegularExpressionMatch &m, int first)
{
    return m.captured(first).toInt() * 3600.0 + m.captured(first + 1).toInt() * 60.0
        + m.captured(first + 2).toInt() + m.captured(first + 3).toInt() / 1000.0;
}

// Returns the UTF-8 text of the first part with this name, trimmed, or an empty string when there
// is none. present tells an empty value apart from an absent part, which the language check needs.
QString partText(const QList<MultipartPart> &parts, const QString &name, bool *present = nullptr)
{
    for (const MultipartPart &part : parts) {
        if (part.name == name) {
            if (present)
                *present = true;
            return QString::fromUtf8(part.data).trimmed();
        }
    }
    if (present)
        *present = false;
    return {};
}

void transcribe(StandInService &service, const ServiceRequest &request, const Respond &respond)
{
    const ServiceOptions &options = service.options();
    const QString key = request.bearerToken();
    // An empty key gets the "didn't provide" message and a malformed header gets "Incorrect". When
    // no accepted key is configured, any non-empty well-formed key passes.
    if (key.isEmpty() || request.hasMalformedBearer()
        || (!options.acceptedApiKey.isEmpty() && key != options.acceptedApiKey)) {
        respond(ServiceResponse::vendorError(401, QStringLiteral("invalid_request_error"),
                                             key.isEmpty() ? QStringLiteral("You didn't provide an API key.")
                                                           : QStringLiteral("Incorrect API key provided.")));
        return;
    }
    QList<MultipartPart> parts;
    QString error;
    // A malformed body is reported with the parser's own message as a 400.
    if (!MultipartForm::parse(request.header("content-type"), request.body, &parts, &error)) {
        respond(ServiceResponse::vendorError(400, QStringLiteral("invalid_request_error"), error));
        return;
    }
    // Exactly the parts the application sends, each once; the granularity list may name "segment"
    // and "word", once each.
    static const QStringList known{QStringLiteral("file"), QStringLiteral("model"),
                                   QStringLiteral("response_format"), QStringLiteral("language")};
    static const QString granularity = QStringLiteral("timestamp_granularities[]");
    QStringList seen;
    for (const MultipartPart &part : std::as_const(parts)) {
        if (part.name == granularity) {
            // A granularity entry is tracked as "name=value", so "word" and "segment" may each
            // appear once while the plain field name never lands in seen. Any other value, or a
            // repeat of the same value, falls through to the check below, where it is rejected as
            // unrecognised or repeated.
            const QString value = granularity + QLatin1Char('=') + QString::fromUtf8(part.data.trimmed());
            if ((value.endsWith(QLatin1String("=word")) || value.endsWith(QLatin1String("=segment")))
                && !seen.contains(value)) {
                seen.append(value);
                continue;
            }
        }
        if (!known.contains(part.name) || seen.contains(part.name)) {
            respond(ServiceResponse::vendorError(400, QStringLiteral("invalid_request_error"),
                                                 QStringLiteral("Unrecognized or repeated request "
                                                                "argument supplied: %1").arg(part.name)));
            return;
        }
        seen.append(part.name);
    }
    // Only response_format is demanded here; file and model are checked further down with their
    // own messages.
    if (!seen.contains(QStringLiteral("response_format"))) {
        respond(ServiceResponse::vendorError(400, QStringLiteral("invalid_request_error"),
                                             QStringLiteral("response_format is required.")));
        return;
    }
    const MultipartPart *file = nullptr;
    // The loop above already rejects a second "file" part, so at most one candidate remains; a
    // file part without a file name counts as missing.
    for (const MultipartPart &part : std::as_const(parts)) {
        if (part.name == QLatin1String("file") && !part.fileName.isEmpty())
            file = &part;
    }
    if (!file) {
        respond(ServiceResponse::vendorError(400, QStringLiteral("invalid_request_error"),
                                             QStringLiteral("You must provide a file part named "
                                                            "\"file\" with a file name.")));
        return;
    }
    // The size limit is checked before emptiness, so an oversized upload always gets 413 rather
    // than any other error.
    if (file->data.size() > TranscriptionRoute::kMaxFileBytes) {
        respond(ServiceResponse::vendorError(
            413, QStringLiteral("invalid_request_error"),
            QStringLiteral("Maximum content size limit (%1) exceeded (%2 bytes read)")
                .arg(TranscriptionRoute::kMaxFileBytes)
                .arg(file->data.size())));
        return;
    }
    if (file->data.isEmpty()) {
        respond(ServiceResponse::vendorError(400, QStringLiteral("invalid_request_error"),
                                             QStringLiteral("The uploaded file is empty.")));
        return;
    }
    // An absent model part yields an empty string and fails the same way as a wrong value.
    if (partText(parts, QStringLiteral("model")) != QLatin1String("whisper-1")) {
        respond(ServiceResponse::vendorError(400, QStringLiteral("invalid_request_error"),
                                             QStringLiteral("\"model\" must be whisper-1.")));
        return;
    }
    const QString format = partText(parts, QStringLiteral("response_format"));
    static const QStringList formats{QStringLiteral("json"), QStringLiteral("text"),
                                     QStringLiteral("srt"), QStringLiteral("verbose_json")};
    if (!formats.contains(format)) {
        respond(ServiceResponse::vendorError(400, QStringLiteral("invalid_request_error"),
                                             QStringLiteral("response_format must be one of %1.")
                                                 .arg(formats.join(QStringLiteral(", ")))));
        return;
    }
    bool hasLanguage = false;
    const QString language = partText(parts, QStringLiteral("language"), &hasLanguage);
    static const QRegularExpression iso639(QStringLiteral("^[a-z]{2,3}$"));
    // A language part sent with an empty value is present but fails the two-or-three lowercase
    // letter pattern, so it is rejected; only a missing part leaves the choice to the recogniser.
    if (hasLanguage && !iso639.match(language).hasMatch()) {
        respond(ServiceResponse::vendorError(400, QStringLiteral("invalid_request_error"),
                                             QStringLiteral("language must be an ISO-639-1 code "
                                                            "such as en or zh.")));
        return;
    }
    // Configuration is checked last, so clients still get validation errors from a service that
    // cannot transcribe.
    if (options.whisperCli.isEmpty() || options.whisperModel.isEmpty()) {
        respond(ServiceResponse::vendorError(
            503, QStringLiteral("server_error"),
            QStringLiteral("Speech to text is not configured on this local service: start it with "
                           "--whisper-cli <program> --whisper-model <model file>.")));
        return;
    }
    TranscriptionJob::Settings settings{options.ffmpeg, options.whisperCli,
                                        options.whisperModel, language, format,
                                        options.processTimeoutMs};
    // The granularity field may come more than once ("segment" and "word").
    for (const MultipartPart &part : parts) {
        // Word timestamps are only honoured for verbose_json; with any other format a "word" entry
        // is accepted but has no effect.
        if (part.name == QLatin1String("timestamp_granularities[]") && part.data.trimmed() == "word")
            settings.words = format == QLatin1String("verbose_json");
    }
    // The job is parented to the service, so Qt deletes it with the service if it still exists
    // then; the service must therefore outlive the request.
    auto *job = new TranscriptionJob(settings, file->data, respond, &service);
    job->start();
}

} // namespace

QList<TranscriptionRoute::Segment> TranscriptionRoute::parseSrt(const QString &srt)
{
    // Matches a timing line with comma or dot before the milliseconds, e.g. "00:01:02,500 -->
    // 00:01:05,000" gives 62.5 to 65.0. Cue number lines have no colons and are skipped by the
    // match.
    static const QRegularExpression times(QStringLiteral(
        "^\\s*(\\d+):(\\d{2}):(\\d{2})[,.](\\d{3})\\s*-->\\s*(\\d+):(\\d{2}):(\\d{2})[,.](\\d{3})"));
    QList<Segment> segments;
    QString normalized = srt;
    // CRLF is normalised first so a stray "\r" never ends up in the text or blocks the blank-line
    // test.
    normalized.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    const QStringList lines = normalized.split(QLatin1Char('\n'));
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const QRegularExpressionMatch m = times.match(lines[i]);
        if (!m.hasMatch())
            continue;
        Segment segment{srtSeconds(m, 1), srtSeconds(m, 5), {}};
        QStringList text;
        // Every non-blank line after the timing line belongs to the cue; the outer loop resumes
        // after the last line consumed here.
        while (i + 1 < lines.size() && !lines[i + 1].trimmed().isEmpty())
            text.append(lines[++i].trimmed());
        segment.text = text.join(QLatin1Char(' ')).trimmed();
        // Cues whose text is empty are dropped, so segment ids stay consecutive over the kept ones
        // only.
        if (!segment.text.isEmpty())
            segments.append(segment);
    }
    return segments;
}

QJsonObject TranscriptionRoute::verboseJson(const QList<Segment> &segments, const QString &language,
                                            double durationSec)
{
    QJsonArray array;
    QStringList texts;
    for (qsizetype i = 0; i < segments.size(); ++i) {
        const Segment &s = segments[i];
        // Each segment carries fixed values for seek, temperature, avg_logprob, compression_ratio
        // and no_speech_prob, with an empty tokens list. Its text gets a leading space, while the
        // top-level text joins the bare segment texts with single spaces.
        array.append(QJsonObject{{QStringLiteral("id"), int(i)},
                                 {QStringLiteral("seek"), 0},
                                 {QStringLiteral("start"), s.start},
                                 {QStringLiteral("end"), s.end},
                                 {QStringLiteral("text"), QString(QLatin1Char(' ') + s.text)},
                                 {QStringLiteral("tokens"), QJsonArray()},
                                 {QStringLiteral("temperature"), 0.0},
                                 {QStringLiteral("avg_logprob"), -0.3},
                                 {QStringLiteral("compression_ratio"), 1.2},
                                 {QStringLiteral("no_speech_prob"), 0.05}});
        texts.append(s.text);
    }
    return QJsonObject{{QStringLiteral("task"), QStringLiteral("transcribe")},
                       {QStringLiteral("language"), language},
                       {QStringLiteral("duration"), durationSec},
                       {QStringLiteral("text"), texts.join(QLatin1Char(' '))},
                       {QStringLiteral("segments"), array}};
}

void TranscriptionRoute::install(StandInService &service)
{
    // POST only, on /v1/audio/transcriptions with an optional trailing slash. The lambda holds the
    // service by reference, so the service must outlive its routes.
    service.addRoute(QStringLiteral("openai/transcriptions"), {"POST"},
                     QStringLiteral("^/v1/audio/transcriptions/?$"),
                     [&service](const ServiceRequest &request, const Respond &respond) {
                         transcribe(service, request, respond);
                     });
}
