#include <QtTest>

#include "AnalysisPromptReader.h"
#include "ClipRecommender.h"

// The stand-in's deterministic recommender: transcript parsing, and the promises every answer
// keeps (whole sentences, lengths within bounds, inside the media, no overlaps, ordered ids).
class tst_ClipRecommender final : public QObject
{
    Q_OBJECT

private slots:
    void parseTranscript();
    void timestamps_data();
    void timestamps();
    void clipsKeepTheirPromises_data();
    void clipsKeepTheirPromises();
    void deterministicAndDescriptive();
    void sparseSpeechIsPaddedWithSilence();
    void noUsableText();
    void promptReader();

private:
    static QString transcript(int segments, double segmentSec, double gapSec, bool punctuated,
                              const QStringList &sentences = {});
};

QString tst_ClipRecommender::transcript(int segments, double segmentSec, double gapSec, bool punctuated,
                                        const QStringList &sentences)
{
    static const QStringList english{
        QStringLiteral("Why do most people fail at this"), QStringLiteral("Here is the secret nobody tells you"),
        QStringLiteral("First you need to stop doing the wrong thing"),
        QStringLiteral("I remember when I started ten years ago"), QStringLiteral("It changed my life"),
        QStringLiteral("The biggest mistake is waiting"), QStringLiteral("So let us talk about money and time")};
    const QStringList &pool = sentences.isEmpty() ? english : sentences;
    QString text;
    double t = 0.25;
    for (int i = 0; i < segments; ++i) {
        // Every third segment ends a sentence; the others run on.
        QString line = pool[i % pool.size()];
        if (punctuated && i % 3 == 2)
            line += (i % 2 ? QStringLiteral("?") : QStringLiteral("."));
        const double length = segmentSec * (0.7 + 0.1 * (i % 7));
        text += QStringLiteral("[%1 --> %2] %3\n")
                    .arg(ClipRecommender::formatTimestamp(qRound64(t * 1000)),
                         ClipRecommender::formatTimestamp(qRound64((t + length) * 1000)), line);
        t += length + gapSec * (i % 5 == 4 ? 3 : 1);
    }
    return text;
}

void tst_ClipRecommender::parseTranscript()
{
    const QString text = QStringLiteral(
        "[00:00:01.000 --> 00:00:03.500] Hello there.\n"
        "not a cue line\n"
        "[00:00:04,25 --> 00:00:05.5]  comma and short millis  \n"
        "[00:00:06.000 --> 00:00:07.000]    \n"
        "[bad --> 00:00:09.000] broken start\n"
        "[01:02:05.500 --> 100:00:00.000] long hours\n"
        "[00:00:00.000 --> 99:99:99.999] whole-file fallback\n");
    const QList<TranscriptSegment> s = ClipRecommender::parseTranscript(text);
    QCOMPARE(s.size(), 4);
    QCOMPARE(s[0].startMs, 1000);
    QCOMPARE(s[0].endMs, 3500);
    QCOMPARE(s[0].text, QStringLiteral("Hello there."));
    QCOMPARE(s[1].startMs, 4250);
    QCOMPARE(s[1].endMs, 5500);
    QCOMPARE(s[1].text, QStringLiteral("comma and short millis"));
    QCOMPARE(s[2].startMs, 3725500);
    QCOMPARE(s[2].endMs, 360000000);
    QCOMPARE(s[3].endMs, ((99LL * 60 + 99) * 60 + 99) * 1000 + 999);
}

void tst_ClipRecommender::timestamps_data()
{
    QTest::addColumn<qint64>("ms");
    QTest::addColumn<QString>("text");
    QTest::newRow("zero") << qint64(0) << QStringLiteral("00:00:00.000");
    QTest::newRow("mixed") << qint64(3725500) << QStringLiteral("01:02:05.500");
    QTest::newRow("hundred hours") << qint64(360000001) << QStringLiteral("100:00:00.001");
}

void tst_ClipRecommender::timestamps()
{
    QFETCH(qint64, ms);
    QFETCH(QString, text);
    QCOMPARE(ClipRecommender::formatTimestamp(ms), text);
    bool ok = false;
    QCOMPARE(ClipRecommender::parseTimestamp(text, &ok), ms);
    QVERIFY(ok);
}

void tst_ClipRecommender::clipsKeepTheirPromises_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("duration");
    QTest::addColumn<int>("minSec");
    QTest::addColumn<int>("maxSec");
    QTest::addColumn<int>("maxClips");
    QTest::addColumn<int>("expectedClips"); // -1: any number >= 1

    const QString tenMinutes = transcript(150, 4.0, 0.3, true);
    QTest::newRow("defaults, ten minutes") << tenMinutes << 600 << 30 << 90 << 20 << -1;
    QTest::newRow("one clip asked") << tenMinutes << 600 << 30 << 90 << 1 << 1;
    QTest::newRow("short clips") << tenMinutes << 600 << 5 << 12 << 20 << 20;
    QTest::newRow("min above max") << tenMinutes << 600 << 80 << 40 << 5 << -1;
    QTest::newRow("media ends before speech") << tenMinutes << 200 << 30 << 90 << 20 << -1;
    QTest::newRow("no punctuation") << transcript(150, 4.0, 0.3, false) << 600 << 30 << 90 << 20 << -1;
    QTest::newRow("twenty second video")
        << QStringLiteral("[00:00:00.500 --> 00:00:06.000] Hello and welcome.\n"
                          "[00:00:06.500 --> 00:00:19.000] This is the whole story!\n")
        << 20 << 30 << 90 << 20 << 1;
}

void tst_ClipRecommender::clipsKeepTheirPromises()
{
    QFETCH(QString, text);
    QFETCH(int, duration);
    QFETCH(int, minSec);
    QFETCH(int, maxSec);
    QFETCH(int, maxClips);
    QFETCH(int, expectedClips);

    const QList<TranscriptSegment> segments = ClipRecommender::parseTranscript(text);
    const RecommendOptions options{duration, minSec, maxSec, maxClips};
    const ClipRecommender::Bounds b = ClipRecommender::normalized(options, segments);
    const QJsonArray clips = ClipRecommender::recommend(segments, options);

    if (expectedClips >= 0)
        QCOMPARE(clips.size(), expectedClips);
    else
        QVERIFY(!clips.isEmpty());
    QVERIFY(clips.size() <= maxClips);
    qint64 previousEnd = -1;
    for (int i = 0; i < clips.size(); ++i) {
        const QJsonObject c = clips[i].toObject();
        QCOMPARE(c.value(QStringLiteral("clip_id")).toString(),
                 QStringLiteral("clip_%1").arg(i + 1, 3, 10, QLatin1Char('0')));
        bool okStart = false;
        bool okEnd = false;
        const qint64 start = ClipRecommender::parseTimestamp(c.value(QStringLiteral("start_time")).toString(), &okStart);
        const qint64 end = ClipRecommender::parseTimestamp(c.value(QStringLiteral("end_time")).toString(), &okEnd);
        QVERIFY(okStart && okEnd);
        const QByteArray where = QStringLiteral("clip %1: %2-%3").arg(i).arg(start).arg(end).toUtf8();
        QVERIFY2(start >= 0 && end <= qint64(duration) * 1000, where.constData());
        QVERIFY2(end - start >= b.minMs && end - start <= b.maxMs, where.constData());
        QVERIFY2(start >= previousEnd, where.constData());
        previousEnd = end;
        // Whole sentences: no clip edge falls inside a spoken segment.
        for (const TranscriptSegment &s : segments) {
            QVERIFY2(!(start > s.startMs && start < s.endMs), where.constData());
            if (s.endMs <= qint64(duration) * 1000)
                QVERIFY2(!(end > s.startMs && end < s.endMs), where.constData());
        }
        const int score = c.value(QStringLiteral("virality_score")).toInt();
        QVERIFY(score >= 1 && score <= 100);
        QVERIFY(!c.value(QStringLiteral("title")).toString().isEmpty());
        QVERIFY(!c.value(QStringLiteral("description")).toString().isEmpty());
        QVERIFY(!c.value(QStringLiteral("category")).toString().isEmpty());
        QVERIFY(!c.value(QStringLiteral("hashtags")).toArray().isEmpty());
        QVERIFY(c.value(QStringLiteral("best_platforms")).toArray().contains(QStringLiteral("tiktok")));
    }
}

void tst_ClipRecommender::deterministicAndDescriptive()
{
    const QString text = transcript(90, 4.0, 0.3, true);
    const RecommendOptions options{400, 30, 60, 5};
    QCOMPARE(ClipRecommender::recommend(text, options), ClipRecommender::recommend(text, options));

    // A hook-heavy stretch outscores a flat one and names the clip.
    QString mixed;
    for (int i = 0; i < 10; ++i) {
        mixed += QStringLiteral("[00:00:%1.000 --> 00:00:%2.000] The weather report is on the table.\n")
                     .arg(i * 5, 2, 10, QLatin1Char('0'))
                     .arg(i * 5 + 4, 2, 10, QLatin1Char('0'));
    }
    mixed += QStringLiteral("[00:01:00.000 --> 00:01:05.000] Why is this the biggest secret?\n"
                            "[00:01:05.500 --> 00:01:10.000] Stop making this mistake!\n"
                            "[00:01:10.500 --> 00:01:15.000] Learn how in three steps.\n"
                            "[00:01:15.500 --> 00:01:20.000] You will never forget it!\n");
    const QJsonArray clips = ClipRecommender::recommend(mixed, {80, 15, 20, 1});
    QCOMPARE(clips.size(), 1);
    const QJsonObject best = clips.first().toObject();
    QVERIFY2(best.value(QStringLiteral("start_time")).toString() >= QLatin1String("00:00:59"),
             qPrintable(best.value(QStringLiteral("start_time")).toString()));
    QCOMPARE(best.value(QStringLiteral("title")).toString(), QStringLiteral("Why is this the biggest secret?"));
    QCOMPARE(best.value(QStringLiteral("category")).toString(), QStringLiteral("tutorial"));
    QVERIFY(best.value(QStringLiteral("hashtags")).toArray().contains(QStringLiteral("#howto")));

    const QJsonArray chinese = ClipRecommender::recommend(
        QStringLiteral("[00:00:00.000 --> 00:00:10.000] 为什么大多数人都会失败？\n"
                       "[00:00:10.500 --> 00:00:20.000] 我记得那时候的故事。\n"),
        {30, 10, 30, 1});
    QCOMPARE(chinese.size(), 1);
    QVERIFY(!chinese.first().toObject().value(QStringLiteral("hashtags")).toArray().isEmpty());
}

void tst_ClipRecommender::sparseSpeechIsPaddedWithSilence()
{
    // Ten seconds of speech in a minute of media still gives a clip of the shortest length.
    const QJsonArray clips = ClipRecommender::recommend(
        QStringLiteral("[00:00:20.000 --> 00:00:30.000] Only one sentence here.\n"), {60, 30, 45, 3});
    QCOMPARE(clips.size(), 1);
    const QJsonObject c = clips.first().toObject();
    const qint64 start = ClipRecommender::parseTimestamp(c.value(QStringLiteral("start_time")).toString());
    const qint64 end = ClipRecommender::parseTimestamp(c.value(QStringLiteral("end_time")).toString());
    QCOMPARE(end - start, 30000);
    QVERIFY(start <= 20000 && end >= 30000);
}

void tst_ClipRecommender::noUsableText()
{
    QVERIFY(ClipRecommender::recommend(QString(), {}).isEmpty());
    QVERIFY(ClipRecommender::recommend(QStringLiteral("no cues at all\n"), {}).isEmpty());
    QVERIFY(ClipRecommender::recommend(QStringLiteral("[00:00:01.000 --> 00:00:09.000] Hi.\n"),
                                       {600, 30, 90, 0})
                .isEmpty());
}

void tst_ClipRecommender::promptReader()
{
    // Laid out as the application's prompt builder writes it.
    const QString cues = QStringLiteral("[00:00:01.000 --> 00:00:04.000] 50% off, %1 and %2 stay.\n");
    const QString prompt = QStringLiteral(
        "You are a viral content strategist specializing in short-form video.\n"
        "CRITICAL TIMELINE CONSTRAINT:\n"
        "- The source media duration is exactly 600 seconds.\n"
        "- Valid timestamps are ONLY from 00:00:00.000 through 00:10:00.000 (inclusive).\n"
        "- Every start_time and end_time MUST fall within this window on the same timeline.\n"
        "- No clip may extend past the media end. If the media is shorter than a typical social clip, "
        "output fewer clips (even a single clip spanning the full 600 seconds).\n"
        "\n"
        "Analyze the transcript and propose up to 12 clips.\n"
        "\n"
        "Requirements:\n"
        "- Target clip length roughly 25-70 seconds when the timeline allows; never exceed the 600 second "
        "total duration.\n"
        "- Respect cue timestamps in the transcript when present.\n"
        "\n"
        "TRANSCRIPT:\n") + cues;
    const AnalysisPromptReader::Result r = AnalysisPromptReader::read(prompt);
    QVERIFY(r.hasTranscript);
    QCOMPARE(r.transcript, cues);
    QCOMPARE(r.options.durationSec, 600);
    QCOMPARE(r.options.maxClips, 12);
    QCOMPARE(r.options.minClipSec, 25);
    QCOMPARE(r.options.maxClipSec, 70);

    const AnalysisPromptReader::Result none = AnalysisPromptReader::read(QStringLiteral("hello"));
    QVERIFY(!none.hasTranscript);
    QCOMPARE(none.options.maxClips, 20);
}

QTEST_GUILESS_MAIN(tst_ClipRecommender)
#include "tst_cliprecommender.moc"
