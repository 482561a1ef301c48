/*
 * Drives FramingStripWidget with mouse drags and context-menu events on a path set by setPath, and
 * checks the time and value carried by its correctionRequested and layoutRequested signals. It
 * also checks that ExportSettingsPanel keeps follow speaker, blur background and split for two
 * from being on together, and ties the split to the 9:16 ratio. The context-menu test starts a
 * timer before sending the event, so the timer fires while the menu is open, picks an action and
 * closes the menu.
 */
#include <QApplication>
#include <QCheckBox>
#include <QContextMenuEvent>
#include <QMenu>
#include <QTimer>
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
        // The strip is 400 pixels wide, and a drag of dx pixels moves the centre by dx / 400 of
        // the picture: 40 pixels gives 0.6.
        QTest::newRow("a little right") << 40 << 0.5 + 40.0 / 400.0;
        // With the window 0.3 wide, the centre can go no lower than 0.15 and no higher than 0.85,
        // which keeps the whole window inside the picture.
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
        // The correction is for the time set with setTime, 2.5 s, not for the pressed position.
        QCOMPARE(corrected.at(0).at(0).toDouble(), 2.5);
        // Compared within 1e-9 because the centre comes from floating-point division.
        QVERIFY(std::abs(corrected.at(0).at(1).toDouble() - centre) < 1e-9);
    }

    // In a picture split for two the strip's menu forces the shown shot's layout; a path without
    // a layout (following one speaker) has no such menu.
    void menuForcesTheLayout_data()
    {
        QTest::addColumn<int>("action");
        QTest::addColumn<int>("layout");
        QTest::newRow("split") << 0 << int(FramingCorrection::Layout::Split);
        QTest::newRow("one face") << 1 << int(FramingCorrection::Layout::OneFace);
        QTest::newRow("as found") << 2 << int(FramingCorrection::Layout::AsFound);
    }
    void menuForcesTheLayout()
    {
        QFETCH(int, action);
        QFETCH(int, layout);
        FramingStripWidget strip;
        strip.resize(400, 22);
        FramingPath path;
        path.windowWidth = 0.3;
        path.keys = {{0.0, 0.5}};
        // The path has layout keys, so the menu exists; the row's action index selects the first,
        // second or third of its three actions.
        path.layout = {{0.0, false}, {2.0, true, 0.3, 0.7}};
        path.topKeys = {{0.0, 0.5}, {2.0, 0.5}, {2.0, 0.2}};
        path.bottomKeys = {{0.0, 0.5}, {2.0, 0.5}, {2.0, 0.8}};
        strip.setPath(path);
        strip.setTime(2.5);
        strip.show();
        QVERIFY(QTest::qWaitForWindowExposed(&strip));
        QSignalSpy forced(&strip, &FramingStripWidget::layoutRequested);
        bool shown = false;
        // The timer is started before the event is sent, so after 50 ms it finds the open popup,
        // triggers the chosen action and closes it.
        QTimer::singleShot(50, &strip, [&] {
            auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
            shown = menu && menu->actions().size() == 3;
            if (menu) {
                menu->actions().at(action)->trigger();
                menu->close();
            }
        });
        QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(100, 11), strip.mapToGlobal(QPoint(100, 11)));
        QApplication::sendEvent(&strip, &event);
        QVERIFY(shown);
        QCOMPARE(forced.count(), 1);
        // The menu opens at x 100, yet the forced layout is for the shown time 2.5 s.
        QCOMPARE(forced.at(0).at(0).toDouble(), 2.5);
        QCOMPARE(int(forced.at(0).at(1).value<FramingCorrection::Layout>()), layout);

        // Without layout keys, a context event opens no menu.
        path.layout.clear();
        strip.setPath(path);
        shown = false;
        QTimer::singleShot(50, &strip, [&] {
            if (auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget())) {
                shown = true;
                menu->close();
            }
        });
        QApplication::sendEvent(&strip, &event);
        // Waits past the 50 ms timer so its check has run before shown is read.
        QTest::qWait(100);
        QVERIFY(!shown);
    }

    void noPathNoCorrection()
    {
        FramingStripWidget strip;
        strip.resize(400, 22);
        QSignalSpy corrected(&strip, &FramingStripWidget::correctionRequested);
        // Without a path, a click requests nothing.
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
        // The third flag of setChoices sets blur on here, which clears follow speaker; each change
        // emits settingsChanged, hence at least two emissions.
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
        // Split for two clears both follow speaker and blur.
        panel.setSplitForTwo(true);
        QVERIFY(panel.splitForTwoEnabled());
        QVERIFY(!panel.followSpeakerEnabled());
        QVERIFY(!panel.blurBackgroundEnabled());
        auto *box = panel.findChild<QCheckBox *>(QStringLiteral("splitCheck"));
        QVERIFY(box && box->isEnabled());
        // Any ratio other than 9:16 clears the split and disables its box, and
        // setSplitForTwo(true) is then refused.
        panel.setChoices(QStringLiteral("16:9"), panel.selectedSubtitleStyle(), false, true, true);
        QVERIFY(!panel.splitForTwoEnabled());
        QVERIFY(!box->isEnabled());
        panel.setSplitForTwo(true);
        QVERIFY(!panel.splitForTwoEnabled());
        // Returning to 9:16 enables the box again but does not restore the earlier split choice.
        panel.setChoices(QStringLiteral("9:16"), panel.selectedSubtitleStyle(), false, true, true);
        QVERIFY(box->isEnabled());
        QVERIFY(!panel.splitForTwoEnabled());
    }
};

QTEST_MAIN(TestFramingStrip)
#include "tst_framingstrip.moc"
