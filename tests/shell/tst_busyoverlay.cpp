/*
 * Tests the busy overlay by driving its public calls and then reading its inner widgets through an
 * accessor class. Each test builds a shown host window with a button that the overlay covers. It
 * then calls showBusy, updateDetail, updateProgress or dismiss and checks the labels, progress
 * bar, cancel button and card geometry. The checks cover visibility and focus, how progress input
 * is clamped, a single cancel connection, following parent resizes, centring and growing the card,
 * and blocking mouse input to the widgets below.
 */
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>

#include "TestSupport.h"
#include "mainwindow/BusyOverlayWidget.h"

// Reaches the overlay's title, detail, progress bar, cancel button and card so assertions can
// inspect them directly; it only holds a reference, so it must not outlive the overlay.
class BusyOverlayWidgetTestAccess
{
public:
    explicit BusyOverlayWidgetTestAccess(BusyOverlayWidget &overlay)
        : o(overlay)
    {
    }
    QLabel *title() const { return o.m_titleLabel; }
    QLabel *detail() const { return o.m_detailLabel; }
    QProgressBar *progress() const { return o.m_progressBar; }
    QPushButton *cancel() const { return o.m_cancelButton; }
    QWidget *card() const { return o.m_card; }

private:
    BusyOverlayWidget &o;
};

namespace {

// A window with one button under the overlay.
struct Host
{
    QWidget window;
    QPushButton *button = nullptr;
    BusyOverlayWidget *overlay = nullptr;

    Host()
    {
        auto *layout = new QVBoxLayout(&window);
        button = new QPushButton(QStringLiteral("below"), &window);
        button->setMinimumSize(200, 120);
        layout->addWidget(button);
        // Created after the button and kept out of the layout, so as the later child it stacks
        // above the button and positions itself rather than being placed by the layout.
        overlay = new BusyOverlayWidget(&window);
        // Later tests compare the overlay and card geometry against this window's rect.
        window.resize(640, 480);
        window.show();
    }
};

} // namespace

class TestBusyOverlay : public QObject
{
    Q_OBJECT

private slots:
    void startsHiddenAndShowsTheTexts()
    {
        Host host;
        // Waiting for exposure makes the visibility and focus checks meaningful on a real shown
        // window.
        QVERIFY(QTest::qWaitForWindowExposed(&host.window));
        BusyOverlayWidgetTestAccess access(*host.overlay);
        // The window is shown, but the overlay stays hidden until showBusy.
        QVERIFY(!host.overlay->isVisible());

        host.overlay->showBusy(QStringLiteral("Generating"), QString(), false);
        QVERIFY(host.overlay->isVisible());
        QCOMPARE(access.title()->text(), QStringLiteral("Generating"));
        QVERIFY(!access.detail()->isVisible()); // an empty detail hides the line
        QVERIFY(!access.cancel()->isVisible());
        // showBusy takes keyboard focus onto the overlay.
        QVERIFY(host.overlay->hasFocus());

        host.overlay->updateDetail(QStringLiteral("Transcribing"));
        QVERIFY(access.detail()->isVisible());
        QCOMPARE(access.detail()->text(), QStringLiteral("Transcribing"));
        host.overlay->updateDetail(QString());
        QVERIFY(!access.detail()->isVisible());

        host.overlay->dismiss();
        QVERIFY(!host.overlay->isVisible());
    }

    void progress_data()
    {
        QTest::addColumn<int>("value");
        QTest::addColumn<int>("maximum");
        QTest::addColumn<QString>("detail");
        QTest::addColumn<int>("expectedMaximum");
        QTest::addColumn<int>("expectedValue");
        QTest::addColumn<QString>("expectedDetail");
        // A maximum of 0 or below means indeterminate, so the bar reports range 0..0 and value 0
        // whatever value was passed; an empty detail leaves the "before" text from showBusy in
        // place.
        QTest::newRow("no maximum stays indeterminate") << 3 << 0 << "clip 3" << 0 << 0 << "clip 3";
        QTest::newRow("negative maximum") << 3 << -1 << "" << 0 << 0 << "before";
        QTest::newRow("determinate") << 2 << 5 << "clip 2 of 5" << 5 << 2 << "clip 2 of 5";
        QTest::newRow("empty detail keeps the old line") << 4 << 5 << "" << 5 << 4 << "before";
    }

    void progress()
    {
        QFETCH(int, value);
        QFETCH(int, maximum);
        QFETCH(QString, detail);
        QFETCH(int, expectedMaximum);
        QFETCH(int, expectedValue);
        QFETCH(QString, expectedDetail);
        Host host;
        BusyOverlayWidgetTestAccess access(*host.overlay);
        // The detail "before" is what the empty-detail rows expect to survive updateProgress.
        host.overlay->showBusy(QStringLiteral("Exporting"), QStringLiteral("before"), true);
        host.overlay->updateProgress(value, maximum, detail);
        QCOMPARE(access.progress()->minimum(), 0);
        QCOMPARE(access.progress()->maximum(), expectedMaximum);
        QCOMPARE(access.progress()->value(), expectedValue);
        QCOMPARE(access.detail()->text(), expectedDetail);
        // Every row leaves some detail text, so the line stays shown.
        QVERIFY(access.detail()->isVisible());

        // Showing again starts over indeterminate.
        host.overlay->showBusy(QStringLiteral("Again"), QStringLiteral("x"), false);
        // A row that was determinate (2 of 5) returns here to maximum 0 and value 0.
        QCOMPARE(access.progress()->maximum(), 0);
        QCOMPARE(access.progress()->value(), 0);
    }

    void cancelIsConnectedOnce()
    {
        Host host;
        BusyOverlayWidgetTestAccess access(*host.overlay);
        QSignalSpy spy(host.overlay, &BusyOverlayWidget::cancelRequested);
        // Calling showBusy twice with cancel enabled checks that repeated calls do not add a
        // second connection, because one click must give exactly one signal.
        host.overlay->showBusy(QStringLiteral("Exporting"), QString(), true);
        host.overlay->showBusy(QStringLiteral("Exporting"), QString(), true);
        QVERIFY(access.cancel()->isVisible());
        // Without a loaded translation the button shows its source text.
        QCOMPARE(access.cancel()->text(), QStringLiteral("取消")); // no catalogue loaded here
        access.cancel()->click();
        QCOMPARE(spy.count(), 1);

        host.overlay->showBusy(QStringLiteral("Working"), QString(), false);
        QVERIFY(!access.cancel()->isVisible());
    }

    void followsTheParentAndCentresTheCard()
    {
        Host host;
        QVERIFY(QTest::qWaitForWindowExposed(&host.window));
        BusyOverlayWidgetTestAccess access(*host.overlay);
        host.overlay->showBusy(QStringLiteral("Working"), QStringLiteral("detail"), true);
        QCOMPARE(host.overlay->geometry(), host.window.rect());
        host.window.resize(1001, 777);
        // QTRY polls because the overlay follows the parent only once the resize is processed.
        QTRY_COMPARE(host.overlay->geometry(), host.window.rect());
        const QRect card = access.card()->geometry();
        // The card keeps a width of 380, so it sits at x = (1001 - 380) / 2 = 310 with integer
        // division.
        QCOMPARE(card.width(), 380);
        QCOMPARE(card.x(), (1001 - card.width()) / 2);
        QCOMPARE(card.y(), (777 - card.height()) / 2);
    }

    // A later, longer detail wraps onto more lines: the card grows with it and stays centred.
    void longerDetailGrowsTheCard_data()
    {
        QTest::addColumn<bool>("throughProgress");
        QTest::newRow("updateDetail") << false;
        QTest::newRow("updateProgress") << true;
    }

    void longerDetailGrowsTheCard()
    {
        QFETCH(bool, throughProgress);
        Host host;
        QVERIFY(QTest::qWaitForWindowExposed(&host.window));
        BusyOverlayWidgetTestAccess access(*host.overlay);
        host.overlay->showBusy(QStringLiteral("Working"), QStringLiteral("short"), false);
        const int before = access.card()->height();
        const QString longer = QStringLiteral("Running whisper-cli transcription (may take a while), "
                                              "then the analysis of the transcript…");
        if (throughProgress)
            host.overlay->updateProgress(1, 3, longer);
        else
            host.overlay->updateDetail(longer);
        QLabel *detail = access.detail();
        // The label must be at least as tall as its wrapped text needs at its current width, or
        // lines would be clipped.
        QVERIFY(detail->height() >= detail->heightForWidth(detail->width()));
        QVERIFY(access.card()->height() > before);
        // The taller card is centred again vertically.
        QCOMPARE(access.card()->y(), (host.window.height() - access.card()->height()) / 2);
    }

    void blocksClicksToTheWidgetsBelow()
    {
        Host host;
        QVERIFY(QTest::qWaitForWindowExposed(&host.window));
        QSignalSpy clicked(host.button, &QPushButton::clicked);
        // Beside the card but over the button.
        const QPoint target = host.button->mapTo(&host.window, QPoint(8, 8));

        // Real input through the window, so it reaches whatever widget lies at that point.
        QTest::mouseClick(host.window.windowHandle(), Qt::LeftButton, {}, target);
        // With no overlay shown, the click reaches the button.
        QCOMPARE(clicked.count(), 1);

        host.overlay->showBusy(QStringLiteral("Working"), QString(), false);
        QVERIFY(!access(host).card()->geometry().contains(target));
        QTest::mouseClick(host.window.windowHandle(), Qt::LeftButton, {}, target);
        // Neither a single click nor a double click gets through the overlay.
        QTest::mouseDClick(host.window.windowHandle(), Qt::LeftButton, {}, target);
        QCOMPARE(clicked.count(), 1);

        host.overlay->dismiss();
        QTest::mouseClick(host.window.windowHandle(), Qt::LeftButton, {}, target);
        // After dismiss, clicks reach the button again.
        QCOMPARE(clicked.count(), 2);
    }

private:
    // Builds a new accessor on each call, bound to the host's overlay.
    static BusyOverlayWidgetTestAccess access(Host &host) { return BusyOverlayWidgetTestAccess(*host.overlay); }
};

// Creates the application and runs each private slot, feeding each _data function's rows to the
// slot of the same name.
QTEST_MAIN(TestBusyOverlay)
#include "tst_busyoverlay.moc"
