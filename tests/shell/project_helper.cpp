// The window's review in a process of its own, for the saved-project test:
// "review <video>" imports the video, gives it clips and then keeps trimming the first one,
// saving as it goes and printing "saved <end>" for every save that reached the disk, until it is
// killed; "show" starts a window that reopens the last project and prints its clips' ranges.
#include <QApplication>
#include <QCheckBox>
#include <QTimer>

#include <cstdio>

#include "MainWindowTestAccess.h"
#include "desktop/AppStartup.h"
#include "app/ProjectAutosaver.h"
#include "app/ProjectContext.h"
#include "app/ProjectStore.h"

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    AppStartup::applyIdentity();
    AppStartup::initializeServices();

    const QStringList args = QCoreApplication::arguments();
    MainWindow window;
    MainWindowTestAccess access(window);
    QList<MessageBoxRequest> boxes;
    access.answerBoxes(&boxes);

    if (args.value(1) == QLatin1String("show")) {
        window.reopenLastProject();
        for (const ClipInfo &clip : window.project()->clips)
            std::printf("%s %s\n", qPrintable(clip.timeRangeText()), clip.selected ? "ticked" : "-");
        std::printf("boxes %d\n", int(boxes.size()));
        return 0;
    }
    if (args.value(1) != QLatin1String("review") || args.size() < 3)
        return 2;

    window.enableProjectAutosave(true);
    window.projectAutosaver()->setDelayMs(20);
    window.onFileSelected(args.at(2));
    ProjectContext *project = window.project();
    // The file is measured off the window's thread; its answer comes through the event loop.
    while (project->stage() == ProjectContext::Stage::Importing)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    QList<ClipInfo> clips(2);
    for (int i = 0; i < 2; ++i) {
        clips[i].clipId = QStringLiteral("c%1").arg(i);
        clips[i].aiStartTime = clips[i].startTime = 0.0;
        clips[i].aiEndTime = clips[i].endTime = 1.0;
    }
    project->clips = clips;
    emit project->clipsUpdated();
    access.clipList()->cards().at(1)->findChild<QCheckBox *>()->click();

    // The end of clip 1 in the file just written: what a kill may not take back.
    QObject::connect(window.projectAutosaver(), &ProjectAutosaver::saved, &app, [](const QString &path) {
        ProjectContext saved;
        if (ProjectStore::load(path, &saved, nullptr))
            std::printf("saved %d %s\n", int(saved.clips.at(0).endTime * 1000), qPrintable(path));
        std::fflush(stdout);
    });
    int step = 0;
    QTimer trims;
    QObject::connect(&trims, &QTimer::timeout, &app, [&] {
        ++step;
        window.onClipSelected(0);
        window.onClipTrimCommitted(0.5, 1.0 + step * 0.001);
    });
    trims.start(2);
    return app.exec();
}
