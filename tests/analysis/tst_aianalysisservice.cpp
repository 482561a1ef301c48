/*
 * Unit tests of the analysis service's pure helpers: time-text parsing, JSON-to-clip mapping,
 * clamping clips to the video's duration and the whole-video fallback clip. One test checks that a
 * blank transcript fails before any request goes out. Most tests build the service with no request
 * client, since these helpers never reach it.
 */
#include <QJsonDocument>
#include <QSignalSpy>
#include <QTest>

#include "TestSupport.h"
#include "analysis/AiAnalysisService.h"
#include "analysis/ApiService.h"

namespace {

// Parses JSON text into an array; text that is not a JSON array gives an empty one.
QJsonArray array(const QByteArray &json)
{
    return QJsonDocument::fromJson(json).array();
}

// Sets both the working times and the AI times to the same span, so a test can tell which pair the
// service changed.
ClipInfo clip(double start, double end, int score = 0, const QString &id = QString())
{
    ClipInfo c;
    c.clipId = id;
    c.startTime = c.aiStartTime = start;
    c.endTime = c.aiEndTime = end;
    c.viralityScore = score;
    return c;
}

} // namespace

class TestAiAnalysisService : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { tovaly::test::isolateHome(); }

    // The rows show that the first time-like match in the text is used and that hours are
    // optional. Only a '.' introduces a fraction, so ",250" is dropped and gives 65 s. Text
    // without digits gives 0, and an hour field too long to fit leaves 5 s.
    void parseTime_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<double>("seconds");
        QTest::newRow("h:mm:ss.f") << QStringLiteral("1:02:03.5") << 3723.5;
        QTest::newRow("mm:ss") << QStringLiteral("02:03") << 123.0;
        QTest::newRow("four fraction digits") << QStringLiteral("00:00:01.2345") << 1.2345;
        QTest::newRow("no digits") << QStringLiteral("soon") << 0.0;
        QTest::newRow("comma fraction ignored") << QStringLiteral("00:01:05,250") << 65.0;
        QTest::newRow("first match inside text") << QStringLiteral("at 00:00:10.000 or 00:00:20") << 10.0;
        QTest::newRow("milliseconds") << QStringLiteral("00:10:00.250") << 600.25;
        QTest::newRow("huge hours do not fit") << QStringLiteral("99999999999:00:05") << 5.0;
    }

    void parseTime()
    {
        QFETCH(QString, text);
        QFETCH(double, seconds);
        // Both sides are shifted by 1.0 because qFuzzyCompare cannot compare against exactly zero;
        // on failure the actual value is printed.
        QVERIFY2(qFuzzyCompare(1.0 + AiAnalysisService::parseTimeToSeconds(text), 1.0 + seconds),
                 qPrintable(QString::number(AiAnalysisService::parseTimeToSeconds(text))));
    }

    void jsonMapping()
    {
        ProjectContext project;
        AiAnalysisService service(&project, nullptr);
        // Six entries in, five clips out. The plain string still becomes a clip with no score.
        // Scores that are fractions or strings count as 0.
        const QList<ClipInfo> clips = service.jsonToClipList(array(
            R"([{"clip_id":"a","start_time":"00:00:01.000","end_time":"00:00:31.500","title":"T",)"
            R"("description":"D","virality_score":85,"category":"how_to",)"
            R"("hashtags":["#x",7,"#y"],"best_platforms":["tiktok"]},)"
            R"({"clip_id":"b","start_time":12,"end_time":"00:00:40","virality_score":85.5},)"
            R"({"clip_id":"c","virality_score":"90","hashtags":"#notalist"},)"
            R"({"clip_id":"d","virality_score":99},"not an object"])"));
        QCOMPARE(clips.size(), 5);
        // Clips come out ordered by score, highest first: "d" with 99, then "a" with 85; the three
        // zero-score clips follow in an order the test does not rely on, hence the search for "b".
        QCOMPARE(clips.at(0).clipId, QStringLiteral("d"));
        const ClipInfo &a = clips.at(1);
        QCOMPARE(a.clipId, QStringLiteral("a"));
        QCOMPARE(a.startTime, 1.0);
        QCOMPARE(a.aiEndTime, 31.5);
        QCOMPARE(a.title, QStringLiteral("T"));
        QCOMPARE(a.description, QStringLiteral("D"));
        QCOMPARE(a.category, QStringLiteral("how_to"));
        // A non-string hashtag entry becomes an empty string and keeps its place in the list.
        QCOMPARE(a.hashtags, QStringList({QStringLiteral("#x"), QString(), QStringLiteral("#y")}));
        QCOMPARE(a.bestPlatforms, QStringList({QStringLiteral("tiktok")}));
        QVERIFY(!a.selected && !a.userTrimmed);
        for (int i = 2; i < 5; ++i)
            QCOMPARE(clips.at(i).viralityScore, 0); // fraction, string, missing
        const auto b = std::find_if(clips.begin(), clips.end(),
                                    [](const ClipInfo &c) { return c.clipId == QLatin1String("b"); });
        QCOMPARE(b->startTime, 0.0); // a number, not a time text
        QCOMPARE(b->endTime, 40.0);
    }

    // The video is 120 s long. Ends past it are clamped to 120 and negative starts to 0. Empty,
    // reversed and at-or-after-the-end spans are dropped. After clamping, a 0.04-s clip is dropped
    // and a 0.06-s clip kept.
    void sanitize_data()
    {
        QTest::addColumn<double>("start");
        QTest::addColumn<double>("end");
        QTest::addColumn<bool>("kept");
        QTest::addColumn<double>("newStart");
        QTest::addColumn<double>("newEnd");
        QTest::newRow("inside") << 5.0 << 30.0 << true << 5.0 << 30.0;
        QTest::newRow("end past video") << 10.0 << 300.0 << true << 10.0 << 120.0;
        QTest::newRow("negative start") << -4.0 << 20.0 << true << 0.0 << 20.0;
        QTest::newRow("both zero") << 0.0 << 0.0 << false << 0.0 << 0.0;
        QTest::newRow("starts at end") << 120.0 << 130.0 << false << 0.0 << 0.0;
        QTest::newRow("reversed") << 50.0 << 40.0 << false << 0.0 << 0.0;
        QTest::newRow("0.04 s after clamp") << 119.96 << 200.0 << false << 0.0 << 0.0;
        QTest::newRow("0.06 s after clamp") << 119.94 << 200.0 << true << 119.94 << 120.0;
    }

    void sanitize()
    {
        QFETCH(double, start);
        QFETCH(double, end);
        QFETCH(bool, kept);
        ProjectContext project;
        AiAnalysisService service(&project, nullptr);
        // The AI times keep the model's original values while the working times carry the clamped
        // ones.
        const QList<ClipInfo> result = service.sanitizeClipsToVideoDuration({clip(start, end)}, 120);
        QCOMPARE(result.size(), kept ? 1 : 0);
        if (kept) {
            QTEST(result.first().startTime, "newStart");
            QTEST(result.first().endTime, "newEnd");
            QCOMPARE(result.first().aiStartTime, start);
            QCOMPARE(result.first().aiEndTime, end);
        }
    }

    // With a duration of 0 the list comes back unchanged, invalid spans and original order
    // included.
    void sanitizeKeepsEverythingWithoutDuration()
    {
        ProjectContext project;
        AiAnalysisService service(&project, nullptr);
        const QList<ClipInfo> result =
            service.sanitizeClipsToVideoDuration({clip(0, 0, 1), clip(500, 400, 9)}, 0);
        QCOMPARE(result.size(), 2);
        QCOMPARE(result.at(0).viralityScore, 1); // untouched, not re-sorted
    }

    // The fallback clip spans the whole known duration, down to a 1-s video, with a fixed id,
    // score 50, category and title.
    void fallbackClip()
    {
        ProjectContext project;
        AiAnalysisService service(&project, nullptr);
        project.durationSec = 1;
        QCOMPARE(service.makeFullTimelineClip().endTime, 1.0);
        project.durationSec = 75;
        const ClipInfo full = service.makeFullTimelineClip();
        QCOMPARE(full.clipId, QStringLiteral("clip_full"));
        QCOMPARE(full.startTime, 0.0);
        QCOMPARE(full.aiEndTime, 75.0);
        QCOMPARE(full.viralityScore, 50);
        QCOMPARE(full.category, QStringLiteral("full_span"));
        QCOMPARE(full.title, QStringLiteral("整段视频"));
    }

    // A whitespace-only transcript counts as missing. Both signals fire before startAnalysis
    // returns, with no waiting, and the project ends in the Error stage.
    void emptyTranscriptFailsAtOnce()
    {
        ProjectContext project;
        ApiService api;
        AiAnalysisService service(&project, &api);
        project.setTranscript(QStringLiteral("   \n"));
        QSignalSpy finished(&service, &AiAnalysisService::analysisFinished);
        QSignalSpy started(&service, &AiAnalysisService::analysisStarted);
        service.startAnalysis(AiAnalysisProvider::Gemini, QStringLiteral("token"));
        QCOMPARE(started.count(), 1);
        QCOMPARE(finished.count(), 1);
        QCOMPARE(finished.first().at(0).toBool(), false);
        QCOMPARE(finished.first().at(1).toString(), QStringLiteral("缺少文字稿，无法进行分析。"));
        QCOMPARE(project.stage(), ProjectContext::Stage::Error);
    }
};

QTEST_GUILESS_MAIN(TestAiAnalysisService)
#include "tst_aianalysisservice.moc"
