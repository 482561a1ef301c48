/*
 * These tests cover TranscriptEditorPanel through an accessor that reads the panel's internal
 * widgets. Each test builds a ProjectContext, attaches it with setContext and loads it. The test
 * then drives the editor by setting text, clicking buttons or sending real keystrokes. It checks
 * the status and statistics labels, the dirty state, the button states and the emitted signals.
 * The word-edit test also checks that saving drops the recognised word times of an edited segment,
 * and that CaptionCues falls back to an even split for that segment. The last test switches the UI
 * language and expects a reload that throws away unsaved text.
 */
#include <QGroupBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTextCursor>

#include "TestSupport.h"
#include "app/LanguageManager.h"
#include "app/ProjectContext.h"
#include "media/CaptionCues.h"
#include "media/SubtitleGenerator.h"
#include "widgets/TranscriptEditorPanel.h"

// Reads the panel's members by name, and holds a reference to the panel, so it must not outlive
// that panel.
class TranscriptEditorPanelTestAccess
{
public:
    explicit TranscriptEditorPanelTestAccess(TranscriptEditorPanel &panel)
        : p(panel)
    {
    }
    QPlainTextEdit *editor() const { return p.m_editor; }
    QString status() const { return p.m_statusLabel->text(); }
    QString statusStyle() const { return p.m_statusLabel->styleSheet(); }
    QString statistics() const { return p.m_statsLabel->text(); }
    QPushButton *save() const { return p.m_saveButton; }
    QPushButton *revert() const { return p.m_revertButton; }
    QString groupTitle() const { return p.m_group->title(); }

private:
    TranscriptEditorPanel &p;
};

namespace {

// Each line is one segment in the bracketed start --> end form that
// SubtitleGenerator::parseTranscript reads back as three segments.
const QString kTranscript = QStringLiteral("[00:00:01.000 --> 00:00:03.000] Welcome to the show.\n"
                                           "[00:00:04.000 --> 00:00:06.500] Rest the meat.\n"
                                           "[00:00:07.000 --> 00:00:09.000] Thank you.\n");

// What the recogniser heard of kTranscript, unevenly timed as speech is.
QList<TimedWord> recognisedWords()
{
    // The times fall inside each segment but not on its bounds. For example, the middle segment's
    // words start at 4.3 rather than 4.0, so kept words can be told apart from an even split.
    return {{1.2, 1.6, QStringLiteral("Welcome")}, {1.6, 1.7, QStringLiteral("to")},
            {1.7, 1.8, QStringLiteral("the")},     {1.9, 2.6, QStringLiteral("show.")},
            {4.3, 4.6, QStringLiteral("Rest")},    {4.7, 4.8, QStringLiteral("the")},
            {5.4, 6.0, QStringLiteral("meat.")},   {7.1, 7.4, QStringLiteral("Thank")},
            {7.5, 8.0, QStringLiteral("you.")}};
}

} // namespace

class TestTranscriptEditorPanel : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        tovaly::test::isolateHome();
        // Initialized once; the English texts compared below and the later language switch rely on
        // it.
        LanguageManager::instance()->initialize();
    }

    void withoutProjectNothingHappens()
    {
        TranscriptEditorPanel panel;
        TranscriptEditorPanelTestAccess access(panel);
        QSignalSpy saved(&panel, &TranscriptEditorPanel::transcriptSaved);
        QCOMPARE(access.status(), QStringLiteral("No transcript loaded"));
        access.editor()->setPlainText(QStringLiteral("typed"));
        QVERIFY(!panel.isDirty());
        QVERIFY(!access.save()->isEnabled() && !access.revert()->isEnabled());
        // Save, revert and load are called directly, bypassing the disabled buttons, to show that
        // without a project they do nothing and emit nothing.
        panel.onSaveClicked();
        panel.onRevertClicked();
        panel.loadTranscript();
        QCOMPARE(saved.count(), 0);
        QCOMPARE(access.status(), QStringLiteral("No transcript loaded"));
    }

    void loadCountsAndStaysClean_data()
    {
        QTest::addColumn<QString>("transcript");
        QTest::addColumn<QString>("status");
        QTest::addColumn<QString>("statistics");
        // kTranscript holds three line feeds, and the expected count is four lines, so the empty
        // text after the last line feed counts as a line.
        QTest::newRow("three lines ending in a line feed")
            << kTranscript << "Transcript: Loaded (editable)"
            << QStringLiteral("%1 chars  |  4 lines").arg(kTranscript.size());
        // Two Chinese characters count as 2 chars, and text with no line feed is one line.
        QTest::newRow("one line without a line feed") << "你好" << "Transcript: Loaded (editable)"
                                                      << "2 chars  |  1 lines";
        // An empty transcript gets the not-generated status and an empty statistics label.
        QTest::newRow("empty") << "" << "Transcript: Not generated" << "";
    }

    void loadCountsAndStaysClean()
    {
        QFETCH(QString, transcript);
        QFETCH(QString, status);
        QFETCH(QString, statistics);
        ProjectContext project;
        project.transcript = transcript;
        TranscriptEditorPanel panel;
        TranscriptEditorPanelTestAccess access(panel);
        panel.setContext(&project);
        QCOMPARE(access.status(), QStringLiteral("No transcript loaded")); // setContext loads nothing
        panel.loadTranscript();
        QCOMPARE(access.editor()->toPlainText(), transcript);
        QCOMPARE(access.status(), status);
        QCOMPARE(access.statistics(), statistics);
        QVERIFY(!panel.isDirty());
        QVERIFY(!access.save()->isEnabled() && !access.revert()->isEnabled());
    }

    void editSaveAndRevert()
    {
        ProjectContext project;
        project.transcript = kTranscript;
        TranscriptEditorPanel panel;
        TranscriptEditorPanelTestAccess access(panel);
        panel.setContext(&project);
        panel.loadTranscript();
        // The window reloads the panel whenever the project's transcript changes.
        connect(&project, &ProjectContext::transcriptUpdated, &panel, &TranscriptEditorPanel::loadTranscript);
        QSignalSpy saved(&panel, &TranscriptEditorPanel::transcriptSaved);
        QSignalSpy updated(&project, &ProjectContext::transcriptUpdated);

        access.editor()->setPlainText(kTranscript + QStringLiteral("x"));
        QVERIFY(panel.isDirty());
        QVERIFY(access.save()->isEnabled() && access.revert()->isEnabled());
        QCOMPARE(access.status(), QStringLiteral("Transcript: Modified (unsaved)"));
        // The unsaved state colours the status with #e9a946; a substring is checked because the
        // style sheet can hold more than the colour.
        QVERIFY(access.statusStyle().contains(QStringLiteral("#e9a946")));
        // Typing the change away is clean again; the text stays, the colour goes back.
        access.editor()->setPlainText(kTranscript);
        QVERIFY(!panel.isDirty());
        QVERIFY(!access.save()->isEnabled());
        QCOMPARE(access.status(), QStringLiteral("Transcript: Modified (unsaved)"));
        QVERIFY(access.statusStyle().contains(QStringLiteral("#aaa")));

        // Whatever was typed is saved as it stands, timestamped or not.
        const QString edited = QStringLiteral("no timestamps here\nsecond line");
        access.editor()->setPlainText(edited);
        // Saving writes project.transcript and emits transcriptUpdated once. The connection above
        // then reloads the panel synchronously, so the checks below see the state after that
        // reload.
        access.save()->click();
        QCOMPARE(project.transcript, edited);
        QCOMPARE(updated.count(), 1);
        QCOMPARE(saved.count(), 1);
        QVERIFY(!panel.isDirty());
        QVERIFY(!access.save()->isEnabled() && !access.revert()->isEnabled());
        QCOMPARE(access.status(), QStringLiteral("Transcript: Changes saved"));
        // edited holds one line feed and no trailing one, which gives 2 lines.
        QCOMPARE(access.statistics(), QStringLiteral("%1 chars  |  2 lines").arg(edited.size()));

        access.editor()->setPlainText(QStringLiteral("scratch"));
        // Revert brings back the last saved text, not the originally loaded kTranscript, and emits
        // no transcriptSaved.
        access.revert()->click();
        QCOMPARE(access.editor()->toPlainText(), edited);
        QCOMPARE(access.status(), QStringLiteral("Transcript: Reverted to last save"));
        QVERIFY(!panel.isDirty());
        QCOMPARE(saved.count(), 1);
    }

    // Typed into the editor and saved with its button, as the user does: the edited segment's
    // recognised words go, its captions split its span evenly, the other segments keep theirs.
    void editedSegmentLosesItsWords_data()
    {
        QTest::addColumn<QString>("after");  // the cursor is put after the first of these
        QTest::addColumn<QString>("typed");  // empty: one backspace
        QTest::addColumn<QString>("middle"); // the second segment's text once saved
        QTest::addColumn<bool>("middleKeepsWords");
        // The cursor goes after "meat", before the full stop, so " well" lands in the middle of
        // the second segment.
        QTest::newRow("a word typed") << "meat" << " well" << "Rest the meat well." << false;
        // With the cursor after "Rest", one backspace removes its "t".
        QTest::newRow("a letter deleted") << "Rest" << "" << "Res the meat." << false;
        // The words still spell the segment: its times still fit.
        QTest::newRow("only punctuation") << "meat." << "!" << "Rest the meat.!" << true;
    }

    void editedSegmentLosesItsWords()
    {
        QFETCH(QString, after);
        QFETCH(QString, typed);
        QFETCH(QString, middle);
        QFETCH(bool, middleKeepsWords);

        ProjectContext project;
        project.transcript = kTranscript;
        project.transcriptWords = recognisedWords();
        TranscriptEditorPanel panel;
        TranscriptEditorPanelTestAccess access(panel);
        panel.setContext(&project);
        connect(&project, &ProjectContext::transcriptUpdated, &panel, &TranscriptEditorPanel::loadTranscript);
        panel.loadTranscript();
        // Showing the panel and waiting for it to be exposed lets the keystrokes and the mouse
        // click reach real widgets, as they would for a user.
        panel.show();
        QVERIFY(QTest::qWaitForWindowExposed(&panel));

        QPlainTextEdit *editor = access.editor();
        QTextCursor cursor = editor->textCursor();
        // indexOf finds the first occurrence in kTranscript, which matches the editor's text. For
        // every row that occurrence is in the second line, so the edit lands in the middle
        // segment.
        cursor.setPosition(int(kTranscript.indexOf(after) + after.size()));
        editor->setTextCursor(cursor);
        editor->setFocus();
        if (typed.isEmpty())
            QTest::keyClick(editor, Qt::Key_Backspace);
        else
            QTest::keyClicks(editor, typed);
        // The typing itself must enable Save, because this path never calls setPlainText.
        QVERIFY(access.save()->isEnabled());
        QTest::mouseClick(access.save(), Qt::LeftButton);

        // The saved text is parsed back and must still give three segments, with only the middle
        // one changed.
        const QList<SubtitleSegment> segments = SubtitleGenerator::parseTranscript(project.transcript);
        QCOMPARE(segments.size(), 3);
        QCOMPARE(segments.at(1).text, middle);
        const QList<TimedWord> heard = recognisedWords();
        // Of the nine heard words, indices 0–3 (first segment) and 7–8 (third segment) always
        // survive. Indices 4–6 survive only when the edit left their spelling intact.
        QList<TimedWord> kept = heard.mid(0, 4);
        if (middleKeepsWords)
            kept += heard.mid(4, 3);
        kept += heard.mid(7);
        QCOMPARE(project.transcriptWords, kept);

        // The captions of a clip over the middle segment, and of one over the first.
        const auto shown = [](const QList<CaptionCue> &cues) {
            QStringList result;
            for (const CaptionCue &cue : cues)
                result << QStringLiteral("%1-%2 %3").arg(cue.start).arg(cue.end).arg(cue.text());
            return result;
        };
        // For an edited middle segment, the reference cues come from an even split of its span,
        // 4.0 to 6.5 s.
        const QList<TimedWord> middleWords = middleKeepsWords ? heard.mid(4, 3) : CaptionCues::evenSplit(segments.at(1));
        const QStringList middleCues = shown(CaptionCues::forClip(segments, project.transcriptWords, 4.0, 6.5));
        QCOMPARE(middleCues, shown(CaptionCues::fromWords(middleWords, 4.0, 6.5)));
        // With kept words, the first cue starts at the first word's 4.3 s. With an even split it
        // starts at the segment's 4.0 s, which arg(double) prints as "4".
        QVERIFY(middleCues.first().startsWith(middleKeepsWords ? QStringLiteral("4.3-") : QStringLiteral("4-")));
        const QStringList firstCues = shown(CaptionCues::forClip(segments, project.transcriptWords, 1.0, 3.0));
        // The untouched first segment is always captioned from its recognised words.
        QCOMPARE(firstCues, shown(CaptionCues::fromWords(heard.mid(0, 4), 1.0, 3.0)));
    }

    void languageSwitchReloadsAndDropsEdits()
    {
        ProjectContext project;
        project.transcript = kTranscript;
        TranscriptEditorPanel panel;
        TranscriptEditorPanelTestAccess access(panel);
        panel.setContext(&project);
        panel.loadTranscript();
        access.editor()->setPlainText(QStringLiteral("unsaved"));
        QVERIFY(panel.isDirty());
        QVERIFY(LanguageManager::instance()->switchLanguage(QStringLiteral("zh")));
        // QTRY_COMPARE keeps spinning the event loop until the title matches, so a retranslation
        // delivered after switchLanguage returns still passes.
        QTRY_COMPARE(access.groupTitle(), QStringLiteral("文字稿编辑"));
        // The reload restored kTranscript, dropping the unsaved text, and left the panel clean.
        QCOMPARE(access.editor()->toPlainText(), kTranscript);
        QCOMPARE(access.status(), QStringLiteral("文字稿：已加载（可编辑修正）"));
        QCOMPARE(access.save()->text(), QStringLiteral("💾 保存修改"));
        QVERIFY(!panel.isDirty());
        // Switching back to English keeps the English expectations valid for anything run in this
        // process afterwards.
        QVERIFY(LanguageManager::instance()->switchLanguage(QStringLiteral("en")));
        QTRY_COMPARE(access.groupTitle(), QStringLiteral("Transcript Editor"));
        QCOMPARE(access.revert()->text(), QStringLiteral("↩ Revert"));
    }
};

// QTEST_MAIN with widgets included creates a QApplication, which these widget tests need.
QTEST_MAIN(TestTranscriptEditorPanel)
#include "tst_transcripteditorpanel.moc"
