/*
 * Integration tests of the analysis path against the local service. initTestCase starts the
 * service, exports its environment, creates a session token and transcribes the speech video once.
 * init clears injected faults and recorded requests so that every test counts requests from zero.
 * Some tests drive the full analysis service and check stage, signals and clips. Others call the
 * request client alone through analyze, which gathers its callbacks into an Outcome and waits long
 * enough to catch a second one. Tests that point the base URL elsewhere call exportEnvironment to
 * restore it.
 */
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTest>

#include "LocalService.h"
#include "LogCapture.h"
#include "TestSupport.h"
#include "analysis/AiAnalysisService.h"
#include "analysis/ApiService.h"
#include "app/AppSettings.h"
#include "app/ProjectContext.h"
#include "transcription/TranscriptionService.h"

// A real transcript of the speech fixture goes through the analysis request client and the clip
// recommendation service to the stand-in service's recommender, and the failure paths of the
// request client are driven with the service's fault injection.
namespace {

// The route recorded for analysis requests that go through the service; the direct-provider row is
// looked up under its own route.
const QString kRoute = QStringLiteral("api/ai/analyze");

// Counts success callbacks and collects error messages so a test can prove that exactly one
// callback fired; clips holds the last success payload.
struct Outcome
{
    int successes = 0;
    QStringList errors;
    QJsonArray clips;
};

} // namespace

class TestAnalysisIntegration : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // Isolates the home folder before anything writes settings; the service must be running
        // before a session can be created.
        tovaly::test::isolateHome();
        QVERIFY2(m_service.start(), qPrintable(m_service.errorString()));
        m_service.exportEnvironment();
        m_token = m_service.createSession(QStringLiteral("analyst@example.com")).idToken;
        QVERIFY(!m_token.isEmpty());

        // The transcript comes from the speech fixture through the local recogniser.
        AppSettings::setWhisperExecutable(QStringLiteral(TOVALY_WHISPER_STANDIN));
        AppSettings::setWhisperModelPath(QStringLiteral(TOVALY_WHISPER_STANDIN_MODEL));
        m_project.videoPath = tovaly::test::fixturePath(QStringLiteral("speech.mp4"));
        // Set by hand; the clip bound checks and every request below use this duration.
        m_project.durationSec = 26;
        TranscriptionService transcription;
        QSignalSpy done(&transcription, &TranscriptionService::finished);
        transcription.startTranscription(&m_project);
        // Allows up to 240 s, because the recogniser runs over the whole video.
        QVERIFY(done.wait(240000));
        QVERIFY2(done.first().at(0).toBool(), qPrintable(done.first().at(1).toString()));
        QVERIFY(!m_project.transcript.isEmpty());
    }

    void init()
    {
        // A fault left from one test would otherwise change the next, and request counts must
        // start at zero.
        m_service.clearFaults();
        m_service.clearRequests();
    }

    void transcriptToSortedClips_data()
    {
        QTest::addColumn<int>("provider");
        QTest::addColumn<QString>("credential");
        QTest::addColumn<QString>("preferredModel");
        // The stand-in takes only the exact request the application is meant to send, so these rows
        // also check the request's fields, types and headers.
        QTest::newRow("gemini through the service") << int(AiAnalysisProvider::Gemini) << QString() << QString();
        // The padded, mixed-case model id checks that the body carries it trimmed and lowercased.
        QTest::newRow("gemini, model chosen")
            << int(AiAnalysisProvider::Gemini) << QString() << QStringLiteral("  Gemini_Primary ");
        QTest::newRow("deepseek directly") << int(AiAnalysisProvider::DeepSeek) << QStringLiteral("sk-deepseek")
                                           << QString();
    }

    void transcriptToSortedClips()
    {
        QFETCH(int, provider);
        QFETCH(QString, credential);
        QFETCH(QString, preferredModel);
        AppSettings::setPreferredAiModelId(preferredModel);
        ApiService api;
        // Asks for clips of 5 to 15 s.
        api.setClipDurationRange(5, 15);
        AiAnalysisService analysis(&m_project, &api);
        QSignalSpy finished(&analysis, &AiAnalysisService::analysisFinished);
        QSignalSpy clipsUpdated(&m_project, &ProjectContext::clipsUpdated);
        // Cleared so the non-empty check below reflects this run only.
        m_project.clips.clear();

        analysis.startAnalysis(AiAnalysisProvider(provider), credential.isEmpty() ? m_token : credential);
        // The stage changes synchronously, before any answer arrives.
        QCOMPARE(m_project.stage(), ProjectContext::Stage::Analyzing);
        QVERIFY(finished.wait(30000));
        QCOMPARE(finished.count(), 1);
        QVERIFY2(finished.first().at(0).toBool(), qPrintable(finished.first().at(1).toString()));
        QCOMPARE(m_project.stage(), ProjectContext::Stage::Ready);
        QCOMPARE(clipsUpdated.count(), 1);
        QVERIFY(!m_project.clips.isEmpty());
        // The success message carries the clip count.
        QCOMPARE(finished.first().at(1).toString(),
                 QStringLiteral("分析完成，找到 %1 个推荐片段").arg(m_project.clips.size()));
        // Every clip lies within the video, has positive length, an id and a title, and scores
        // never increase along the list.
        for (int i = 0; i < m_project.clips.size(); ++i) {
            const ClipInfo &clip = m_project.clips.at(i);
            QVERIFY(clip.startTime >= 0 && clip.endTime <= m_project.durationSec);
            QVERIFY(clip.endTime > clip.startTime);
            QVERIFY(!clip.clipId.isEmpty() && !clip.title.isEmpty());
            if (i > 0)
                QVERIFY(m_project.clips.at(i - 1).viralityScore >= clip.viralityScore);
        }

        const QJsonArray requests = m_service.requests(
            provider == int(AiAnalysisProvider::Gemini) ? kRoute : QStringLiteral("deepseek/chat"));
        // Exactly one request means the successful run was not retried.
        QCOMPARE(requests.size(), 1);
        const QJsonObject headers = requests.first().toObject().value(QStringLiteral("headers")).toObject();
        QCOMPARE(headers.value(QStringLiteral("connection")).toString(), QStringLiteral("close"));
        if (provider == int(AiAnalysisProvider::Gemini)) {
            const QJsonObject body = QJsonDocument::fromJson(
                requests.first().toObject().value(QStringLiteral("body")).toString().toUtf8()).object();
            // A missing key reads as an empty string, so this compare also holds for the empty
            // row; the next line checks that the key is absent there.
            QCOMPARE(body.value(QStringLiteral("preferred_model_id")).toString(),
                     preferredModel.trimmed().toLower());
            QCOMPARE(body.contains(QStringLiteral("preferred_model_id")), !preferredModel.isEmpty());
        }
        // Reset so later tests send no preferred model.
        AppSettings::setPreferredAiModelId(QString());
    }

    void retryAfterDroppedConnection()
    {
        // Qt's HTTP layer itself sends a request once more when the connection closes before any
        // answer; only the second drop reaches the client, which then retries on its own.
        QVERIFY(m_service.setFault(kRoute, {{QStringLiteral("drop"), true}, {QStringLiteral("times"), 2}}));
        // Captures the log written while it lives, to check the retry line.
        const tovaly::test::LogFileWindow logWindow;
        const Outcome outcome = analyze([](ApiService &api) { api.setRetryDelayMs(100); });
        QCOMPARE(outcome.errors, QStringList());
        QCOMPARE(outcome.successes, 1);
        QCOMPARE(m_service.requests(kRoute).size(), 3);
        QVERIFY(logWindow.text().contains(
            QStringLiteral("检测到可重试的网络错误，1.5 秒后自动重试（attempt=1）")));
    }

    void refusedTwiceGivesOneError()
    {
        // Listening and closing again frees a port that is known to refuse connections.
        QTcpServer probe;
        QVERIFY(probe.listen(QHostAddress::LocalHost));
        const quint16 port = probe.serverPort();
        probe.close(); // nothing listens there now
        qputenv("TOVALY_API_BASE_URL", QStringLiteral("http://127.0.0.1:%1/api").arg(port).toUtf8());
        const Outcome outcome = analyze([](ApiService &api) { api.setRetryDelayMs(100); });
        // Restored right away so later tests reach the service again.
        m_service.exportEnvironment();
        QCOMPARE(outcome.successes, 0);
        QCOMPARE(outcome.errors.size(), 1);
        // Qt error code 1 is a refused connection; the message ends with the note that one
        // automatic retry also failed.
        QVERIFY2(outcome.errors.first().startsWith(QStringLiteral("连接被拒绝（Qt错误码=1，")),
                 qPrintable(outcome.errors.first()));
        QVERIFY(outcome.errors.first().endsWith(
            QStringLiteral("\n\n已自动重试 1 次仍失败，请检查网络或 Firebase 日志。")));
    }

    void hardLimitAbortsWithoutRetry()
    {
        // An answer delayed 4 s against a 300-ms hard limit aborts the request with Qt error code
        // 5, and that abort is not retried.
        QVERIFY(m_service.setFault(kRoute, {{QStringLiteral("delayMs"), 4000}}));
        const Outcome outcome = analyze([](ApiService &api) { api.setHardTimeoutMs(300); });
        QCOMPARE(outcome.successes, 0);
        QCOMPARE(outcome.errors.size(), 1);
        QVERIFY2(outcome.errors.first().startsWith(QStringLiteral("网络请求超时或被中断（Qt错误码=5，")),
                 qPrintable(outcome.errors.first()));
        QVERIFY(outcome.errors.first().endsWith(
            QStringLiteral("\n\nAI 请求已自动中断，请直接重试「开始生成推荐片段」（无需重启应用）。")));
        QCOMPARE(m_service.requests(kRoute).size(), 1);
    }

    void errorAnswers_data()
    {
        QTest::addColumn<QJsonObject>("fault");
        QTest::addColumn<QString>("message");
        // Messages ending in '*' are matched as prefixes, because the rest carries Qt's
        // description text.
        QTest::newRow("plain 404") << QJsonObject{{QStringLiteral("status"), 404}, {QStringLiteral("body"), QStringLiteral("Not Found")}}
            << QStringLiteral("服务端接口不存在（HTTP 404，Qt错误码=203，描述=*");
        QTest::newRow("proxy code")
            << QJsonObject{{QStringLiteral("status"), 401},
                           {QStringLiteral("body"), QJsonObject{{QStringLiteral("error"), QStringLiteral("invalid_id_token")},
                                                                {QStringLiteral("requestId"), QStringLiteral("r1")}}}}
            << QStringLiteral("登录状态无效或已过期，请重新使用 Google 登录后再试。");
        QTest::newRow("proxy 500 unknown code")
            << QJsonObject{{QStringLiteral("status"), 500},
                           {QStringLiteral("body"), QJsonObject{{QStringLiteral("error"), QStringLiteral("boom")}}}}
            << QStringLiteral("AI 代理或服务端暂时不可用（HTTP 500），请稍后重试。");
        // A 200 answer without clips is still a failure.
        QTest::newRow("200 with an error object")
            << QJsonObject{{QStringLiteral("status"), 200},
                           {QStringLiteral("body"), QJsonObject{{QStringLiteral("error"), QStringLiteral("x")}}}}
            << QStringLiteral("AI 未返回有效候选结果");
        QTest::newRow("not JSON") << QJsonObject{{QStringLiteral("status"), 200}, {QStringLiteral("body"), QStringLiteral("<html>")}}
            << QStringLiteral("JSON 解析失败: *");
    }

    void errorAnswers()
    {
        QFETCH(QJsonObject, fault);
        QFETCH(QString, message);
        QVERIFY(m_service.setFault(kRoute, fault));
        const Outcome outcome = analyze({});
        QCOMPARE(outcome.successes, 0);
        QCOMPARE(outcome.errors.size(), 1);
        if (message.endsWith(QLatin1Char('*')))
            QVERIFY2(outcome.errors.first().startsWith(message.chopped(1)), qPrintable(outcome.errors.first()));
        else
            QCOMPARE(outcome.errors.first(), message);
        QCOMPARE(m_service.requests(kRoute).size(), 1); // HTTP errors are never retried
    }

    void replacedRequestReportsCancellation()
    {
        // Only the first request is delayed, by 3 s, so the second is answered at once.
        QVERIFY(m_service.setFault(kRoute, {{QStringLiteral("delayMs"), 3000}, {QStringLiteral("times"), 1}}));
        ApiService api;
        Outcome first;
        Outcome second;
        const auto start = [&api, this](Outcome &outcome) {
            api.analyzeTranscript(m_project.transcript, m_project.durationSec, AiAnalysisProvider::Gemini, m_token,
                                  [&outcome](const QJsonArray &clips) { ++outcome.successes; outcome.clips = clips; },
                                  [&outcome](const QString &m) { outcome.errors << m; });
        };
        start(first);
        // Waits until the first request has reached the service before replacing it.
        QTRY_COMPARE(m_service.requests(kRoute).size(), 1);
        // Starting on the same client ends the first request with Qt error code 5.
        start(second);
        QTRY_COMPARE_WITH_TIMEOUT(second.successes + int(second.errors.size()), 1, 15000);
        // Gives a late callback of the first request time to arrive, so the counts below would
        // catch it.
        QTest::qWait(200);
        QCOMPARE(first.successes, 0);
        QCOMPARE(first.errors.size(), 1);
        QVERIFY(first.errors.first().startsWith(QStringLiteral("网络请求超时或被中断（Qt错误码=5，")));
        QCOMPARE(second.successes, 1);
        QVERIFY(second.errors.isEmpty());
    }

    void resultForAnEarlierVideoIsDropped()
    {
        // Answers after 500 ms with an empty clip list, leaving time to switch videos first.
        QVERIFY(m_service.setFault(kRoute, {{QStringLiteral("delayMs"), 500}, {QStringLiteral("times"), 1},
                                            {QStringLiteral("status"), 200},
                                            {QStringLiteral("body"), QStringLiteral("{\"clips\":[]}")}}));
        ProjectContext project;
        project.videoPath = QStringLiteral("/videos/first.mp4");
        project.durationSec = 26;
        project.setTranscript(m_project.transcript);
        ApiService api;
        AiAnalysisService analysis(&project, &api);
        QSignalSpy finished(&analysis, &AiAnalysisService::analysisFinished);
        analysis.startAnalysis(AiAnalysisProvider::Gemini, m_token);
        // A new import replaces the video while the answer is on its way.
        project.videoPath = QStringLiteral("/videos/second.mp4");
        project.clips = {ClipInfo{}};
        project.setStage(ProjectContext::Stage::Idle);
        QVERIFY(finished.wait(15000));
        // The answer is refused as belonging to the earlier video, and the clips and stage set
        // here are left untouched.
        QCOMPARE(finished.first().at(0).toBool(), false);
        QCOMPARE(finished.first().at(1).toString(), QStringLiteral("分析结果属于之前导入的视频，已丢弃。"));
        QCOMPARE(project.clips.size(), 1);
        QCOMPARE(project.stage(), ProjectContext::Stage::Idle);
    }

    // A request started while an earlier one waits for its retry ends that one, cancelled: the old
    // retry never goes out, and the new request keeps its own wall-clock limit.
    void newRequestDropsPendingRetry()
    {
        // The first request finds nothing listening and waits for its retry.
        QTcpServer probe;
        QVERIFY(probe.listen(QHostAddress::LocalHost));
        const quint16 port = probe.serverPort();
        probe.close();
        qputenv("TOVALY_API_BASE_URL", QStringLiteral("http://127.0.0.1:%1/api").arg(port).toUtf8());
        ApiService api;
        // The retry is due after 300 ms; the wall-clock limit is 1.5 s.
        api.setRetryDelayMs(300);
        api.setHardTimeoutMs(1500);
        Outcome first;
        Outcome second;
        const auto start = [&api, this](Outcome &outcome) {
            api.analyzeTranscript(m_project.transcript, m_project.durationSec, AiAnalysisProvider::Gemini, m_token,
                                  [&outcome](const QJsonArray &clips) { ++outcome.successes; outcome.clips = clips; },
                                  [&outcome](const QString &m) { outcome.errors << m; });
        };
        start(first);
        // Waits until the refused first attempt has scheduled its retry; no error has been
        // reported yet.
        QTRY_VERIFY(api.isRetryPending());
        QVERIFY(first.errors.isEmpty());

        // The service is back (a retry now would reach it) but answers slowly.
        m_service.exportEnvironment();
        QVERIFY(m_service.setFault(kRoute, {{QStringLiteral("delayMs"), 4000}}));
        start(second);
        // The first request's error is reported during the call that starts the second, with no
        // waiting.
        QCOMPARE(first.errors.size(), 1);
        QVERIFY2(first.errors.first().startsWith(QStringLiteral("网络请求超时或被中断（Qt错误码=5，")),
                 qPrintable(first.errors.first()));
        QVERIFY(first.errors.first().endsWith(
            QStringLiteral("\n\nAI 请求已自动中断，请直接重试「开始生成推荐片段」（无需重启应用）。")));
        QVERIFY(!api.isRetryPending());

        // The old retry would have gone out at 300 ms; the new request keeps its limit of 1.5 s.
        QTRY_COMPARE_WITH_TIMEOUT(second.errors.size(), 1, 10000);
        QVERIFY2(second.errors.first().startsWith(QStringLiteral("网络请求超时或被中断（Qt错误码=5，")),
                 qPrintable(second.errors.first()));
        // The one recorded request is the second; the refused attempt never reached the service
        // and its retry never went out.
        QCOMPARE(m_service.requests(kRoute).size(), 1);
        QCOMPARE(first.successes + second.successes, 0);
        QCOMPARE(first.errors.size(), 1);
    }

    // A failed request leaves the clips the project already has, and the user sees the request
    // client's own message.
    void aboutRequest_data()
    {
        QTest::addColumn<QString>("about");
        QTest::addColumn<QString>("sent"); // the body's "about"; empty: the key is left out
        QTest::addColumn<bool>("answered");
        // A whitespace-only subject is left out of the body; inner whitespace is collapsed, so the
        // tab becomes one space.
        QTest::newRow("none") << QStringLiteral("   ") << QString() << true;
        QTest::newRow("a subject the talk has") << QStringLiteral("  a perfect\tsteak ") << QStringLiteral("a perfect steak")
                                                << true;
        QTest::newRow("a subject it lacks") << QStringLiteral("quantum physics") << QStringLiteral("quantum physics")
                                            << false;
    }

    // The subject goes along only when there is one; a subject nothing answers fails with a message
    // naming it, and the clips stay as they were (no whole-video fallback).
    void aboutRequest()
    {
        QFETCH(QString, about);
        QFETCH(QString, sent);
        QFETCH(bool, answered);
        ProjectContext project;
        setUpTalkWithAClip(project);
        ApiService api;
        api.setClipDurationRange(5, 15);
        api.setAbout(about);
        AiAnalysisService analysis(&project, &api);
        QSignalSpy finished(&analysis, &AiAnalysisService::analysisFinished);
        analysis.startAnalysis(AiAnalysisProvider::Gemini, m_token);
        QVERIFY(finished.wait(15000));
        const QJsonArray requests = m_service.requests(kRoute);
        QCOMPARE(requests.size(), 1);
        const QJsonObject body = QJsonDocument::fromJson(
            requests.first().toObject().value(QStringLiteral("body")).toString().toUtf8()).object();
        QCOMPARE(body.contains(QStringLiteral("about")), !sent.isEmpty());
        // When the key is absent this reads as an empty string, matching the empty expected value.
        QCOMPARE(body.value(QStringLiteral("about")).toString(), sent);
        QCOMPARE(finished.first().at(0).toBool(), answered);
        if (answered) {
            // On success the fresh clips replace the kept one.
            QVERIFY(project.clips.first().clipId != QLatin1String("clip_kept"));
            return;
        }
        // The failure message quotes the subject in curly quotes.
        QVERIFY2(finished.first().at(1).toString().contains(QStringLiteral("“quantum physics”")),
                 qPrintable(finished.first().at(1).toString()));
        QCOMPARE(project.clips.size(), 1);
        QCOMPARE(project.clips.first().clipId, QStringLiteral("clip_kept"));
    }

    void failureKeepsClipsAndPassesTheMessageOn()
    {
        // A 503 answer with the service's injected error code.
        QVERIFY(m_service.setFault(kRoute, {{QStringLiteral("status"), 503}}));
        ProjectContext project;
        setUpTalkWithAClip(project);
        ApiService api;
        AiAnalysisService analysis(&project, &api);
        QSignalSpy finished(&analysis, &AiAnalysisService::analysisFinished);
        QSignalSpy clipsUpdated(&project, &ProjectContext::clipsUpdated);
        analysis.startAnalysis(AiAnalysisProvider::Gemini, m_token);
        QVERIFY(finished.wait(15000));
        QCOMPARE(finished.count(), 1);
        QCOMPARE(finished.first().at(0).toBool(), false);
        // The stand-in's fault answer carries an error code the client does not know: by status.
        QCOMPARE(finished.first().at(1).toString(), ApiService::proxyErrorMessage(QStringLiteral("injected_fault"), 503));
        QCOMPARE(project.stage(), ProjectContext::Stage::Error);
        QCOMPARE(project.clips.size(), 1);
        QCOMPARE(project.clips.first().clipId, QStringLiteral("clip_kept"));
        // No clipsUpdated signal fires, so views keep showing the old clip.
        QCOMPARE(clipsUpdated.count(), 0);
    }

    // An answer whose clips all lie past the end of the video yields the one whole-video clip.
    void answerOutsideTheVideoFallsBackToTheWholeVideo()
    {
        // The first clip starts at 600 s, far past the 26-s video; the second starts exactly at 26
        // s. Both are dropped, as a clip starting at the end is in the unit test.
        const QJsonArray clips{QJsonObject{{QStringLiteral("clip_id"), QStringLiteral("clip_001")},
                                           {QStringLiteral("start_time"), QStringLiteral("00:10:00.000")},
                                           {QStringLiteral("end_time"), QStringLiteral("00:10:30.000")},
                                           {QStringLiteral("virality_score"), 90}},
                               QJsonObject{{QStringLiteral("clip_id"), QStringLiteral("clip_002")},
                                           {QStringLiteral("start_time"), QStringLiteral("00:00:26.000")},
                                           {QStringLiteral("end_time"), QStringLiteral("00:00:40.000")},
                                           {QStringLiteral("virality_score"), 80}}};
        QVERIFY(m_service.setFault(kRoute, {{QStringLiteral("status"), 200},
                                            {QStringLiteral("body"), QJsonObject{{QStringLiteral("clips"), clips}}}}));
        ProjectContext project;
        project.videoPath = QStringLiteral("/videos/talk.mp4");
        project.durationSec = 26;
        project.setTranscript(m_project.transcript);
        ApiService api;
        AiAnalysisService analysis(&project, &api);
        QSignalSpy finished(&analysis, &AiAnalysisService::analysisFinished);
        analysis.startAnalysis(AiAnalysisProvider::Gemini, m_token);
        QVERIFY(finished.wait(15000));
        // Falling back to the whole video still counts as success, with a count of 1.
        QVERIFY(finished.first().at(0).toBool());
        QCOMPARE(finished.first().at(1).toString(), QStringLiteral("分析完成，找到 1 个推荐片段"));
        QCOMPARE(project.stage(), ProjectContext::Stage::Ready);
        QCOMPARE(project.clips.size(), 1);
        const ClipInfo &clip = project.clips.first();
        QCOMPARE(clip.clipId, QStringLiteral("clip_full"));
        QCOMPARE(clip.startTime, 0.0);
        QCOMPARE(clip.endTime, 26.0);
        QCOMPARE(clip.viralityScore, 50);
        QCOMPARE(clip.title, QStringLiteral("整段视频"));
    }

    // Each request through the service probes its health first; the outcome is only logged.
    void healthProbeIsLogged_data()
    {
        QTest::addColumn<bool>("healthy");
        QTest::newRow("healthy") << true;
        QTest::newRow("down") << false;
    }

    void healthProbeIsLogged()
    {
        QFETCH(bool, healthy);
        // In the down row only the health route fails; the analysis route stays normal.
        if (!healthy)
            QVERIFY(m_service.setFault(QStringLiteral("healthz"), {{QStringLiteral("status"), 503},
                                                                    {QStringLiteral("body"), QStringLiteral("down")}}));
        const tovaly::test::LogFileWindow logWindow;
        const Outcome outcome = analyze({});
        // The analysis succeeds whatever the probe's outcome.
        QCOMPARE(outcome.successes, 1); // the probe never holds up the analysis
        const QString url = m_service.apiBaseUrl() + QStringLiteral("/healthz");
        // The probe's log line may come after the analysis finishes, so it is waited for.
        QTRY_VERIFY(logWindow.text().contains(QStringLiteral("healthz")));
        const QString log = logWindow.text();
        if (healthy) {
            // The healthy row expects an info line with the URL, the model count and the mode,
            // plus a telemetry event.
            QVERIFY2(log.contains(QStringLiteral("[INFO] [ApiService] healthz OK url=%1 aiModels=2 mode=local-standin\n").arg(url)),
                     qPrintable(log));
            QVERIFY(log.contains(QStringLiteral("[EVENT] [telemetry] api_healthz_ok {\"ai_models\":2,\"http\":200}\n")));
        } else {
            // The failed probe logs a warning with the Qt error, HTTP status and body, and the
            // success event is never written.
            QVERIFY2(log.contains(QStringLiteral("[WARN] [ApiService] healthz probe failed url=%1 qt=").arg(url)),
                     qPrintable(log));
            QVERIFY(log.contains(QStringLiteral(" http=503 body=down\n")));
            QVERIFY(!log.contains(QStringLiteral("api_healthz_ok")));
        }
        // One probe per request.
        QCOMPARE(m_service.requests(QStringLiteral("healthz")).size(), 1);
    }

private:
    // The speech fixture's transcript on a 26-s video that already has one clip, "clip_kept".
    void setUpTalkWithAClip(ProjectContext &project) const
    {
        project.videoPath = QStringLiteral("/videos/talk.mp4");
        project.durationSec = 26;
        project.setTranscript(m_project.transcript);
        ClipInfo kept;
        kept.clipId = QStringLiteral("clip_kept");
        // Only the id and end time are set; tests identify the clip by its id.
        kept.endTime = 10;
        project.clips = {kept};
    }

    Outcome analyze(const std::function<void(ApiService &)> &configure)
    {
        // A fresh client per call keeps one test's delays and limits out of the next; an empty
        // configure leaves the defaults.
        ApiService api;
        if (configure)
            configure(api);
        Outcome outcome;
        // Sends the fixture transcript and duration with the session token; the callbacks capture
        // outcome by reference and fire while the loop below waits.
        api.analyzeTranscript(m_project.transcript, m_project.durationSec, AiAnalysisProvider::Gemini, m_token,
                              [&outcome](const QJsonArray &clips) { ++outcome.successes; outcome.clips = clips; },
                              [&outcome](const QString &m) { outcome.errors << m; });
        QElapsedTimer clock;
        clock.start();
        // Polls every 20 ms, for up to 20 s, until the first callback arrives.
        while (outcome.successes + outcome.errors.size() == 0 && clock.elapsed() < 20000)
            QTest::qWait(20);
        QTest::qWait(300); // a second callback would arrive here
        return outcome;
    }

    // Shared by all tests; initTestCase starts it, and tests set faults on it and read the
    // requests it recorded.
    tovaly::test::LocalService m_service;
    QString m_token;
    // Holds the fixture transcript and duration that the requests and project copies use.
    ProjectContext m_project;
};

QTEST_GUILESS_MAIN(TestAnalysisIntegration)
#include "tst_analysis_integration.moc"
