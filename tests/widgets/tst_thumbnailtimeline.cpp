/*
 * Tests ThumbnailTimelineWidget, which shows a hint until thumbnails are given and then a scroll
 * area holding a strip of pictures with time labels. The hint and the scroll area are kept at the
 * same height, which is built from the thumbnail height plus the style's scroll bar extent. An
 * access class reads the private hint and scroll area and splits the strip's labels into time
 * labels (no pixmap) and pictures (with a pixmap). An empty list or clear() brings back the hint,
 * and the hint follows the language.
 */
#include <QLabel>
#include <QScrollArea>
#include <QStyle>
#include <QTest>

#include "TestSupport.h"
#include "app/LanguageManager.h"
#include "widgets/ThumbnailTimelineWidget.h"

class ThumbnailTimelineWidgetTestAccess
{
public:
    explicit ThumbnailTimelineWidgetTestAccess(ThumbnailTimelineWidget &widget)
        : w(widget)
    {
    }
    QLabel *hint() const { return w.m_hintLabel; }
    QScrollArea *scrollArea() const { return w.m_scrollArea; }
    // The time labels of the strip, in order.
    QStringList timeLabels() const
    {
        QStringList texts;
        const QList<QLabel *> labels = w.m_scrollArea->widget()->findChildren<QLabel *>();
        for (QLabel *label : labels) {
            if (label->pixmap().isNull())
                texts << label->text();
        }
        return texts;
    }
    int pictureCount() const
    {
        int count = 0;
        const QList<QLabel *> labels = w.m_scrollArea->widget()->findChildren<QLabel *>();
        for (QLabel *label : labels)
            count += label->pixmap().isNull() ? 0 : 1;
        return count;
    }

private:
    ThumbnailTimelineWidget &w;
};

namespace {

// Every picture is the same 120-pixel-wide image, so only the count and height matter.
QList<QImage> images(int count, int height)
{
    QImage image(120, height, QImage::Format_RGB32);
    image.fill(Qt::darkCyan);
    return QList<QImage>(count, image);
}

} // namespace

class TestThumbnailTimeline : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        tovaly::test::isolateHome();
        LanguageManager::instance()->initialize();
    }

    void startsWithTheHint()
    {
        ThumbnailTimelineWidget widget;
        ThumbnailTimelineWidgetTestAccess access(widget);
        // The scroll bar extent comes from the style, so the expected heights are worked out per
        // platform rather than hard-coded.
        const int extent = widget.style()->pixelMetric(QStyle::PM_ScrollBarExtent);
        QVERIFY(access.hint()->isVisibleTo(&widget));
        QVERIFY(!access.scrollArea()->isVisibleTo(&widget));
        QCOMPARE(access.hint()->text(), QStringLiteral("Thumbnail timeline will be generated after importing video"));
        QCOMPARE(access.hint()->height(), extent + 87);
        QCOMPARE(access.scrollArea()->height(), extent + 87);
    }

    // The last label is (count − 1) × interval: 29 × 10 s = 290 s = 04:50, and 3 × 1300 s = 3900 s
    // = 65:00, so minutes keep counting past an hour. A single thumbnail gives 00:00 for both
    // first and last.
    void labels_data()
    {
        QTest::addColumn<int>("count");
        QTest::addColumn<int>("interval");
        QTest::addColumn<QString>("first");
        QTest::addColumn<QString>("last");
        QTest::newRow("30 every 10 s") << 30 << 10 << "00:00" << "04:50";
        QTest::newRow("past an hour") << 4 << 1300 << "00:00" << "65:00";
        QTest::newRow("one") << 1 << 5 << "00:00" << "00:00";
    }

    void labels()
    {
        QFETCH(int, count);
        QFETCH(int, interval);
        QFETCH(QString, first);
        QFETCH(QString, last);
        ThumbnailTimelineWidget widget;
        ThumbnailTimelineWidgetTestAccess access(widget);
        widget.setThumbnails(images(count, 68), interval);
        const QStringList labels = access.timeLabels();
        QCOMPARE(labels.size(), count);
        QCOMPARE(labels.first(), first);
        QCOMPARE(labels.last(), last);
        QCOMPARE(access.pictureCount(), count);
        QVERIFY(!access.hint()->isVisibleTo(&widget));
        QVERIFY(access.scrollArea()->isVisibleTo(&widget));
        // The height follows the 68-pixel thumbnails, and the hint is resized along with the
        // scroll area.
        const int height = 68 + widget.style()->pixelMetric(QStyle::PM_ScrollBarExtent) + 19;
        QCOMPARE(access.scrollArea()->height(), height);
        QCOMPARE(access.hint()->height(), height);
    }

    void fillingAgainReplacesAndClearingShowsTheHint()
    {
        ThumbnailTimelineWidget widget;
        ThumbnailTimelineWidgetTestAccess access(widget);
        widget.setThumbnails(images(30, 68), 10);
        // QPointer becomes null once the first strip is deleted, which shows that a second fill
        // replaces the strip rather than adding to it.
        QPointer<QWidget> firstStrip = access.scrollArea()->widget();
        widget.setThumbnails(images(2, 40), 5);
        QCOMPARE(access.timeLabels(), (QStringList{"00:00", "00:05"}));
        // The old strip may be deleted after setThumbnails returns, hence the wait.
        QTRY_VERIFY(firstStrip.isNull());

        // An empty list acts like clear(): the hint comes back and no pictures are left.
        widget.setThumbnails({}, 5);
        QVERIFY(access.hint()->isVisibleTo(&widget));
        QVERIFY(!access.scrollArea()->isVisibleTo(&widget));
        QCOMPARE(access.pictureCount(), 0);

        widget.setThumbnails(images(2, 40), 5);
        widget.clear();
        QVERIFY(access.hint()->isVisibleTo(&widget));
        QCOMPARE(access.pictureCount(), 0);
    }

    void hintFollowsTheLanguage()
    {
        ThumbnailTimelineWidget widget;
        ThumbnailTimelineWidgetTestAccess access(widget);
        widget.setThumbnails(images(2, 40), 5);
        // The language is switched while thumbnails are shown; clear() must then show the hint in
        // the new language.
        QVERIFY(LanguageManager::instance()->switchLanguage(QStringLiteral("zh")));
        widget.clear();
        // QTRY allows the new translation to arrive after the switch returns.
        QTRY_COMPARE(access.hint()->text(), QStringLiteral("导入视频后生成缩略图时间轴"));
        QVERIFY(LanguageManager::instance()->switchLanguage(QStringLiteral("en")));
        QTRY_COMPARE(access.hint()->text(),
                     QStringLiteral("Thumbnail timeline will be generated after importing video"));
    }
};

QTEST_MAIN(TestThumbnailTimeline)
#include "tst_thumbnailtimeline.moc"
