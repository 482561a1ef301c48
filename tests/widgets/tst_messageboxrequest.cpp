#include <QMessageBox>
#include <QTest>

#include "TestSupport.h"
#include "widgets/MessageBoxRequest.h"

// A box with a short text used to be as narrow as its text, and the window manager cut its title
// ("Check for Up…"): a box is at least as wide as its title needs, in either language.
class TestMessageBoxRequest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { tovaly::test::isolateHome(); }

    void boxIsWideEnoughForItsTitle_data()
    {
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("text");
        QTest::newRow("check for updates") << "Check for Updates" << "Up to date.";
        QTest::newRow("检查更新") << "检查更新" << "已是最新版本。";
        QTest::newRow("a longer title") << "Continue the Saved Project?" << "2 clips.";
        QTest::newRow("无法打开项目") << "无法打开项目" << "好";
    }

    void boxIsWideEnoughForItsTitle()
    {
        QFETCH(QString, title);
        QFETCH(QString, text);
        MessageBoxRequest request;
        request.title = title;
        request.text = text;
        QMessageBox box;
        MessageBoxRequest::apply(box, request);
        box.show();
        QVERIFY(QTest::qWaitForWindowExposed(&box));
        QVERIFY2(box.width() >= MessageBoxRequest::titleFitWidth(title),
                 qPrintable(QStringLiteral("%1 px for a title that needs %2 px")
                                .arg(box.width())
                                .arg(MessageBoxRequest::titleFitWidth(title))));
        box.close();
    }
};

QTEST_MAIN(TestMessageBoxRequest)
#include "tst_messageboxrequest.moc"
