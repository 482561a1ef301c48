// Captions from recognised words: the cue building and the subtitle writers for every style, with
// word texts and times taken from the input (a hostile transcript may carry any text).
#include "FuzzSupport.h"
#include "app/TimedWord.h"
#include "media/CaptionCues.h"
#include "media/SubtitleGenerator.h"

#include <QStringList>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz::ensureApplication();
    // Each line: two bytes of timing, then the word's text.
    QList<TimedWord> words;
    double t = 0.0;
    for (const QByteArray &line : fuzz::bytes(data, size).split('\n')) {
        if (line.size() < 2)
            continue;
        const double gap = static_cast<unsigned char>(line[0]) / 50.0 - 1.0;
        const double length = static_cast<unsigned char>(line[1]) / 40.0;
        t += gap;
        words.append({t, t + length, QString::fromUtf8(line.mid(2))});
        t += length;
    }
    const QList<CaptionCue> cues = CaptionCues::fromWords(words, 0.0, t + 1.0);
    const QList<SubtitleSegment> segments = SubtitleGenerator::cueSegments(cues);
    const QString path = fuzz::asFile(nullptr, 0, QStringLiteral("out.ass"));
    for (const QString &style : SubtitleGenerator::styleKeys())
        SubtitleGenerator::writeAss(path, segments, 0.0, style, 1080, 1920);
    SubtitleGenerator::writeSrt(fuzz::asFile(nullptr, 0, QStringLiteral("out.srt")), segments, 0.0);
    return 0;
}
