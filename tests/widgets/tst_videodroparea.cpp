/*
 * Tests VideoDropArea, an import surface with two faces in a stacked widget: an empty face that
 * invites a drop or a browse, and a loaded face with the file name, cover, info line and source
 * report. The static formatFileInfo builds the info line. Drops with a local file URL emit
 * fileSelected and record the file's folder as the last import directory, and the file dialog is
 * injected so browsing can be scripted. The loaded face changes the minimum height, and the labels
 * are retranslated after a language switch. An access class reads the private labels, buttons and
 * current stack page.
 */
#include <QDir>
#include <QLabel>
#include <QMimeData>
#include <QPushButton>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QTest>
#include <QUrl>

#include "DragAndDrop.h"
#include "TestSupport.h"
#include "app/AppSettings.h"
#include "app/LanguageManager.h"
#include "widgets/VideoDropArea.h"

class VideoDropAreaTestAccess
{
public:
    explicit VideoDropAreaTestAccess(VideoDropArea &area)
        : a(area)
    {
    }
    // The loaded face counts as shown only when it is the stack's current page.
    bool showsLoadedFace() const { return a.m_stack->currentWidget() == a.m_loadedPage; }
    QLabel *nameLabel() const { return a.m_nameLabel; }
    QLabel *coverLabel() const { return a.m_coverLabel; }
    QLabel *infoLabel() const { return a.m_infoLabel; }
    QLabel *titleLabel() const { return a.m_titleLabel; }
    QPushButton *browseButton() const { return a.m_browseButton; }
    QPushButton *changeButton() const { return a.m_changeButton; }

private:
    VideoDropArea &a;
};


class TestVideoDropArea : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        tovaly::test::isolateHome();
        LanguageManager::instance()->initialize();
    }

    // Fields are joined by "  ·  ", and empty parts are left out. 307 s is 05:07, and 6005 s is
    // 100:05 because minutes do not roll into hours. Megabytes are whole MiB rounded down, so mb −
    // 1 shows 0 MB. The ratio is reduced, so 1000×700 becomes 10:7, but 854×480 (1.779) is within
    // 2 % of 16:9 (1.778) and shows as 16:9. fps has one decimal, so 29.97 shows as 30.0. A width
    // of 0 drops both the size and the ratio.
    void formatFileInfo_data()
    {
        QTest::addColumn<qint64>("bytes");
        QTest::addColumn<int>("seconds");
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("height");
        QTest::addColumn<double>("fps");
        QTest::addColumn<QString>("codec");
        QTest::addColumn<QString>("expected");
        const qint64 mb = 1048576;
        QTest::newRow("complete") << 123 * mb << 307 << 1920 << 1080 << 30.0 << "h264"
                                  << "05:07  ·  123 MB  ·  1920×1080 (16:9)  ·  30.0 fps  ·  h264";
        QTest::newRow("100 minutes") << mb << 6005 << 0 << 0 << 0.0 << "" << "100:05  ·  1 MB";
        QTest::newRow("5 seconds, just under 1 MB") << mb - 1 << 5 << 0 << 0 << 0.0 << ""
                                                    << "00:05  ·  0 MB";
        QTest::newRow("portrait") << mb << 60 << 1080 << 1920 << 0.0 << ""
                                  << "01:00  ·  1 MB  ·  1080×1920 (9:16)";
        QTest::newRow("4:3") << mb << 60 << 1440 << 1080 << 0.0 << "" << "01:00  ·  1 MB  ·  1440×1080 (4:3)";
        QTest::newRow("no common ratio") << mb << 60 << 1000 << 700 << 0.0 << ""
                                         << "01:00  ·  1 MB  ·  1000×700 (10:7)";
        QTest::newRow("within 2 % of 16:9") << mb << 60 << 854 << 480 << 0.0 << ""
                                            << "01:00  ·  1 MB  ·  854×480 (16:9)";
        QTest::newRow("width 0 omits the size") << mb << 60 << 0 << 1080 << 25.0 << "vp9"
                                                << "01:00  ·  1 MB  ·  25.0 fps  ·  vp9";
        QTest::newRow("29.97 fps") << mb << 60 << 0 << 0 << 29.97 << "" << "01:00  ·  1 MB  ·  30.0 fps";
    }

    void formatFileInfo()
    {
        QFETCH(qint64, bytes);
        QFETCH(int, seconds);
        QFETCH(int, width);
        QFETCH(int, height);
        QFETCH(double, fps);
        QFETCH(QString, codec);
        QFETCH(QString, expected);
        QCOMPARE(VideoDropArea::formatFileInfo(bytes, seconds, width, height, fps, codec), expected);
    }

    // A web address is accepted as a drag but selects nothing; plain text without URLs is refused
    // outright.
    void drops_data()
    {
        QTest::addColumn<QList<QUrl>>("urls");
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("accepted");
        QTest::addColumn<QString>("selected");
        const QString dir = tovaly::test::homeDirectory();
        // The space in the name checks that the URL is turned back into a plain local path.
        QTest::newRow("one local file") << QList<QUrl>{QUrl::fromLocalFile(dir + "/a b.mp4")} << QString()
                                        << true << dir + "/a b.mp4";
        QTest::newRow("three files: only the first")
            << QList<QUrl>{QUrl::fromLocalFile(dir + "/1.mp4"), QUrl::fromLocalFile(dir + "/2.mp4"),
                           QUrl::fromLocalFile(dir + "/3.mp4")}
            << QString() << true << dir + "/1.mp4";
        QTest::newRow("a web address") << QList<QUrl>{QUrl("https://example.com/v.mp4")} << QString()
                                       << true << QString();
        QTest::newRow("plain text") << QList<QUrl>{} << QStringLiteral("/some/file.mp4") << false
                                    << QString();
    }

    void drops()
    {
        QFETCH(QList<QUrl>, urls);
        QFETCH(QString, text);
        QFETCH(bool, accepted);
        QFETCH(QString, selected);
        VideoDropArea area;
        area.resize(300, 200);
        QSignalSpy spy(&area, &VideoDropArea::fileSelected);
        QMimeData data;
        if (!urls.isEmpty())
            data.setUrls(urls);
        if (!text.isEmpty())
            data.setText(text);
        bool lit = false;
        // The callback runs while the drag hovers over the area; the helper returns whether the
        // drop was accepted.
        QCOMPARE(tovaly::test::dragAndDrop(&area, &data, [&] { lit = area.isDragHovering(); }), accepted);
        QCOMPARE(lit, accepted); // the frame lights up only for a drag that carries URLs
        // The hover state must be cleared after the drop, whether or not it was accepted.
        QVERIFY(!area.isDragHovering());
        if (selected.isEmpty()) {
            QCOMPARE(spy.count(), 0);
        } else {
            QCOMPARE(spy.count(), 1);
            QCOMPARE(spy.first().first().toString(), selected);
            // The dropped file's folder, which is the test home, becomes the last import
            // directory.
            QCOMPARE(AppSettings::lastImportDirectory(), tovaly::test::homeDirectory());
        }
    }

    void dragLeaveDimsTheFrame()
    {
        VideoDropArea area;
        QMimeData data;
        data.setUrls({QUrl::fromLocalFile(QStringLiteral("/x.mp4"))});
        // Sending the events directly tests the leave path without a real drop.
        QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(&area, &enter);
        QVERIFY(area.isDragHovering());
        QDragLeaveEvent leave;
        QCoreApplication::sendEvent(&area, &leave);
        QVERIFY(!area.isDragHovering());
    }

    void browse()
    {
        VideoDropArea area;
        VideoDropAreaTestAccess access(area);
        QSignalSpy spy(&area, &VideoDropArea::fileSelected);
        const QString start = tovaly::test::homeDirectory() + QStringLiteral("/start");
        QDir().mkpath(start);
        AppSettings::setLastImportDirectory(start);
        QString answer;
        QStringList asked;
        QWidget *dialogParent = nullptr;
        // The dialog is replaced by a lambda that records its arguments and returns answer; an
        // empty answer means the dialog was cancelled.
        area.setFileDialog([&](QWidget *parent, const QString &title, const QString &directory,
                               const QString &filter) {
            asked << title << directory << filter;
            dialogParent = parent;
            return answer;
        });

        access.browseButton()->click(); // cancelled
        // The dialog opens over the area, in the last import directory, with the video filter
        // first.
        QCOMPARE(dialogParent, &area);
        QCOMPARE(asked, (QStringList{QStringLiteral("Select Video File"), start,
                                     QStringLiteral("Video Files (*.mp4 *.mov *.mkv *.avi *.webm);;All Files (*)")}));
        QCOMPARE(spy.count(), 0);
        // A cancelled dialog leaves the last import directory unchanged.
        QCOMPARE(AppSettings::lastImportDirectory(), start);

        const QString videos = tovaly::test::homeDirectory() + QStringLiteral("/videos");
        QDir().mkpath(videos);
        answer = videos + QStringLiteral("/talk.mkv");
        access.browseButton()->click();
        QCOMPARE(spy.count(), 1);
        QCOMPARE(spy.first().first().toString(), answer);
        // The chosen file's folder becomes the new last import directory.
        QCOMPARE(AppSettings::lastImportDirectory(), videos);
    }

    void faces()
    {
        VideoDropArea area;
        VideoDropAreaTestAccess access(area);
        area.resize(300, 400);
        QVERIFY(!area.isLoaded());
        // The empty face needs 140 px, and the loaded face below needs 280 px.
        QCOMPARE(area.minimumHeight(), 140);

        const QString longName = QStringLiteral("a very long file name that cannot fit into the narrow "
                                                "drop area at all, really.mp4");
        // The arguments are name, bytes, seconds, width, height, fps and codec: 65 s shows as
        // 01:05 and 3 × 1048576 bytes as 3 MB.
        area.showFileInfo(longName, 3 * 1048576, 65, 1280, 720, 25.0, QStringLiteral("h264"));
        QVERIFY(area.isLoaded());
        QVERIFY(access.showsLoadedFace());
        QCOMPARE(area.property("loaded").toBool(), true);
        QCOMPARE(area.minimumHeight(), 280);
        QCOMPARE(access.nameLabel()->toolTip(), longName);
        // The name is shortened in the middle so the extension stays visible, while the tooltip
        // keeps the full name.
        QVERIFY(access.nameLabel()->text().contains(QChar(0x2026))); // elided in the middle
        QVERIFY(access.nameLabel()->text().endsWith(QStringLiteral("really.mp4")));
        QCOMPARE(access.infoLabel()->text(), QStringLiteral("01:05  ·  3 MB  ·  1280×720 (16:9)  ·  25.0 fps  ·  h264"));
        // The cover label shows this text until a cover image arrives.
        QCOMPARE(access.coverLabel()->text(), QStringLiteral("Loading cover image…"));
        QCOMPARE(access.changeButton()->text(), QStringLiteral("Change File"));

        // A null image shows the placeholder sign instead of a picture.
        area.setCoverImage(QImage());
        QCOMPARE(access.coverLabel()->text(), QStringLiteral("🎬"));
        QImage cover(320, 180, QImage::Format_RGB32);
        cover.fill(Qt::red);
        area.setCoverImage(cover);
        QVERIFY(access.coverLabel()->text().isEmpty());
        const QPixmap shown = access.coverLabel()->pixmap();
        QVERIFY(!shown.isNull());
        // The cover is scaled to fit inside the label with a 2-pixel margin.
        QVERIFY(shown.width() <= access.coverLabel()->width() - 2);
        QVERIFY(shown.height() <= access.coverLabel()->height() - 2);

        // resetState goes back to the empty face and clears the name, the info and the cover.
        area.resetState();
        QVERIFY(!area.isLoaded());
        QVERIFY(!access.showsLoadedFace());
        QCOMPARE(area.minimumHeight(), 140);
        QVERIFY(access.nameLabel()->text().isEmpty() && access.infoLabel()->text().isEmpty());
        QVERIFY(access.coverLabel()->pixmap().isNull());
    }

    void languageSwitch()
    {
        VideoDropArea area;
        VideoDropAreaTestAccess access(area);
        QCOMPARE(access.titleLabel()->text(), QStringLiteral("Drag & drop a video file here"));
        QVERIFY(LanguageManager::instance()->switchLanguage(QStringLiteral("zh")));
        QTRY_COMPARE(access.titleLabel()->text(), QStringLiteral("拖拽视频文件到此处"));
        QCOMPARE(access.browseButton()->text(), QStringLiteral("选择文件"));
        // Loading a file shows the loaded face, whose button must already carry the Chinese text.
        area.showFileInfo(QStringLiteral("a.mp4"), 0, 1, 0, 0, 0, QString());
        QCOMPARE(access.changeButton()->text(), QStringLiteral("更换文件"));
        QVERIFY(LanguageManager::instance()->switchLanguage(QStringLiteral("en")));
        QTRY_COMPARE(access.changeButton()->text(), QStringLiteral("Change File"));
    }

    // The source report sits under the file info in the current language, details in its tool
    // tip; an ordinary file shows nothing, and a new file drops the previous report.
    void sourceReport()
    {
        VideoDropArea area;
        area.resize(400, 400);
        area.show();
        // The file is shown as 180×320 portrait, while the probe below says it is stored as
        // 320×180 with a 90° rotation.
        area.showFileInfo(QStringLiteral("phone.mp4"), 1048576, 4, 180, 320, 30.0, QStringLiteral("h264"));
        MediaProbeInfo info;
        info.valid = info.hasVideo = true;
        info.storedWidth = 320;
        info.storedHeight = 180;
        info.rotation = 90;
        // hasAudio is left unset, and the report lists both the rotation and the missing audio
        // track.
        area.setSourceReport(PreflightReport(info, 40));
        QCOMPARE(area.sourceReportText(), QStringLiteral("⚠ Rotated 90°  ·  No audio track"));
        QVERIFY(area.sourceReportToolTip().contains(QStringLiteral("<b>A few things about this video:</b>")));
        QVERIFY(area.sourceReportToolTip().contains(QStringLiteral("• Rotated 90°: The video carries a 90° rotation")));
        QVERIFY(area.sourceReportToolTip().contains(QStringLiteral("exports come out upright")));

        QVERIFY(LanguageManager::instance()->switchLanguage(QStringLiteral("zh")));
        // The short text and the tooltip are both rebuilt in the new language.
        QTRY_COMPARE(area.sourceReportText(), QStringLiteral("⚠ 旋转 90°  ·  无音轨"));
        QVERIFY(area.sourceReportToolTip().contains(QStringLiteral("导出的画面是正的")));
        QVERIFY(LanguageManager::instance()->switchLanguage(QStringLiteral("en")));
        QTRY_COMPARE(area.sourceReportText(), QStringLiteral("⚠ Rotated 90°  ·  No audio track"));

        info.rotation = 0;
        info.hasAudio = true;
        // With no rotation and an audio track, the report text is empty.
        area.setSourceReport(PreflightReport(info, 40));
        QCOMPARE(area.sourceReportText(), QString());
        area.setSourceReport(PreflightReport(MediaProbeInfo(), 0));
        // The invalid report is set before a new file is shown, and after that the text must still
        // be empty.
        area.showFileInfo(QStringLiteral("next.mp4"), 1, 1, 0, 0, 0, QString());
        QCOMPARE(area.sourceReportText(), QString());
    }
};

QTEST_MAIN(TestVideoDropArea)
#include "tst_videodroparea.moc"
