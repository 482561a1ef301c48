// Pictures the window as a user sees it after the whole review road, for the documentation:
//   review_screenshot <zh|en> <output.png>
// Runs on an X display (for example Xvfb): a fresh home, the stand-in service with a test session,
// the speech fixture imported and turned into clip cards, a card chosen and previewed with the
// export look, two cards ticked. The picture is taken from the display with ImageMagick's import.
#include <cstdio>

#include <QApplication>
#include <QCheckBox>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include "LocalService.h"
#include "MainWindowTestAccess.h"
#include "TestSupport.h"
#include "app/AppSettings.h"
#include "desktop/AppStartup.h"
#include "app/LanguageManager.h"
#include "app/ProjectContext.h"

namespace {

bool waitFor(const std::function<bool()> &condition, int timeoutMs)
{
    QElapsedTimer timer;
    timer.start();
    while (!condition()) {
        if (timer.elapsed() > timeoutMs)
            return false;
        QTest::qWait(50);
    }
    return true;
}

int fail(const char *what)
{
    std::fprintf(stderr, "review_screenshot: %s\n", what);
    return 1;
}

} // namespace

int main(int argc, char *argv[])
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s <zh|en> <output.png>\n", argv[0]);
        return 2;
    }
    QTemporaryDir home;
    qputenv("HOME", home.path().toUtf8());
    qputenv("XDG_CONFIG_HOME", (home.path() + QStringLiteral("/.config")).toUtf8());
    qputenv("XDG_DATA_HOME", (home.path() + QStringLiteral("/.local/share")).toUtf8());

    QApplication app(argc, argv);
    AppStartup::applyIdentity();
    LanguageManager::instance()->loadTranslator(QString::fromLocal8Bit(argv[1]));
    const QString output = QString::fromLocal8Bit(argv[2]);

    tovaly::test::LocalService service;
    if (!service.start())
        return fail("the stand-in service did not start");
    service.exportEnvironment();
    const QString token = service.createSession(QStringLiteral("viewer@example.com")).idToken;
    AppSettings::setWhisperExecutable(QStringLiteral(TOVALY_WHISPER_STANDIN));
    AppSettings::setWhisperModelPath(QStringLiteral(TOVALY_WHISPER_STANDIN_MODEL));
    AppSettings::setWhisperLanguage(QStringLiteral("en"));
    AppSettings::setExportDirectory(home.path() + QStringLiteral("/exports"));

    MainWindow window;
    MainWindowTestAccess access(window);
    QList<MessageBoxRequest> boxes;
    access.answerBoxes(&boxes, [](const MessageBoxRequest &) { return 1; });
    window.setSessionControl({[] { return true; }, [token] { return token; }});
    access.apiService()->setClipDurationRange(5, 15);
    window.move(0, 0);
    window.show();
    if (!QTest::qWaitForWindowExposed(&window))
        return fail("the window was not shown");

    window.onFileSelected(tovaly::test::fixturePath(QStringLiteral("speech.mp4")));
    if (!waitFor([&] { return window.project()->stage() != ProjectContext::Stage::Importing; }, 30000))
        return fail("the import did not finish");
    if (!waitFor([&] { return !access.thumbnailService()->isRunning(); }, 60000))
        return fail("the thumbnail strip did not finish");
    access.generateButton()->click();
    if (!waitFor([&] { return !window.busyOverlay()->isVisible() && !window.project()->clips.isEmpty(); },
                 300000))
        return fail("no clip cards");
    if (!boxes.isEmpty())
        return fail(qPrintable(boxes.first().text));

    const QList<ClipCardWidget *> cards = access.clipList()->cards();
    const int chosen = cards.size() > 1 ? 1 : 0;
    QTest::mouseClick(cards.at(chosen), Qt::LeftButton, {}, QPoint(150, 40));
    for (int i = 0; i < std::min<int>(2, int(cards.size())); ++i)
        cards.at(i)->findChild<QCheckBox *>()->setChecked(true);
    // Time for the player to load and the styled still to arrive.
    QTest::qWait(4000);

    QProcess import;
    import.start(QStringLiteral("import"), {QStringLiteral("-window"), QStringLiteral("root"), output});
    if (!import.waitForFinished(30000) || import.exitCode() != 0)
        return fail("import failed");
    return 0;
}
