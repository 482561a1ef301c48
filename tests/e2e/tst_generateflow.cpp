#include <QMimeData>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTest>
#include <QUrl>

#include "DragAndDrop.h"
#include "../shell/MainWindowTestAccess.h"
#include "LocalService.h"
#include "SpeechChecks.h"
#include "TestSupport.h"
#include "app/AppSettings.h"
#include "app/LanguageManager.h"
#include "app/ProjectContext.h"

// A video dropped on the real window becomes clip cards: the speech fixture is transcribed by the
// whisper-cli stand-in and analysed by the stand-in service's recommender with a session token.
namespace {

const QString kRoute = QStringLiteral("api/ai/analyze");

// Drops a local file on the drop area, then waits up to 30 s for the owning window's project to
// leave the Importing stage.
void dropFile(VideoDropArea *area, const QString &path)
{
    QVERIFY(tovaly::test::dropLocalFile(area, path));
    // The file is measured off the window's thread; its answer comes through the event loop.
    auto *window = qobject_cast<MainWindow *>(area->window());
    QVERIFY(window);
    QTRY_VERIFY_WITH_TIMEOUT(window->project()->stage() != ProjectContext::Stage::Importing, 30000);
}

// The title is found by its stylesheet, so a change to its font size breaks the lookup and yields
// an empty string.
QString cardTitle(ClipCardWidget *card)
{
    // The title is the card's bold 14-pixel label.
    const QList<QLabel *> labels = card->findChildren<QLabel *>();
    for (QLabel *label : labels) {
        if (label->styleSheet().contains(QStringLiteral("font-size: 14px")))
            return label->text();
    }
    return {};
}

// Exact text match on any label under the widget, nested ones included.
bool showsLabel(QWidget *widget, const QString &text)
{
    const QList<QLabel *> labels = widget->findChildren<QLabel *>();
    for (QLabel *label : labels) {
        if (label->text() == text)
            return true;
    }
    return false;
}

// Switches only when the code differs, so a call for the language already active is not treated as
// a failure.
void useLanguage(const QString &code)
{
    if (LanguageManager::instance()->currentLanguage() != code)
        QVERIFY(LanguageManager::instance()->switchLanguage(code));
}

// Takes the panel's first QPlainTextEdit child as its editor.
QPlainTextEdit *editorOf(TranscriptEditorPanel *panel)
{
    return panel->findChild<QPlainTextEdit *>();
}

} // namespace

class TestGenerateFlow : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        tovaly::test::isolateHome();
        LanguageManager::instance()->initialize();
        QVERIFY2(m_service.start(), qPrintable(m_service.errorString()));
        m_service.exportEnvironment();
        m_token = m_service.createSession(QStringLiteral("viewer@example.com")).idToken;
        QVERIFY(!m_token.isEmpty());
        AppSettings::setWhisperExecutable(QStringLiteral(TOVALY_WHISPER_STANDIN));
        AppSettings::setWhisperModelPath(QStringLiteral(TOVALY_WHISPER_STANDIN_MODEL));
        AppSettings::setWhisperLanguage(QStringLiteral("en"));
    }

    void init()
    {
        // The environment is exported again before each test, because the service-down row of
        // analysisFailures overwrites TOVALY_API_BASE_URL.
        m_service.exportEnvironment();
        m_service.clearFaults();
        m_service.clearRequests();
    }

    // Rows may switch language; returning to English keeps the English texts expected by
    // analysisFailures valid.
    void cleanup() { useLanguage(QStringLiteral("en")); }

    // Expected texts for each UI language; %1 in the finished and workflow strings is filled with
    // the clip count, and fallbackTitle is a title no recommended clip may carry.
    void droppedVideoBecomesClipCards_data()
    {
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("overlayTitle");
        QTest::addColumn<QString>("finished");
        QTest::addColumn<QString>("workflow");
        QTest::addColumn<QString>("editorStatus");
        QTest::addColumn<QString>("fallbackTitle");
        QTest::newRow("English") << "en" << "Generating Recommended Clips"
                                 << "Analysis complete. Found %1 recommended clips."
                                 << "Status: Analysis complete (%1 clips)" << "Transcript: Loaded (editable)"
                                 << "Full video";
        QTest::newRow("Chinese") << "zh" << "正在生成推荐片段" << "分析完成，找到 %1 个推荐片段"
                                 << "状态：分析完成（%1 个片段）" << "文字稿：已加载（可编辑修正）" << "整段视频";
    }

    void droppedVideoBecomesClipCards()
    {
        QFETCH(QString, language);
        QFETCH(QString, overlayTitle);
        QFETCH(QString, finished);
        QFETCH(QString, workflow);
        QFETCH(QString, editorStatus);
        QFETCH(QString, fallbackTitle);
        useLanguage(language);

        MainWindow window;
        MainWindowTestAccess access(window);
        QList<MessageBoxRequest> boxes;
        access.answerBoxes(&boxes);
        window.setSessionControl({[] { return true; }, [this] { return m_token; }});
        // Clips of 5 to 15 s, so that the 26-s fixture holds several.
        access.apiService()->setClipDurationRange(5, 15);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));

        dropFile(access.dropArea(), tovaly::test::fixturePath(QStringLiteral("speech.mp4")));
        QVERIFY(access.dropArea()->isLoaded());
        QVERIFY(access.generateButton()->isEnabled());

        access.generateButton()->click();
        // Checked right after the click: the overlay and the disabled import action show the flow
        // is busy.
        QVERIFY(window.busyOverlay()->isVisible());
        QVERIFY(showsLabel(window.busyOverlay(), overlayTitle));
        QVERIFY(!access.action("import")->isEnabled());
        // Allows up to 240 s for transcription and analysis; the overlay hides when the flow ends,
        // whether it worked or not.
        QTRY_VERIFY_WITH_TIMEOUT(!window.busyOverlay()->isVisible(), 240000);

        // Any message box counts as a failure, and its text is given as the reason.
        QVERIFY2(boxes.isEmpty(), qPrintable(boxes.isEmpty() ? QString() : boxes.first().text));
        const ProjectContext *project = window.project();
        QCOMPARE(project->stage(), ProjectContext::Stage::Ready);
        QVERIFY(!project->clips.isEmpty());
        QCOMPARE(m_service.requests(kRoute).size(), 1);

        // The recommender's clips as cards, the first one chosen.
        const QList<ClipCardWidget *> cards = access.clipList()->cards();
        QCOMPARE(cards.size(), project->clips.size());
        for (int i = 0; i < cards.size(); ++i) {
            QCOMPARE(cardTitle(cards.at(i)), project->clips.at(i).title);
            QVERIFY(!project->clips.at(i).title.isEmpty());
            QVERIFY(project->clips.at(i).title != fallbackTitle);
        }
        QCOMPARE(access.currentClipIndex(), 0);
        QVERIFY(cards.first()->isCurrent());

        // The transcript holds the words spoken, and the titles are made of them.
        const QString spoken = tovaly::test::transcriptText(project->transcript);
        // At most one key word may be missing from the transcript, leaving room for one misheard
        // word.
        const QStringList missing = tovaly::test::missingWords(spoken, tovaly::test::englishKeyWords());
        QVERIFY2(missing.size() <= 1, qPrintable(missing.join(',') + QStringLiteral(" missing in\n") + project->transcript));
        QStringList titles;
        for (const ClipInfo &clip : project->clips) {
            QString words = clip.title;
            if (words.endsWith(QChar(0x2026))) // a long sentence is cut with an ellipsis
                words.chop(1);
            QVERIFY2(spoken.contains(words, Qt::CaseInsensitive), qPrintable(clip.title));
            titles.append(clip.title);
        }
        // The titles together must hold at least one key word, so they are made from the speech.
        QVERIFY2(tovaly::test::missingWords(titles.join(' '), tovaly::test::englishKeyWords()).size()
                     < tovaly::test::englishKeyWords().size(),
                 qPrintable(titles.join(" | ")));

        // The transcript the analysis read is in the editor, clean.
        QVERIFY(!project->transcript.isEmpty());
        QCOMPARE(editorOf(access.transcriptEditor())->toPlainText(), project->transcript);
        // Loading the text is not an edit, so the editor must not be dirty.
        QVERIFY(!access.transcriptEditor()->isDirty());
        QVERIFY(showsLabel(access.transcriptEditor(), editorStatus));

        QCOMPARE(access.statusLabel()->text(), finished.arg(project->clips.size()));
        QCOMPARE(access.workflowStatus()->text(), workflow.arg(project->clips.size()));
        QVERIFY(!access.headerProgress()->isVisible());
        QVERIFY(!access.combinedFlowPending());
        QVERIFY(access.generateButton()->isEnabled());
        QVERIFY(access.action("import")->isEnabled());
        QVERIFY(access.dropArea()->isEnabled());
    }

    void analysisFailures_data()
    {
        QTest::addColumn<QString>("token");
        QTest::addColumn<bool>("serviceDown");
        QTest::addColumn<QString>("message");
        // An empty token means the valid session token; a message ending in '*' is compared only
        // as a prefix.
        QTest::newRow("service down") << QString() << true << "Connection refused (*";
        QTest::newRow("unknown token (401)")
            << "not-a-session-token" << false
            << "Your sign-in is invalid or expired. Sign in with Google again and retry.";
    }

    void analysisFailures()
    {
        QFETCH(QString, token);
        QFETCH(bool, serviceDown);
        QFETCH(QString, message);
        if (token.isEmpty())
            token = m_token;
        // Binds a free local port and closes it again, so the base URL points where nothing
        // listens and the connection is refused.
        if (serviceDown) {
            QTcpServer probe;
            QVERIFY(probe.listen(QHostAddress::LocalHost));
            const quint16 port = probe.serverPort();
            probe.close();
            qputenv("TOVALY_API_BASE_URL", QStringLiteral("http://127.0.0.1:%1/api").arg(port).toUtf8());
        }

        MainWindow window;
        MainWindowTestAccess access(window);
        QList<MessageBoxRequest> boxes;
        access.answerBoxes(&boxes);
        window.setSessionControl({[] { return true; }, [token] { return token; }});
        // A short retry delay keeps retries of the failing request from stretching the wait.
        access.apiService()->setRetryDelayMs(100);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        dropFile(access.dropArea(), tovaly::test::fixturePath(QStringLiteral("speech.mp4")));
        access.generateButton()->click();
        QTRY_VERIFY_WITH_TIMEOUT(!window.busyOverlay()->isVisible(), 240000);

        // Exactly one warning box, even with retries.
        QCOMPARE(boxes.size(), 1);
        QCOMPARE(boxes.first().title, QStringLiteral("Analysis Failed"));
        QCOMPARE(boxes.first().icon, QMessageBox::Warning);
        if (message.endsWith(QLatin1Char('*')))
            QVERIFY2(boxes.first().text.startsWith(message.chopped(1)), qPrintable(boxes.first().text));
        else
            QCOMPARE(boxes.first().text, message);
        // The status label repeats the box text after 'Analysis failed: '.
        QCOMPARE(access.statusLabel()->text(), QStringLiteral("Analysis failed: ") + boxes.first().text);
        QCOMPARE(access.workflowStatus()->text(), QStringLiteral("Status: Analysis failed"));

        // The transcript stays and is shown; no clips; the window is free again.
        const ProjectContext *project = window.project();
        QVERIFY(!project->transcript.isEmpty());
        QCOMPARE(editorOf(access.transcriptEditor())->toPlainText(), project->transcript);
        QVERIFY(project->clips.isEmpty());
        QVERIFY(access.clipList()->cards().isEmpty());
        QVERIFY(!access.headerProgress()->isVisible());
        QVERIFY(!access.combinedFlowPending());
        QVERIFY(access.generateButton()->isEnabled());
        QVERIFY(access.action("import")->isEnabled());
        QVERIFY(access.dropArea()->isEnabled());
    }

private:
    tovaly::test::LocalService m_service;
    QString m_token;
};

QTEST_MAIN(TestGenerateFlow)
#include "tst_generateflow.moc"
