#include <QGroupBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include "TestSupport.h"
#include "app/LanguageManager.h"
#include "app/ProjectContext.h"
#include "widgets/TranscriptEditorPanel.h"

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

const QString kTranscript = QStringLiteral("[00:00:01.000 --> 00:00:03.000] Welcome to the show.\n"
                                           "[00:00:04.000 --> 00:00:06.500] Rest the meat.\n"
                                           "[00:00:07.000 --> 00:00:09.000] Thank you.\n");

} // namespace

class TestTranscriptEditorPanel : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        tovaly::test::isolateHome();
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
        QTest::newRow("three lines ending in a line feed")
            << kTranscript << "Transcript: Loaded (editable)"
            << QStringLiteral("%1 chars  |  4 lines").arg(kTranscript.size());
        QTest::newRow("one line without a line feed") << "你好" << "Transcript: Loaded (editable)"
                                                      << "2 chars  |  1 lines";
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
        access.save()->click();
        QCOMPARE(project.transcript, edited);
        QCOMPARE(updated.count(), 1);
        QCOMPARE(saved.count(), 1);
        QVERIFY(!panel.isDirty());
        QVERIFY(!access.save()->isEnabled() && !access.revert()->isEnabled());
        QCOMPARE(access.status(), QStringLiteral("Transcript: Changes saved"));
        QCOMPARE(access.statistics(), QStringLiteral("%1 chars  |  2 lines").arg(edited.size()));

        access.editor()->setPlainText(QStringLiteral("scratch"));
        access.revert()->click();
        QCOMPARE(access.editor()->toPlainText(), edited);
        QCOMPARE(access.status(), QStringLiteral("Transcript: Reverted to last save"));
        QVERIFY(!panel.isDirty());
        QCOMPARE(saved.count(), 1);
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
        QTRY_COMPARE(access.groupTitle(), QStringLiteral("文字稿编辑"));
        QCOMPARE(access.editor()->toPlainText(), kTranscript);
        QCOMPARE(access.status(), QStringLiteral("文字稿：已加载（可编辑修正）"));
        QCOMPARE(access.save()->text(), QStringLiteral("💾 保存修改"));
        QVERIFY(!panel.isDirty());
        QVERIFY(LanguageManager::instance()->switchLanguage(QStringLiteral("en")));
        QTRY_COMPARE(access.groupTitle(), QStringLiteral("Transcript Editor"));
        QCOMPARE(access.revert()->text(), QStringLiteral("↩ Revert"));
    }
};

QTEST_MAIN(TestTranscriptEditorPanel)
#include "tst_transcripteditorpanel.moc"
