/*
 * Tests for WindowLayoutState, which checks saved window geometry and splitter state bytes before
 * they are restored, and computes window and export-panel sizes. Two helpers in an anonymous
 * namespace make real saved bytes: a window geometry and a splitter state. The data rows then cut
 * or alter those bytes, or feed one format to the other's check. Each test slot reads its row with
 * QFETCH and compares a single static WindowLayoutState call against the expected value. No state
 * is shared between rows.
 */
#include <QSplitter>
#include <QTest>
#include <QWidget>

#include "mainwindow/WindowLayoutState.h"

namespace {

// Saves the geometry of a 900x700 widget that is never shown. This is the one well-formed geometry
// blob that every truncated or patched geometry row starts from.
QByteArray savedGeometry()
{
    QWidget window;
    window.resize(900, 700);
    return window.saveGeometry();
}

// Builds a splitter with the given orientation and number of children and returns its saved state,
// so a row can ask for a matching or a mismatching orientation and count. The geometry rows also
// use it as bytes in the wrong format.
QByteArray savedSplitterState(Qt::Orientation orientation, int children)
{
    QSplitter splitter(orientation);
    QList<int> sizes;
    for (int i = 0; i < children; ++i) {
        // addWidget reparents each new widget into the splitter, so they are destroyed along with
        // the splitter when the function returns.
        splitter.addWidget(new QWidget);
        sizes << 100 + i;
    }
    // Explicit sizes (100, 101, ... for each child) make the saved state hold real sizes. Without
    // them it would be the never-laid-out state that the last splitter row expects to be rejected.
    splitter.setSizes(sizes);
    return splitter.saveState();
}

} // namespace

class TestWindowLayoutState : public QObject
{
    Q_OBJECT

private slots:
    void geometry_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<bool>("usable");
        const QByteArray good = savedGeometry();
        QTest::newRow("saved by a window") << good << true;
        QTest::newRow("empty") << QByteArray() << false;
        // Three truncations at different depths (8 bytes, 30 bytes, one byte short). Every one
        // must be rejected, not just cuts near the start.
        QTest::newRow("cut after the header") << good.left(8) << false;
        QTest::newRow("cut inside the rectangles") << good.left(30) << false;
        QTest::newRow("last byte missing") << good.chopped(1) << false;
        QTest::newRow("foreign bytes") << QByteArray("not a window geometry at all, really") << false;
        // The patch goes on a copy so that the good bytes stay intact for later rows.
        QByteArray newerMajor = good;
        newerMajor[5] = 9; // major version 9
        QTest::newRow("unknown major version") << newerMajor << false;
        // Real saved bytes, but of the wrong kind: a splitter state must not pass as a window
        // geometry.
        QTest::newRow("splitter state") << savedSplitterState(Qt::Vertical, 2) << false;
    }

    void geometry()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(bool, usable);
        QCOMPARE(WindowLayoutState::isUsableGeometry(bytes), usable);
    }

    void splitterState_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<int>("orientation");
        QTest::addColumn<int>("children");
        QTest::addColumn<bool>("usable");
        const QByteArray vertical2 = savedSplitterState(Qt::Vertical, 2);
        QTest::newRow("own state") << vertical2 << int(Qt::Vertical) << 2 << true;
        // The same bytes as the accepted row. The only change is the orientation asked for, so the
        // orientation alone must decide.
        QTest::newRow("other orientation") << vertical2 << int(Qt::Horizontal) << 2 << false;
        // A state saved with three children, checked as if the splitter had two.
        QTest::newRow("other child count")
            << savedSplitterState(Qt::Horizontal, 3) << int(Qt::Horizontal) << 2 << false;
        QTest::newRow("cut off") << vertical2.chopped(3) << int(Qt::Vertical) << 2 << false;
        QTest::newRow("empty") << QByteArray() << int(Qt::Vertical) << 2 << false;
        // The reverse of the geometry test's "splitter state" row: window geometry bytes given to
        // the splitter check.
        QTest::newRow("window geometry") << savedGeometry() << int(Qt::Vertical) << 2 << false;
        // A size list claiming four billion entries must be refused without reading them.
        QByteArray hugeCount = vertical2;
        hugeCount.replace(8, 4, QByteArray("\xff\xff\xff\xfd", 4));
        QTest::newRow("absurd size count") << hugeCount << int(Qt::Vertical) << 2 << false;
        QByteArray negative = vertical2;
        // Overwrites four bytes at offset 12 of an otherwise valid two-child state, and expects
        // the result to be refused.
        negative.replace(12, 4, QByteArray("\xff\xff\xff\x00", 4));
        QTest::newRow("negative size") << negative << int(Qt::Vertical) << 2 << false;
        // A splitter that was never laid out stores -1 for every size: nothing worth restoring.
        QSplitter unsized(Qt::Vertical);
        unsized.addWidget(new QWidget);
        unsized.addWidget(new QWidget);
        QTest::newRow("never laid out") << unsized.saveState() << int(Qt::Vertical) << 2 << false;
    }

    void splitterState()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(int, orientation);
        QFETCH(int, children);
        QFETCH(bool, usable);
        // Orientation travels through the data table as an int and is cast back to Qt::Orientation
        // here.
        QCOMPARE(WindowLayoutState::isUsableSplitterState(bytes, Qt::Orientation(orientation), children),
                 usable);
    }

    void raisedToMinimum_data()
    {
        QTest::addColumn<QSize>("size");
        QTest::addColumn<QSize>("expected");
        // Each side is raised on its own to the minimum of 868x942 used by every row. So 800x600
        // becomes 868x942, while 700x1000 keeps its height and becomes 868x1000.
        QTest::newRow("both too small") << QSize(800, 600) << QSize(868, 942);
        QTest::newRow("only narrow") << QSize(700, 1000) << QSize(868, 1000);
        QTest::newRow("only short") << QSize(1400, 900) << QSize(1400, 942);
        QTest::newRow("large enough") << QSize(1400, 1000) << QSize(1400, 1000);
    }

    void raisedToMinimum()
    {
        QFETCH(QSize, size);
        QFETCH(QSize, expected);
        // The minimum stays the same for every row; only the incoming size changes.
        QCOMPARE(WindowLayoutState::raisedToMinimum(size, QSize(868, 942)), expected);
    }

    void fittedToScreen_data()
    {
        QTest::addColumn<QRect>("wanted");
        QTest::addColumn<QRect>("available");
        QTest::addColumn<QRect>("expected");
        QTest::newRow("fits") << QRect(10, 20, 1280, 900) << QRect(0, 0, 1920, 1160) << QRect(10, 20, 1280, 900);
        // Only the height is too big: 942 is cut to the 728 available, the 1280 width fits in
        // 1366, and the top-left corner stays where it is.
        QTest::newRow("laptop: cut to the screen") << QRect(0, 0, 1280, 942) << QRect(0, 0, 1366, 728)
                                                  << QRect(0, 0, 1280, 728);
        // The size fits but the position does not. x becomes 1366 - 1200 = 166 and y becomes 728 -
        // 700 = 28, so the right and bottom edges sit on the edges of the screen.
        QTest::newRow("moved back onto the screen") << QRect(900, 500, 1200, 700) << QRect(0, 0, 1366, 728)
                                                    << QRect(166, 28, 1200, 700);
        // The available area starts at (1920, 30), so x = 1900 is pulled right to 1920 and y = 0
        // is pulled down to 30. The 1100x700 size fits and is kept.
        QTest::newRow("second screen, panel on top") << QRect(1900, 0, 1100, 700) << QRect(1920, 30, 1366, 728)
                                                     << QRect(1920, 30, 1100, 700);
        // 500x400 is below the 1024x640 minimum passed in the test slot, so the result is sized to
        // that minimum before it is placed.
        QTest::newRow("raised to the minimum first") << QRect(0, 0, 500, 400) << QRect(0, 0, 1920, 1160)
                                                     << QRect(0, 0, 1024, 640);
        // A null available rectangle leaves the wanted rectangle exactly as it was.
        QTest::newRow("no screen known") << QRect(5, 5, 1280, 942) << QRect() << QRect(5, 5, 1280, 942);
    }

    void fittedToScreen()
    {
        QFETCH(QRect, wanted);
        QFETCH(QRect, available);
        QFETCH(QRect, expected);
        // Every row uses 1024x640 as the minimum window size.
        QCOMPARE(WindowLayoutState::fittedToScreen(wanted, QSize(1024, 640), available), expected);
    }

    void exportPanelSplit_data()
    {
        QTest::addColumn<int>("splitterHeight");
        QTest::addColumn<int>("hint");
        QTest::addColumn<QList<int>>("expected");
        // A short column (a laptop screen) gives the settings a third: the preview's controls take
        // most of its half, and the picture must stay large enough to choose a style by.
        QTest::newRow("hint larger than a short column") << 500 << 600 << QList<int>{320, 180};
        // 610 / 3 = 203.33, which gives 203 for the second entry and 610 - 203 = 407 for the
        // first. The hint of 400 is not used.
        QTest::newRow("laptop column") << 610 << 400 << QList<int>{407, 203};
        QTest::newRow("hint fits") << 800 << 320 << QList<int>{480, 320};
        // A hint of 100 is raised to 180, and the first entry gets the rest: 800 - 180 = 620.
        QTest::newRow("small hint raised to 180") << 800 << 100 << QList<int>{620, 180};
        // 140 + 180 = 320, which is more than the 250 available. The expected list keeps both
        // minimums instead of making them fit the height.
        QTest::newRow("tiny splitter keeps both minimums") << 250 << 400 << QList<int>{140, 180};
    }

    void exportPanelSplit()
    {
        QFETCH(int, splitterHeight);
        QFETCH(int, hint);
        QFETCH(QList<int>, expected);
        QCOMPARE(WindowLayoutState::exportPanelSplit(splitterHeight, hint), expected);
    }
};

QTEST_MAIN(TestWindowLayoutState)
#include "tst_windowlayoutstate.moc"
