// The loopback stand-in's readers of what clients send: multipart uploads, byte ranges, the
// analysis prompt and its transcript, SRT from the recogniser.
#include "FuzzSupport.h"
#include "AnalysisPromptReader.h"
#include "ByteRange.h"
#include "ClipRecommender.h"
#include "MultipartForm.h"
#include "TranscriptionRoute.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz::ensureApplication();
    const QByteArray body = fuzz::bytes(data, size);
    const qsizetype newline = body.indexOf('\n');
    const QByteArray head = newline < 0 ? body : body.left(newline);
    const QByteArray rest = newline < 0 ? QByteArray() : body.mid(newline + 1);
    QList<MultipartPart> parts;
    QString error;
    MultipartForm::parse(head, rest, &parts, &error);
    ByteRange::parse(head, rest.size());
    const QString text = QString::fromUtf8(body);
    AnalysisPromptReader::read(text);
    ClipRecommender::recommend(text, RecommendOptions{0, 5, 60, 10});
    TranscriptionRoute::parseSrt(text);
    return 0;
}
