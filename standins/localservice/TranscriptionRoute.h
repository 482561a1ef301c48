#pragma once

#include <QJsonObject>
#include <QList>
#include <QString>

class StandInService;

// The speech-to-text host's transcription route: a multipart upload answered in the host's
// json / text / srt / verbose_json formats by a local whisper-cli compatible program.
class TranscriptionRoute final
{
public:
    TranscriptionRoute() = delete;
    static void install(StandInService &service);

    struct Segment
    {
        double start = 0;
        double end = 0;
        QString text;
    };
    static QList<Segment> parseSrt(const QString &srt);
    static QJsonObject verboseJson(const QList<Segment> &segments, const QString &language,
                                   double durationSec);
    // The host's largest accepted file.
    static constexpr qint64 kMaxFileBytes = 25LL * 1024 * 1024;
};
