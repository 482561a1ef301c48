/*
 * Tests ClipCardWidget and ClipListPanel against ClipInfo data: card texts and category colours,
 * two-line title elision, trim updates, the panel's selection summary and exportSelectionChanged
 * counts, language switching, batched filling of long lists and its CPU cost, and mouse handling.
 * Two access classes read the widgets' private labels and check boxes, so assertions compare
 * exactly what is displayed. The helpers build clips with a fixed score, category and platforms,
 * so each test overrides only the fields it checks. initTestCase isolates the home directory and
 * initialises LanguageManager before any widget exists.
 */
#include <algorithm>
#include <ctime>

#include <QCheckBox>
#include <QFontMetrics>
#include <QLabel>
#include <QScrollArea>
#include <QSignalSpy>
#include <QTest>

#include "TestSupport.h"
#include "widgets/ClipCardWidget.h"
#include "widgets/ClipListPanel.h"
#include "app/LanguageManager.h"

// Wraps one card and reads its private child widgets. It stores a plain pointer, so the card must
// outlive the accessor; the tests use it only as a temporary or a local beside the card.
class ClipCardWidgetTestAccess
{
public:
    explicit ClipCardWidgetTestAccess(ClipCardWidget *card)
        : c(card)
    {
    }
    QCheckBox *checkBox() const { return c->m_checkBox; }
    QString score() const { return c->m_scoreLabel->text(); }
    QString unit() const { return c->m_unitLabel->text(); }
    QString title() const { return c->m_titleLabel->text(); }
    QLabel *titleLabel() const { return c->m_titleLabel; }
    QString time() const { return c->m_timeLabel->text(); }
    QLabel *badge() const { return c->m_badgeLabel; }
    QLabel *category() const { return c->m_categoryLabel; }
    QString platforms() const { return c->m_platformsLabel->text(); }

private:
    ClipCardWidget *c;
};

class ClipListPanelTestAccess
{
public:
    // Reads the panel's private title label, where the clip count and selection summary appear.
    static QString title(const ClipListPanel &panel) { return panel.m_titleLabel->text(); }
};

namespace {

// AI times equal the current times, so the clip starts untrimmed. The title doubles as clipId, so
// clips with equal titles share an ID.
ClipInfo clip(double start, double end, const QString &title = QStringLiteral("A clip"))
{
    ClipInfo c;
    c.clipId = title;
    c.startTime = start;
    c.endTime = end;
    c.aiStartTime = start;
    c.aiEndTime = end;
    c.title = title;
    c.viralityScore = 87;
    c.category = QStringLiteral("how_to");
    c.bestPlatforms = {QStringLiteral("tiktok"), QStringLiteral("youtube_shorts")};
    return c;
}

// Clip i spans i*10 to i*10+8 seconds and is titled "clip i"; for example clip 3 covers 30-38 s.
// No two clips overlap.
QList<ClipInfo> manyClips(int count)
{
    QList<ClipInfo> clips;
    for (int i = 0; i < count; ++i)
        clips << clip(i * 10.0, i * 10.0 + 8.0, QStringLiteral("clip %1").arg(i));
    return clips;
}

// CLOCK_THREAD_CPUTIME_ID counts only this thread's CPU time, so other processes and idle waits on
// a busy machine do not inflate the measurement. Seconds and nanoseconds are combined into
// milliseconds.
double threadCpuMs()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) * 1e3 + double(now.tv_nsec) / 1e6;
}

// The window's thread time to fill a shown panel with 'count' clips until every card is made and
// nothing is left to lay out.
double fillCpuMs(int count)
{
    ClipListPanel panel;
    panel.resize(420, 600);
    panel.show();
    // The panel is shown and its first layout handled before timing, so only the filling is
    // measured.
    QCoreApplication::processEvents();
    const QList<ClipInfo> clips = manyClips(count);
    const double start = threadCpuMs();
    panel.setClips(clips);
    // Cards are created in batches on later turns of the event loop, so events are processed until
    // every card exists.
    while (panel.cards().size() < count)
        QCoreApplication::processEvents();
    // Layout work can post further events while it runs. Three rounds of flushing posted events
    // and processing let those requests be handled inside the timed span too.
    for (int round = 0; round < 3; ++round) {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
    }
    return threadCpuMs() - start;
}

// Three non-overlapping clips (0-30, 40-80, 90-120 s) with distinct titles, so index mix-ups show
// up in the texts.
QList<ClipInfo> threeClips()
{
    return {clip(0, 30, QStringLiteral("one")), clip(40, 80, QStringLiteral("two")),
            clip(90, 120, QStringLiteral("three"))};
}

} // namespace

class TestClipListPanel : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        tovaly::test::isolateHome();
        // The expectations below assume English texts at first ("pts", "Recommended Clips");
        // selectionSummary switches to zh and back.
        LanguageManager::instance()->initialize();
    }

    // Rows fix the time format mm:ss - mm:ss (length). Fractions are truncated, so 12.9 s ends at
    // 00:12 with length 12s, and minutes are not wrapped into hours, so 6000 s shows as 100:00.
    // Category colours are matched case-sensitively, so a capitalised key and an empty one both
    // get #4285f4. Known lowercase platform names are shortened, while a capitalised name and an
    // unknown one pass through unchanged.
    void cardTexts_data()
    {
        QTest::addColumn<double>("start");
        QTest::addColumn<double>("end");
        QTest::addColumn<QString>("category");
        QTest::addColumn<QStringList>("platforms");
        QTest::addColumn<QString>("time");
        QTest::addColumn<QString>("colour");
        QTest::addColumn<QString>("platformText");
        QTest::newRow("core insight") << 10.0 << 85.0 << "core_insight" << QStringList{"tiktok"}
                                      << "00:10 - 01:25  (75s)" << "#533483" << "TT";
        QTest::newRow("length truncated") << 0.0 << 12.9 << "emotional"
                                          << QStringList{"youtube_shorts", "tiktok_video"}
                                          << "00:00 - 00:12  (12s)" << "#e94560" << "YT TT";
        QTest::newRow("how to") << 60.0 << 90.0 << "how_to" << QStringList{"instagram_reels", "x"}
                                << "01:00 - 01:30  (30s)" << "#0f9d58" << "IG x";
        QTest::newRow("actionable") << 0.0 << 30.0 << "actionable" << QStringList{} << "00:00 - 00:30  (30s)"
                                    << "#f4b400" << "";
        QTest::newRow("controversial") << 0.0 << 30.0 << "controversial" << QStringList{"TikTok"}
                                       << "00:00 - 00:30  (30s)" << "#db4437" << "TikTok";
        QTest::newRow("capital letter is another key") << 0.0 << 30.0 << "Emotional" << QStringList{}
                                                       << "00:00 - 00:30  (30s)" << "#4285f4" << "";
        QTest::newRow("empty category") << 6000.0 << 6030.0 << "" << QStringList{}
                                        << "100:00 - 100:30  (30s)" << "#4285f4" << "";
    }

    void cardTexts()
    {
        QFETCH(double, start);
        QFETCH(double, end);
        QFETCH(QString, category);
        QFETCH(QStringList, platforms);
        QFETCH(QString, time);
        QFETCH(QString, colour);
        QFETCH(QString, platformText);
        ClipInfo c = clip(start, end, QStringLiteral("Rest the meat"));
        c.category = category;
        c.bestPlatforms = platforms;
        c.viralityScore = 92;
        // A standalone card, never shown. Texts, visibility-to-card and height can be read without
        // a window.
        ClipCardWidget card(c, 4);
        ClipCardWidgetTestAccess access(&card);
        QCOMPARE(access.time(), time);
        QCOMPARE(access.platforms(), platformText);
        QCOMPARE(access.category()->text(), category);
        // The category's style sheet must begin with its background colour. The failure message
        // prints the actual sheet.
        QVERIFY2(access.category()->styleSheet().startsWith(QStringLiteral("background-color: ") + colour + ';'),
                 qPrintable(access.category()->styleSheet()));
        QCOMPARE(access.score(), QStringLiteral("92"));
        QCOMPARE(access.title(), QStringLiteral("Rest the meat"));
        QCOMPARE(access.unit(), QStringLiteral("pts"));
        // The badge stays hidden because the clip's AI times equal its current times and it was
        // not marked trimmed.
        QVERIFY(!access.badge()->isVisibleTo(&card));
        QCOMPARE(card.objectName(), QStringLiteral("clipCard"));
        // A card keeps its fixed height whatever its texts.
        QCOMPARE(card.height(), 100);
    }

    // A title gets two whole lines in the card's fixed height, in Chinese too; a longer one is cut
    // short on its second line and shown whole in the tool tip.
    void cardTitleShowsTwoLines_data()
    {
        QTest::addColumn<QString>("title");
        QTest::addColumn<bool>("cut");
        QTest::newRow("Chinese that fits") << QStringLiteral("把牛排从冷藏室拿出来放到室温再下锅") << false;
        QTest::newRow("more than two lines")
            << QStringLiteral("把牛排从冷藏室拿出来放到室温再下锅，这样受热更均匀，口感也更好；"
                              "煎好以后静置五分钟，让肉汁回流，切开时就不会流得满盘都是")
            << true;
        QTest::newRow("short") << QStringLiteral("静置五分钟") << false;
    }

    void cardTitleShowsTwoLines()
    {
        QFETCH(QString, title);
        QFETCH(bool, cut);
        QWidget host;
        host.resize(360, ClipCardWidget::kHeight);
        // The card is parented to a 360-pixel host that is shown and exposed, so the title label
        // has a real laid-out width before it is measured.
        auto *card = new ClipCardWidget(clip(0, 30, title), 0, &host);
        card->setGeometry(0, 0, 360, ClipCardWidget::kHeight);
        host.show();
        QVERIFY(QTest::qWaitForWindowExposed(&host));
        ClipCardWidgetTestAccess access(card);
        QLabel *label = access.titleLabel();
        const QFontMetrics metrics(label->font());
        const int lineWidth = label->contentsRect().width();
        QVERIFY(lineWidth > 100);
        // Measures the height the text needs when wrapped at the label's width. The 10000-pixel
        // height keeps the measurement from being clipped.
        const auto heightOf = [&](const QString &text) {
            return metrics.boundingRect(QRect(0, 0, lineWidth, 10000), Qt::TextWordWrap, text).height();
        };
        // What the label shows takes at most two lines at its width, and all of it is inside the
        // label, and the label inside the card.
        const int shown = heightOf(label->text());
        // Two one-character lines give the height of exactly two lines in this font, which is the
        // limit for what the label shows.
        QVERIFY2(shown <= heightOf(QStringLiteral("把\n把")), qPrintable(label->text()));
        QVERIFY2(label->contentsRect().height() >= shown,
                 qPrintable(QStringLiteral("%1 px high, the text needs %2").arg(label->height()).arg(shown)));
        // The label's rectangle in card coordinates must lie within the card's contents rect, so
        // no part of the title is drawn outside the card.
        const QRect onCard(label->mapTo(card, QPoint(0, 0)), label->size());
        QVERIFY(card->contentsRect().contains(onCard));
        // A cut title is exactly two lines ending in U+2026, its first line is a prefix of the
        // full title, and the full title is moved to the tool tip. An uncut title is shown as
        // given with no tool tip.
        if (cut) {
            QVERIFY(label->text().endsWith(QChar(0x2026)));
            QCOMPARE(label->text().count(QLatin1Char('\n')), 1);
            QVERIFY(title.startsWith(label->text().section(QLatin1Char('\n'), 0, 0)));
            QCOMPARE(label->toolTip(), title);
        } else {
            QCOMPARE(label->text(), title);
            QVERIFY(label->toolTip().isEmpty());
        }
    }

    void trimUpdatesTimeAndBadgeOnly()
    {
        ClipCardWidget card(clip(10, 40, QStringLiteral("Original")), 0);
        ClipCardWidgetTestAccess access(&card);
        ClipInfo trimmed = clip(12, 30, QStringLiteral("Other title"));
        // Trimming to 12-30 gives an 18-second length. The new data also carries a different
        // title, so the test can check that setClipData refreshes only the time and badge.
        trimmed.commitTrim(12, 30);
        trimmed.userTrimmed = true;
        card.setClipData(trimmed);
        QCOMPARE(access.time(), QStringLiteral("00:12 - 00:30  (18s)"));
        QVERIFY(access.badge()->isVisibleTo(&card));
        QCOMPARE(access.badge()->text(), QStringLiteral("Adjusted"));
        QCOMPARE(access.title(), QStringLiteral("Original"));
    }

    // With no clips the title has no count, and currentIndex is -1 because there is no card to be
    // current.
    void emptyListSummary()
    {
        ClipListPanel panel;
        QSignalSpy counts(&panel, &ClipListPanel::exportSelectionChanged);
        panel.setClips({});
        QCOMPARE(ClipListPanelTestAccess::title(panel), QStringLiteral("Recommended Clips"));
        QCOMPARE(counts.count(), 2); // clear, then the rebuilt (empty) list
        QCOMPARE(counts.last().first().toInt(), 0);
        QCOMPARE(panel.currentIndex(), -1);
    }

    void selectionSummary()
    {
        ClipListPanel panel;
        QSignalSpy counts(&panel, &ClipListPanel::exportSelectionChanged);
        QList<ClipInfo> clips = threeClips();
        panel.setClips(clips);
        // setClips makes the first card current, and the title counts ticked clips out of all
        // clips.
        QCOMPARE(ClipListPanelTestAccess::title(panel), QStringLiteral("Recommended Clips (0 / 3)"));
        QCOMPARE(counts.last().first().toInt(), 0);
        QCOMPARE(panel.currentIndex(), 0);
        QVERIFY(panel.cards().at(0)->isCurrent());

        // Ticking a card through its check box updates the title, the signal and selectedIndices
        // at once.
        ClipCardWidgetTestAccess(panel.cards().at(1)).checkBox()->setChecked(true);
        QCOMPARE(ClipListPanelTestAccess::title(panel), QStringLiteral("Recommended Clips (1 / 3)"));
        QCOMPARE(counts.last().first().toInt(), 1);
        QCOMPARE(panel.selectedIndices(), QList<int>{1});

        // Rebuilding resets every tick to the clips' own selection.
        clips[2].selected = true;
        panel.setClips(clips);
        QCOMPARE(panel.selectedIndices(), QList<int>{2});
        QCOMPARE(ClipListPanelTestAccess::title(panel), QStringLiteral("Recommended Clips (1 / 3)"));

        QVERIFY(LanguageManager::instance()->switchLanguage(QStringLiteral("zh")));
        // QTRY_COMPARE allows the retranslation to arrive on a later event. The score unit on the
        // cards changes along with the panel title.
        QTRY_COMPARE(ClipListPanelTestAccess::title(panel), QStringLiteral("推荐片段 (1 / 3)"));
        QCOMPARE(ClipCardWidgetTestAccess(panel.cards().at(0)).unit(), QStringLiteral("分"));
        QVERIFY(LanguageManager::instance()->switchLanguage(QStringLiteral("en")));
        QTRY_COMPARE(ClipListPanelTestAccess::title(panel), QStringLiteral("Recommended Clips (1 / 3)"));

        // clear leaves no cards and no current card, and reports an export selection of 0.
        panel.clear();
        QVERIFY(panel.cards().isEmpty());
        QCOMPARE(panel.currentIndex(), -1);
        QCOMPARE(counts.last().first().toInt(), 0);
    }

    // Eight times the clips cost about eight times the work, not sixty-four: a card shown made the
    // column lay out every card again, and 20,000 clips held the window for minutes.
    void fillingCostsInProportionToTheClips()
    {
        // Taking the smaller of two 500-clip runs reduces noise. Linear cost predicts about 8
        // times for 4000 clips and quadratic cost about 64 times, so the bound of 16 allows twice
        // the linear ratio.
        double small = fillCpuMs(500);
        small = std::min(small, fillCpuMs(500));
        const double large = fillCpuMs(4000);
        qInfo("filling 500 clips: %.0f ms, 4000 clips: %.0f ms (thread time)", small, large);
        QVERIFY2(large < small * 16, qPrintable(QStringLiteral("500 clips: %1 ms, 4000 clips: %2 ms").arg(small).arg(large)));
    }

    // A long list is made in batches on later turns of the event loop; the count, the summary and
    // the selection cover every clip from the start, and a tick meanwhile is kept.
    void longListFillsInBatches()
    {
        ClipListPanel panel;
        panel.resize(420, 600);
        panel.show();
        // kFirstBatch cards are made inside setClips, followed by two full batches and a partial
        // batch of 7, so filling needs several later event-loop turns.
        QList<ClipInfo> clips = manyClips(ClipListPanel::kFirstBatch + 2 * ClipListPanel::kBatchSize + 7);
        const int count = int(clips.size());
        clips[count - 1].selected = true; // a card made last
        QSignalSpy counts(&panel, &ClipListPanel::exportSelectionChanged);
        panel.setClips(clips);
        QCOMPARE(panel.cards().size(), ClipListPanel::kFirstBatch);
        QVERIFY(panel.isFilling());
        // clipCount, selectedIndices and the title already cover every clip while most cards do
        // not exist yet.
        QCOMPARE(panel.clipCount(), count);
        QCOMPARE(panel.selectedIndices(), QList<int>{count - 1});
        QCOMPARE(ClipListPanelTestAccess::title(panel), QStringLiteral("Recommended Clips (1 / %1)").arg(count));
        // The whole list's height from the start, so the scroll bar does not jump as it fills.
        QScrollArea *area = panel.findChild<QScrollArea *>();
        // n cards with n-1 gaps between them; with a card height of 100 and spacing 8, as the
        // geometry check below implies, 3 cards would need 3*108-8 = 316 pixels.
        QCOMPARE(area->widget()->minimumHeight(), count * (ClipCardWidget::kHeight + ClipListPanel::kCardSpacing)
                                                      - ClipListPanel::kCardSpacing);

        // A tick made during filling adds to the preselected last clip, so the count becomes 2.
        ClipCardWidgetTestAccess(panel.cards().at(3)).checkBox()->setChecked(true);
        QCOMPARE(counts.last().first().toInt(), 2);
        ClipInfo trimmed = clips.at(count - 2);
        trimmed.commitTrim(trimmed.startTime + 1.0, trimmed.endTime);
        panel.updateClipAt(count - 2, trimmed); // a card not made yet
        // The current index points at a card that has not been created yet. Once made, that card
        // must show as current and the first card must not.
        panel.setCurrentIndex(count - 2);

        QTRY_COMPARE(panel.cards().size(), count);
        QVERIFY(!panel.isFilling());
        QCOMPARE(panel.selectedIndices(), (QList<int>{3, count - 1}));
        QCOMPARE(ClipListPanelTestAccess::title(panel), QStringLiteral("Recommended Clips (2 / %1)").arg(count));
        ClipCardWidget *late = panel.cards().at(count - 2);
        QVERIFY(late->isCurrent());
        QVERIFY(!panel.cards().at(0)->isCurrent());
        // The update sent before the card existed must be applied when it is created: the trimmed
        // time text and a visible badge.
        QCOMPARE(ClipCardWidgetTestAccess(late).time(), ClipCardWidget::timeText(trimmed));
        QVERIFY(ClipCardWidgetTestAccess(late).badge()->isVisibleTo(late));
        // Placed one under the other, 8 pixels apart, as wide as the column less its margin.
        QCOMPARE(late->geometry(), QRect(0, (count - 2) * 108, area->widget()->width() - 4, 100));

        // Emptied while filling: the batches stop.
        panel.setClips(clips);
        panel.clear();
        QTest::qWait(50);
        QVERIFY(panel.cards().isEmpty());
        QCOMPARE(panel.clipCount(), 0);
    }

    void clickSelectsHighlightDoesNot()
    {
        ClipListPanel panel;
        panel.resize(400, 500);
        panel.setClips(threeClips());
        panel.show();
        QVERIFY(QTest::qWaitForWindowExposed(&panel));
        QSignalSpy selected(&panel, &ClipListPanel::clipSelected);
        // Setting the current index programmatically only highlights. It must not emit
        // clipSelected, and it also sets the card's "current" property.
        panel.setCurrentIndex(2);
        QCOMPARE(selected.count(), 0);
        QVERIFY(panel.cards().at(2)->isCurrent());
        QVERIFY(!panel.cards().at(0)->isCurrent());
        QCOMPARE(panel.cards().at(2)->property("current").toBool(), true);

        // A left click in the card body emits clipSelected with that card's index.
        QTest::mouseClick(panel.cards().at(1), Qt::LeftButton, {}, QPoint(200, 50));
        QCOMPARE(selected.count(), 1);
        QCOMPARE(selected.first().first().toInt(), 1);
        // A right click is no selection; a click on the check box ticks without selecting.
        QTest::mouseClick(panel.cards().at(0), Qt::RightButton, {}, QPoint(200, 50));
        QCheckBox *box = ClipCardWidgetTestAccess(panel.cards().at(0)).checkBox();
        QTest::mouseClick(box, Qt::LeftButton, {}, box->rect().center());
        QCOMPARE(selected.count(), 1);
        QCOMPARE(panel.selectedIndices(), QList<int>{0});

        // Out-of-range updates are ignored; in-range ones reach their card.
        ClipInfo moved = clip(1, 21);
        // Indices 5 and -1 fall outside 0-2 and change nothing. Card 1 is checked below to confirm
        // it still shows its own 40-80 s time.
        panel.updateClipAt(5, moved);
        panel.updateClipAt(-1, moved);
        panel.updateClipAt(2, moved);
        QCOMPARE(ClipCardWidgetTestAccess(panel.cards().at(2)).time(), QStringLiteral("00:01 - 00:21  (20s)"));
        QCOMPARE(ClipCardWidgetTestAccess(panel.cards().at(1)).time(), QStringLiteral("00:40 - 01:20  (40s)"));
    }
};

QTEST_MAIN(TestClipListPanel)
#include "tst_cliplistpanel.moc"
