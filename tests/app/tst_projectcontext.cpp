/*
 * Unit tests for two things. ProjectContext's signal rules: a stage change signals only when the
 * value actually differs, setting the transcript always signals, and reset clears every field
 * while raising only the stage and transcript signals. ClipInfo's time arithmetic: the range text
 * truncates to whole minutes and seconds without an hour field, and trim bookkeeping compares a
 * committed range against the AI recommendation with a small tolerance.
 */
#include <QSignalSpy>
#include <QTest>

#include "app/ProjectContext.h"

class TestProjectContext : public QObject
{
    Q_OBJECT

private slots:
    void setStageEmitsOnlyOnChange()
    {
        ProjectContext project;
        QSignalSpy spy(&project, &ProjectContext::stageChanged);
        // Setting Idle on a fresh project emits nothing, which shows that a new project already
        // starts in Idle.
        project.setStage(ProjectContext::Stage::Idle);
        QCOMPARE(spy.count(), 0);
        project.setStage(ProjectContext::Stage::Analyzing);
        project.setStage(ProjectContext::Stage::Analyzing);
        QCOMPARE(spy.count(), 1);
        // The signal's first argument carries the new stage.
        QCOMPARE(spy.at(0).at(0).value<ProjectContext::Stage>(), ProjectContext::Stage::Analyzing);
    }

    void setTranscriptAlwaysEmits()
    {
        ProjectContext project;
        QSignalSpy spy(&project, &ProjectContext::transcriptUpdated);
        project.setTranscript(QStringLiteral("[00:00:00.000 --> 00:00:01.000] hi\n"));
        // Passing the same text back still emits, unlike setStage.
        project.setTranscript(project.transcript);
        QCOMPARE(spy.count(), 2);
    }

    void resetClearsEverything()
    {
        ProjectContext project;
        project.videoPath = QStringLiteral("/v/a.mp4");
        project.fileName = QStringLiteral("a.mp4");
        project.fileSize = 10;
        project.durationSec = 5;
        project.width = 320;
        project.height = 180;
        project.fps = 25;
        project.codecName = QStringLiteral("h264");
        project.codecLongName = QStringLiteral("H.264");
        project.transcript = QStringLiteral("x");
        project.clips.append(ClipInfo{});
        // The stage is set before the spies are attached, so only the signals raised by reset are
        // counted.
        project.setStage(ProjectContext::Stage::Ready);

        QSignalSpy stages(&project, &ProjectContext::stageChanged);
        QSignalSpy transcripts(&project, &ProjectContext::transcriptUpdated);
        QSignalSpy clips(&project, &ProjectContext::clipsUpdated);
        QSignalSpy info(&project, &ProjectContext::videoInfoReady);
        project.reset();

        QVERIFY(project.videoPath.isEmpty() && project.fileName.isEmpty());
        QCOMPARE(project.fileSize, 0);
        QCOMPARE(project.durationSec + project.width + project.height, 0);
        QCOMPARE(project.fps, 0.0);
        QVERIFY(project.codecName.isEmpty() && project.codecLongName.isEmpty());
        QVERIFY(project.transcript.isEmpty() && project.clips.isEmpty());
        QCOMPARE(project.stage(), ProjectContext::Stage::Idle);
        // The stage goes from Ready to Idle, so exactly one stage signal is raised. The clips list
        // is cleared, but neither clipsUpdated nor videoInfoReady is raised.
        QCOMPARE(stages.count(), 1);
        QCOMPARE(transcripts.count(), 1);
        QCOMPARE(clips.count() + info.count(), 0);

        // Already idle: only the transcript signal.
        project.reset();
        // No stage signal this time, because the stage is already Idle.
        QCOMPARE(stages.count(), 1);
        QCOMPARE(transcripts.count(), 2);
    }

    void timeRangeText_data()
    {
        QTest::addColumn<double>("start");
        QTest::addColumn<double>("end");
        QTest::addColumn<QString>("text");
        // Seconds are truncated, so 59.9 becomes 00:59.
        QTest::newRow("under a minute") << 0.0 << 59.9 << QStringLiteral("00:00 - 00:59");
        // Minutes are not folded into hours: 3725 s is 62 min 5 s, shown as 62:05.
        QTest::newRow("past an hour") << 600.0 << 3725.0 << QStringLiteral("10:00 - 62:05");
        // 61.99 s gives 01:01 and 119.5 s gives 01:59; fractions are truncated, never rounded up.
        QTest::newRow("fractions truncate") << 61.99 << 119.5 << QStringLiteral("01:01 - 01:59");
    }

    void timeRangeText()
    {
        QFETCH(double, start);
        QFETCH(double, end);
        ClipInfo clip;
        clip.startTime = start;
        clip.endTime = end;
        QTEST(clip.timeRangeText(), "text");
    }

    void commitTrim_data()
    {
        QTest::addColumn<double>("aiStart");
        QTest::addColumn<double>("aiEnd");
        QTest::addColumn<double>("start");
        QTest::addColumn<double>("end");
        QTest::addColumn<bool>("trimmed");
        // A move of 0.04 s at either end counts as unchanged; 0.06 s counts as a trim.
        QTest::newRow("unchanged") << 10.0 << 40.0 << 10.0 << 40.0 << false;
        QTest::newRow("start moved 0.04") << 10.0 << 40.0 << 10.04 << 40.0 << false;
        QTest::newRow("end moved 0.04") << 10.0 << 40.0 << 10.0 << 39.96 << false;
        QTest::newRow("start moved 0.06") << 10.0 << 40.0 << 10.06 << 40.0 << true;
        QTest::newRow("end moved 0.06") << 10.0 << 40.0 << 10.0 << 40.06 << true;
        // The recommendation here is only 0.05 s long. Committing exactly that range still marks
        // the clip as trimmed.
        QTest::newRow("no usable recommendation") << 10.0 << 10.05 << 10.0 << 10.05 << true;
    }

    void commitTrim()
    {
        QFETCH(double, aiStart);
        QFETCH(double, aiEnd);
        QFETCH(double, start);
        QFETCH(double, end);
        ClipInfo clip;
        // The clip starts with its current range equal to the recommendation, as it would after
        // analysis.
        clip.aiStartTime = clip.startTime = aiStart;
        clip.aiEndTime = clip.endTime = aiEnd;
        clip.commitTrim(start, end);
        QCOMPARE(clip.startTime, start);
        QCOMPARE(clip.endTime, end);
        QTEST(clip.userTrimmed, "trimmed");
    }

    void resetToRecommendation()
    {
        ClipInfo clip;
        clip.aiStartTime = 5;
        clip.aiEndTime = 35;
        // Both ends differ from 5 and 35 by more than the tolerance, so the clip is marked
        // trimmed.
        clip.commitTrim(7, 30);
        QVERIFY(clip.userTrimmed);
        // Returns true and puts back the recommended 5–35 range.
        QVERIFY(clip.resetToRecommendation());
        QCOMPARE(clip.startTime, 5.0);
        QCOMPARE(clip.endTime, 35.0);
        QVERIFY(!clip.userTrimmed);

        ClipInfo degenerate;
        degenerate.aiStartTime = 5;
        // A recommendation 0.05 s long is not restored. resetToRecommendation returns false, and
        // the user's 1–2 range and trimmed flag stay.
        degenerate.aiEndTime = 5.05;
        degenerate.commitTrim(1, 2);
        QVERIFY(!degenerate.resetToRecommendation());
        QCOMPARE(degenerate.startTime, 1.0);
        QVERIFY(degenerate.userTrimmed);
    }
};

QTEST_GUILESS_MAIN(TestProjectContext)
#include "tst_projectcontext.moc"
