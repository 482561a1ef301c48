#include <QCheckBox>
#include <QSignalSpy>
#include <QTest>

#include "widgets/ExportSettingsPanel.h"
#include "widgets/FramingStripWidget.h"

class TestFramingStrip : public QObject
{
    Q_OBJECT

private slots:
    // Dragging the window sideways asks for a correction of the shot at the shown time, with the
    // window kept inside the picture.
    void dragAsksForACorrection_data()
    {
        QTest::addColumn<int>("dx");
        QTest::addColumn<double>("centre");
        QTest::newRow("a little right") << 40 << 0.5 + 40.0 / 400.0;
        QTest::newRow("far left: stops at the edge") << -390 << 0.15;
        QTest::newRow("far right: stops at the edge") << 390 << 0.85;
    }
    void dragAsksForACorrection()
    {
        QFETCH(int, dx);
        QFETCH(double, centre);
        FramingStripWidget strip;
        strip.resize(400, 22);
        FramingPath path;
        path.windowWidth = 0.3;
        path.keys = {{0.0, 0.5}};
        strip.setPath(path);
        strip.setTime(2.5);
        strip.show();
        QSignalSpy corrected(&strip, &FramingStripWidget::correctionRequested);
        QTest::mousePress(&strip, Qt::LeftButton, {}, QPoint(200, 11));
        QTest::mouseMove(&strip, QPoint(200 + dx, 11));
        QTest::mouseRelease(&strip, Qt::LeftButton, {}, QPoint(200 + dx, 11));
        QCOMPARE(corrected.count(), 1);
        QCOMPARE(corrected.at(0).at(0).toDouble(), 2.5);
        QVERIFY(std::abs(corrected.at(0).at(1).toDouble() - centre) < 1e-9);
    }

    void noPathNoCorrection()
    {
        FramingStripWidget strip;
        strip.resize(400, 22);
        QSignalSpy corrected(&strip, &FramingStripWidget::correctionRequested);
        QTest::mouseClick(&strip, Qt::LeftButton, {}, QPoint(100, 11));
        QCOMPARE(corrected.count(), 0);
    }

    // Follow speaker and blur fill are two framings: choosing one clears the other.
    void panelFramingsExcludeEachOther()
    {
        ExportSettingsPanel panel;
        QSignalSpy changed(&panel, &ExportSettingsPanel::settingsChanged);
        panel.setFollowSpeaker(true);
        QVERIFY(panel.followSpeakerEnabled());
        QVERIFY(!panel.blurBackgroundEnabled());
        panel.setChoices(panel.selectedAspectRatio(), panel.selectedSubtitleStyle(), true, true, true);
        QVERIFY(panel.blurBackgroundEnabled());
        QVERIFY(!panel.followSpeakerEnabled());
        QVERIFY(changed.count() >= 2);
    }

    // The split for two is a fourth framing, for 9:16 only: it clears the others, and another
    // ratio clears and disables it.
    void panelSplitForTallOnly()
    {
        ExportSettingsPanel panel;
        panel.setChoices(QStringLiteral("9:16"), panel.selectedSubtitleStyle(), false, true, true);
        panel.setFollowSpeaker(true);
        panel.setSplitForTwo(true);
        QVERIFY(panel.splitForTwoEnabled());
        QVERIFY(!panel.followSpeakerEnabled());
        QVERIFY(!panel.blurBackgroundEnabled());
        auto *box = panel.findChild<QCheckBox *>(QStringLiteral("splitCheck"));
        QVERIFY(box && box->isEnabled());
        panel.setChoices(QStringLiteral("16:9"), panel.selectedSubtitleStyle(), false, true, true);
        QVERIFY(!panel.splitForTwoEnabled());
        QVERIFY(!box->isEnabled());
        panel.setSplitForTwo(true);
        QVERIFY(!panel.splitForTwoEnabled());
        panel.setChoices(QStringLiteral("9:16"), panel.selectedSubtitleStyle(), false, true, true);
        QVERIFY(box->isEnabled());
        QVERIFY(!panel.splitForTwoEnabled());
    }
};

QTEST_MAIN(TestFramingStrip)
#include "tst_framingstrip.moc"
