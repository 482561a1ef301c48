// Times the stand-in service's clip recommender on a three-hour transcript of about 2,000
// segments, as the analysis route receives it (text in, clip array out).
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QStringList>

#include <algorithm>
#include <cstdio>

#include "ClipRecommender.h"

namespace {

// Builds bracketed "[start --> end] sentence" lines over three hours and reports how many lines it
// wrote through segmentCount.
QString threeHourTranscript(int *segmentCount)
{
    static const QStringList sentences{
        QStringLiteral("Why do most people give up right before it starts to work"),
        QStringLiteral("Here is the one thing nobody told me when I started"),
        QStringLiteral("First you need to stop chasing every new idea"),
        QStringLiteral("I remember the day our biggest client walked away"),
        QStringLiteral("That mistake cost us three months and a lot of money"),
        QStringLiteral("So let us look at the numbers together"),
        QStringLiteral("You will be surprised how simple the fix is"),
        QStringLiteral("And honestly this changed how I run the whole team")};
    QString text;
    const qint64 totalMs = 3LL * 3600 * 1000;
    qint64 t = 0;
    int i = 0;
    // Stops once a segment would start within the last 6 s.
    while (t < totalMs - 6000) {
        // Lengths vary with i. For example, i = 3 gives 4200 + 2931 % 2000 = 5131 ms.
        const qint64 length = 4200 + (i * 977) % 2000; // 4.2-6.2 s
        QString line = sentences[i % sentences.size()];
        // Every third line (i % 3 == 2) ends with a period. Otherwise lines with i divisible by 11
        // get a question mark, so i = 0 ends in "?" and i = 2 in ".".
        line += (i % 3 == 2) ? QStringLiteral(".") : (i % 11 == 0 ? QStringLiteral("?") : QString());
        text += QStringLiteral("[%1 --> %2] %3\n")
                    .arg(ClipRecommender::formatTimestamp(t), ClipRecommender::formatTimestamp(t + length), line);
        // Segments are separated by 150 ms, plus a 1.8 s pause after every seventh segment (i % 7
        // == 6).
        t += length + 150 + (i % 7 == 6 ? 1800 : 0);
        ++i;
    }
    *segmentCount = i;
    return text;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    int segments = 0;
    const QString transcript = threeHourTranscript(&segments);
    // The printed line reads these as three hours of media, 30 to 90 s clips and at most 20 clips.
    const RecommendOptions options{3 * 3600, 30, 90, 20};

    QList<qint64> runsUs;
    int clips = 0;
    for (int run = 0; run < 7; ++run) {
        QElapsedTimer clock;
        clock.start();
        clips = static_cast<int>(ClipRecommender::recommend(transcript, options).size());
        // Stored in microseconds and divided by 1000 when printed, giving milliseconds with one
        // decimal.
        runsUs.append(clock.nsecsElapsed() / 1000);
    }
    // After sorting, index 3 of the seven runs is the median, first() the best and last() the
    // worst.
    std::sort(runsUs.begin(), runsUs.end());
    std::printf("recommender: %d segments, %lld characters, 3 h media, 30-90 s, up to 20 clips -> %d clips\n",
                segments, static_cast<long long>(transcript.size()), clips);
    std::printf("time per answer: median %.1f ms, best %.1f ms, worst %.1f ms (7 runs)\n",
                runsUs[runsUs.size() / 2] / 1000.0, runsUs.first() / 1000.0, runsUs.last() / 1000.0);
    return 0;
}
