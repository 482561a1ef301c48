/*
 * Checks ExportSettingsPanel's default choices and texts, and how the selected-clip count, the
 * aspect ratio and the user's own loudness choice interact. It also checks when settingsChanged,
 * loudnessChosen and settingsExpandedChanged are emitted, and the switch between the idle and
 * exporting states. ExportSettingsPanelTestAccess hands the tests the panel's m_ child widgets, so
 * they can change combos and check boxes as a user would. The wheel helper probes whether a
 * WheelGuardComboBox keeps a wheel event. cleanup returns to English after each test, so the
 * English strings compared later hold whatever language a test switched to.
 */
#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QWheelEvent>

#include "TestSupport.h"
#include "app/LanguageManager.h"
#include "widgets/ExportSettingsPanel.h"
#include "widgets/WheelGuardComboBox.h"

// Borrows a panel by reference and exposes its child widgets; it must not outlive that panel.
class ExportSettingsPanelTestAccess
{
public:
    explicit ExportSettingsPanelTestAccess(ExportSettingsPanel &panel)
        : p(panel)
    {
    }
    WheelGuardComboBox *ratio() const { return p.m_ratioCombo; }
    WheelGuardComboBox *style() const { return p.m_styleCombo; }
    QCheckBox *blur() const { return p.m_blurCheck; }
    QCheckBox *watermark() const { return p.m_watermarkCheck; }
    QCheckBox *subtitles() const { return p.m_subtitleCheck; }
    QCheckBox *loudness() const { return p.m_loudnessCheck; }
    QPushButton *exportButton() const { return p.m_exportButton; }
    QPushButton *cancelButton() const { return p.m_cancelButton; }
    QProgressBar *progress() const { return p.m_progressBar; }
    QLabel *progressLabel() const { return p.m_progressLabel; }
    QLabel *clipLabel() const { return p.m_clipProgressLabel; }

private:
    ExportSettingsPanel &p;
};

namespace {

// Sends one wheel notch down; returns whether the combo took it.
bool wheel(QWidget *widget)
{
    // The event is aimed at the widget's centre with an angle delta of -120, one standard wheel
    // notch downward, and no pixel delta.
    const QPointF centre = QRectF(widget->rect()).center();
    QWheelEvent event(centre, widget->mapToGlobal(centre), QPoint(), QPoint(0, -120), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    // Marked accepted before delivery, so a false result afterwards means the receiver ignored the
    // event.
    event.setAccepted(true);
    QCoreApplication::sendEvent(widget, &event);
    return event.isAccepted();
}

} // namespace

class TestExportSettingsPanel : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        tovaly::test::isolateHome();
        LanguageManager::instance()->initialize();
    }

    // Runs after every test function and data row, so a test that switched to zh cannot leave
    // later tests in that language.
    void cleanup() { LanguageManager::instance()->switchLanguage(QStringLiteral("en")); }

    void startsWithTheDefaults()
    {
        ExportSettingsPanel panel;
        ExportSettingsPanelTestAccess access(panel);
        // The selected values are keys such as "9:16" and "classic", not the combo's display texts
        // like the one checked at index 2.
        QCOMPARE(panel.selectedAspectRatio(), QStringLiteral("9:16"));
        QCOMPARE(panel.selectedSubtitleStyle(), QStringLiteral("classic"));
        QVERIFY(!panel.blurBackgroundEnabled());
        QVERIFY(panel.watermarkEnabled());
        QVERIFY(panel.subtitlesEnabled());
        QCOMPARE(access.ratio()->count(), 4);
        QCOMPARE(access.ratio()->itemText(2), QStringLiteral("1:1   (Instagram Feed)"));
        QCOMPARE(access.style()->itemText(1), QStringLiteral("Bold — Yellow text, black background"));
        QCOMPARE(access.watermark()->text(), QStringLiteral("Add \"Made with Tovaly\" watermark"));
        QCOMPARE(access.exportButton()->text(), QStringLiteral("Export Selected Clips (0)"));
        // Cancel and progress are shown only while exporting.
        QVERIFY(access.cancelButton()->isHidden());
        QVERIFY(access.progress()->isHidden());
    }

    void selectedCount_data()
    {
        QTest::addColumn<int>("count");
        QTest::addColumn<QString>("text");
        QTest::newRow("three") << 3 << "Export Selected Clips (3)";
        QTest::newRow("zero") << 0 << "Export Selected Clips (0)";
        // A negative count is shown and stored as 0, and the button stays enabled even at 0.
        QTest::newRow("negative") << -3 << "Export Selected Clips (0)";
    }

    void selectedCount()
    {
        QFETCH(int, count);
        QFETCH(QString, text);
        ExportSettingsPanel panel;
        ExportSettingsPanelTestAccess access(panel);
        panel.setSelectedClipCount(count);
        QCOMPARE(access.exportButton()->text(), text);
        QVERIFY(access.exportButton()->isEnabled());
        QCOMPARE(panel.selectedClipCount(), std::max(count, 0));
    }

    void loudnessFollowsTheRatioUntilChosen()
    {
        ExportSettingsPanel panel;
        ExportSettingsPanelTestAccess access(panel);
        QSignalSpy chosen(&panel, &ExportSettingsPanel::loudnessChosen);
        // Without a user choice, loudness follows the ratio: on for 9:16 at index 0, off for index
        // 1 and on again when 9:16 returns. These automatic changes emit no loudnessChosen.
        QVERIFY(panel.loudnessEnabled()); // 9:16 first
        access.ratio()->setCurrentIndex(1);
        QVERIFY(!panel.loudnessEnabled());
        access.ratio()->setCurrentIndex(0);
        QVERIFY(panel.loudnessEnabled());
        QCOMPARE(chosen.count(), 0);

        // A click is a user choice: it emits loudnessChosen(false) once, and from then on ratio
        // changes no longer override the box.
        access.loudness()->click(); // the user's choice: off, also for 9:16
        QCOMPARE(chosen.count(), 1);
        QCOMPARE(chosen.at(0).at(0).toBool(), false);
        access.ratio()->setCurrentIndex(1);
        access.ratio()->setCurrentIndex(0);
        QVERIFY(!panel.loudnessEnabled());

        ExportSettingsPanel remembered;
        // setLoudnessChoice acts like that click, here with true, so moving to index 2 keeps
        // loudness on.
        remembered.setLoudnessChoice(true);
        ExportSettingsPanelTestAccess(remembered).ratio()->setCurrentIndex(2);
        QVERIFY(remembered.loudnessEnabled());
    }

    void settingsChangedOnEveryChoice()
    {
        ExportSettingsPanel panel;
        ExportSettingsPanelTestAccess access(panel);
        QSignalSpy changed(&panel, &ExportSettingsPanel::settingsChanged);
        // Index 3 is 4:5 and style index 2 is "modern".
        access.ratio()->setCurrentIndex(3);
        access.style()->setCurrentIndex(2);
        access.blur()->setChecked(true);
        access.watermark()->setChecked(false);
        access.subtitles()->setChecked(false);
        // Leaving 9:16 also cleared the loudness box, which follows the ratio until chosen.
        QCOMPARE(changed.count(), 6);
        QCOMPARE(panel.selectedAspectRatio(), QStringLiteral("4:5"));
        QCOMPARE(panel.selectedSubtitleStyle(), QStringLiteral("modern"));
        QVERIFY(panel.blurBackgroundEnabled());
        QVERIFY(!panel.watermarkEnabled());
        QVERIFY(!panel.subtitlesEnabled());
    }

    void exportingState_data()
    {
        QTest::addColumn<bool>("subtitles");
        QTest::newRow("subtitles on") << true;
        QTest::newRow("subtitles off") << false;
    }

    void exportingState()
    {
        QFETCH(bool, subtitles);
        ExportSettingsPanel panel;
        ExportSettingsPanelTestAccess access(panel);
        access.subtitles()->setChecked(subtitles);
        // The style combo is enabled only while subtitles are on.
        QCOMPARE(access.style()->isEnabled(), subtitles);

        // Exporting hides the export button, shows cancel and both progress labels, and locks
        // every setting.
        panel.setExporting(true);
        QVERIFY(access.exportButton()->isHidden());
        for (QWidget *shown : {static_cast<QWidget *>(access.cancelButton()), static_cast<QWidget *>(access.progress()),
                               static_cast<QWidget *>(access.progressLabel()), static_cast<QWidget *>(access.clipLabel())})
            QVERIFY(!shown->isHidden());
        for (QWidget *locked : {static_cast<QWidget *>(access.ratio()), static_cast<QWidget *>(access.blur()),
                                static_cast<QWidget *>(access.watermark()), static_cast<QWidget *>(access.subtitles()),
                                static_cast<QWidget *>(access.style())})
            QVERIFY(!locked->isEnabled());
        panel.setProgress(40, QStringLiteral("Exporting 2/5"));
        // An empty text updates only the bar value, so the label still reads "Exporting 2/5".
        panel.setProgress(50, QString()); // keeps the text
        panel.setClipProgressText(QStringLiteral("Processing: clip"));
        QCOMPARE(access.progress()->value(), 50);
        QCOMPARE(access.progressLabel()->text(), QStringLiteral("Exporting 2/5"));

        // Leaving the exporting state resets the bar to 0, empties both labels and restores the
        // controls, with the style combo again tied to the subtitles box.
        panel.setExporting(false);
        QVERIFY(!access.exportButton()->isHidden());
        QVERIFY(access.cancelButton()->isHidden());
        QVERIFY(access.progress()->isHidden());
        QCOMPARE(access.progress()->value(), 0);
        QVERIFY(access.progressLabel()->text().isEmpty());
        QVERIFY(access.clipLabel()->text().isEmpty());
        QVERIFY(access.watermark()->isEnabled());
        QVERIFY(access.subtitles()->isEnabled());
        QCOMPARE(access.style()->isEnabled(), subtitles);
    }

    void buttonsSignal()
    {
        ExportSettingsPanel panel;
        ExportSettingsPanelTestAccess access(panel);
        QSignalSpy exports(&panel, &ExportSettingsPanel::exportRequested);
        QSignalSpy cancels(&panel, &ExportSettingsPanel::cancelRequested);
        access.exportButton()->click();
        // Cancel is clicked while exporting, the state in which it is shown.
        panel.setExporting(true);
        access.cancelButton()->click();
        QCOMPARE(exports.count(), 1);
        QCOMPARE(cancels.count(), 1);
    }

    // The settings fold into the row beside the export button; the row names the ratio.
    void settingsFoldIntoTheButtonRow()
    {
        ExportSettingsPanel panel;
        ExportSettingsPanelTestAccess access(panel);
        panel.show();
        // Waits until the window is exposed, so visibility and size hints reflect a shown,
        // laid-out panel.
        QVERIFY(QTest::qWaitForWindowExposed(&panel));
        auto *toggle = panel.findChild<QPushButton *>(QStringLiteral("exportSettingsToggle"));
        auto *group = panel.findChild<QGroupBox *>(QStringLiteral("exportSettingsGroup"));
        QVERIFY(toggle && group);
        QVERIFY(!panel.isSettingsExpanded());
        QVERIFY(!group->isVisible());
        QVERIFY(toggle->text().contains(QStringLiteral("9:16")));
        // Folded, the panel needs at most 60 pixels; expanding must add more than 100.
        const int folded = panel.minimumSizeHint().height();
        QVERIFY2(folded <= 60, qPrintable(QString::number(folded)));

        QSignalSpy expanded(&panel, &ExportSettingsPanel::settingsExpandedChanged);
        toggle->click();
        QVERIFY(panel.isSettingsExpanded());
        QVERIFY(group->isVisible());
        QCOMPARE(expanded.count(), 1);
        QCOMPARE(expanded.last().at(0).toBool(), true);
        QVERIFY(panel.minimumSizeHint().height() > folded + 100);
        // The toggle text follows the ratio: index 1 turns "9:16" into "16:9".
        access.ratio()->setCurrentIndex(1);
        QVERIFY(toggle->text().contains(QStringLiteral("16:9")));

        // setSettingsExpanded(false) unchecks the toggle and emits once; a repeated call with the
        // same value emits nothing.
        panel.setSettingsExpanded(false);
        QVERIFY(!toggle->isChecked());
        QCOMPARE(expanded.count(), 2);
        panel.setSettingsExpanded(false); // no change, no signal
        QCOMPARE(expanded.count(), 2);
    }

    void wheelNeedsAnOpenList()
    {
        ExportSettingsPanel panel;
        ExportSettingsPanelTestAccess access(panel);
        panel.setSettingsExpanded(true);
        panel.show();
        QVERIFY(QTest::qWaitForWindowExposed(&panel));
        // With the list closed, the combo leaves the wheel event unaccepted so the page around it
        // can scroll, and the index stays 0.
        QVERIFY(!wheel(access.ratio())); // left to the page around it
        QCOMPARE(access.ratio()->currentIndex(), 0);

        // With the list open the combo's own handling runs (the list scrolls) and the page does not.
        access.ratio()->showPopup();
        // showPopup may make the list visible only after events are processed, so this waits for
        // it.
        QTRY_VERIFY(access.ratio()->view()->isVisible());
        QVERIFY(wheel(access.ratio()));
        // Closes the list so no popup is left open when the panel is destroyed.
        access.ratio()->hidePopup();
    }

    void languageSwitchKeepsChoices()
    {
        ExportSettingsPanel panel;
        ExportSettingsPanelTestAccess access(panel);
        panel.setSelectedClipCount(2);
        access.ratio()->setCurrentIndex(2);
        access.style()->setCurrentIndex(1);
        QSignalSpy changed(&panel, &ExportSettingsPanel::settingsChanged);
        QVERIFY(LanguageManager::instance()->switchLanguage(QStringLiteral("zh")));
        // The display texts change language, but the selected keys stay "1:1" and "bold".
        QTRY_COMPARE(access.style()->currentText(), QStringLiteral("Bold — 黄字黑底"));
        QCOMPARE(panel.selectedAspectRatio(), QStringLiteral("1:1"));
        QCOMPARE(panel.selectedSubtitleStyle(), QStringLiteral("bold"));
        // The clip count of 2 carries over into the retranslated button text.
        QCOMPARE(access.exportButton()->text(), QStringLiteral("导出选中片段 (2)"));
        QCOMPARE(access.subtitles()->text(), QStringLiteral("烧录字幕"));
        // Retranslating is not a change of settings, so settingsChanged stays silent.
        QCOMPARE(changed.count(), 0);
    }
};

QTEST_MAIN(TestExportSettingsPanel)
#include "tst_exportsettingspanel.moc"
