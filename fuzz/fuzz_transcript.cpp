// Transcripts from a recogniser or a cloud service: whisper-cli's full JSON, the cloud's
// verbose JSON with words[], SRT, the timestamped text, and the command line's --transcript file.
#include "FuzzSupport.h"
#include "app/TimedWord.h"
#include "cli/CliJson.h"
#include "media/SubtitleGenerator.h"
#include "transcription/TranscriptionService.h"

#include <QJsonDocument>
#include <QJsonObject>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz::ensureApplication();
    const QByteArray body = fuzz::bytes(data, size);
    QString transcript;
    QString error;
    QList<TimedWord> words;
    double maxEnd = 0;
    TranscriptionService::parseWhisperJsonFull(body, &transcript, &words, &maxEnd, &error);
    TranscriptionService::parseVerboseJson(body, &transcript, &maxEnd, &error, &words);
    SubtitleGenerator::parseTranscript(QString::fromUtf8(body));
    const QString srt = fuzz::asFile(data, size, QStringLiteral("input.srt"));
    TranscriptionService::parseSrtFile(srt, &transcript, &maxEnd, &error);
    const QJsonObject document = QJsonDocument::fromJson(body).object();
    CliJson::transcriptText(document, &transcript, &error, &words);
    return 0;
}
