// Times filling the clip list with generated clips, in a shown panel under the application's style
// sheet, until every card is made and the list has settled (every posted event handled, one
// paint), for a range of counts: a list whose cost grows with the square of the count shows it at
// once. Also the longest single turn of the event loop during the fill, ticking the first cards
// (each tick read back whole, as the window does), scrolling to the middle and clearing.
// With "--window VIDEO", it then writes generated projects of that video with the same counts and
// opens each in the real window, timing the open (until openProjectFile returns) and the whole
// fill; a project the window refuses says so. Boxes the window opens are turned down at once.
// Run with QT_QPA_PLATFORM=offscreen; "--counts 500,1000,2000" picks the counts.
#include <algorithm>
#include <cstdio>

#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QScrollArea>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTimer>

#include "app/ProjectContext.h"
#include "app/ProjectStore.h"
#include "mainwindow/MainWindow.h"
#include "widgets/ClipCardWidget.h"
#include "widgets/ClipListPanel.h"

namespace {

QList<ClipInfo> generatedClips(int count)
{
    QList<ClipInfo> clips;
    clips.reserve(count);
    for (int i = 0; i < count; ++i) {
        ClipInfo clip;
        clip.clipId = QStringLiteral("clip_%1").arg(i);
        clip.aiStartTime = clip.startTime = i * 10.0;
        clip.aiEndTime = clip.endTime = i * 10.0 + 8.0;
        clip.title = QStringLiteral("The one thing nobody told me, take %1").arg(i);
        clip.viralityScore = 50 + i % 50;
        clip.category = QStringLiteral("how_to");
        clip.bestPlatforms = {QStringLiteral("tiktok"), QStringLiteral("youtube")};
        clips.append(clip);
    }
    return clips;
}

void settle(QWidget &window)
{
    for (int round = 0; round < 3; ++round) {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
    }
    window.repaint();
}

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    QFile style(QStringLiteral(":/styles/main.qss"));
    if (style.open(QIODevice::ReadOnly))
        app.setStyleSheet(QString::fromUtf8(style.readAll()));

    QList<int> counts{250, 500, 1000, 2000};
    const QStringList args = app.arguments();
    const int at = int(args.indexOf(QStringLiteral("--counts")));
    if (at >= 0 && at + 1 < args.size()) {
        counts.clear();
        for (const QString &item : args.at(at + 1).split(QLatin1Char(',')))
            counts << item.toInt();
    }

    for (const int count : counts) {
        ClipListPanel panel;
        panel.resize(420, 700);
        panel.show();
        settle(panel);
        const QList<ClipInfo> clips = generatedClips(count);

        QElapsedTimer clock;
        clock.start();
        panel.setClips(clips);
        const double firstMs = clock.nsecsElapsed() / 1e6;
        // The longest the window's thread is held at once while the list fills.
        double longestTurnMs = firstMs;
        QList<double> turns;
        QElapsedTimer turn;
        while (panel.cards().size() < count) {
            turn.start();
            QCoreApplication::processEvents();
            turns << turn.nsecsElapsed() / 1e6;
            longestTurnMs = std::max(longestTurnMs, turns.last());
        }
        // A batch late in the fill costs what an early one does when the list is linear.
        const auto medianOf = [](QList<double> values) {
            std::sort(values.begin(), values.end());
            return values.isEmpty() ? 0.0 : values.at(values.size() / 2);
        };
        const double earlyTurnMs = medianOf(turns.mid(0, 5));
        const double lateTurnMs = medianOf(turns.mid(std::max<qsizetype>(turns.size() - 5, 0)));
        settle(panel);
        const double fillMs = clock.nsecsElapsed() / 1e6;

        // What the window does on every tick: read the whole selection back.
        int reads = 0;
        QObject::connect(&panel, &ClipListPanel::exportSelectionChanged, &panel, [&] {
            const QList<int> ticked = panel.selectedIndices();
            reads += int(ticked.size() >= 0);
        });
        const int ticks = std::min(count, 200);
        clock.restart();
        for (int i = 0; i < ticks; ++i)
            panel.cards().at(i)->findChild<QCheckBox *>()->setChecked(true);
        const double tickMs = clock.nsecsElapsed() / 1e6 / ticks;

        clock.restart();
        panel.findChild<QScrollArea *>()->verticalScrollBar()->setValue(
            panel.findChild<QScrollArea *>()->verticalScrollBar()->maximum() / 2);
        settle(panel);
        const double scrollMs = clock.nsecsElapsed() / 1e6;

        clock.restart();
        panel.setClips({});
        settle(panel);
        const double clearMs = clock.nsecsElapsed() / 1e6;
        std::printf("result: clips=%d fill_ms=%.1f per_clip_us=%.1f longest_turn_ms=%.1f early_turn_ms=%.1f "
                    "late_turn_ms=%.1f tick_ms=%.3f scroll_ms=%.1f clear_ms=%.1f\n",
                    count, fillMs, fillMs * 1000.0 / count, longestTurnMs, earlyTurnMs, lateTurnMs, tickMs,
                    scrollMs, clearMs);
        std::fflush(stdout);
    }

    const int windowAt = int(args.indexOf(QStringLiteral("--window")));
    if (windowAt < 0 || windowAt + 1 >= args.size())
        return 0;
    const QString video = QFileInfo(args.at(windowAt + 1)).absoluteFilePath();
    QTemporaryDir dir;
    // Any box the window opens (a refusal) is answered at once.
    QTimer boxes;
    QObject::connect(&boxes, &QTimer::timeout, &app, [] {
        if (auto *dialog = qobject_cast<QDialog *>(QApplication::activeModalWidget()))
            dialog->reject();
    });
    boxes.start(20);
    for (const int count : counts) {
        ProjectContext project;
        project.videoPath = video;
        project.fileName = QFileInfo(video).fileName();
        project.durationSec = 60;
        project.clips = generatedClips(count);
        const QString path = dir.filePath(QStringLiteral("generated_%1.tovaly").arg(count));
        if (!ProjectStore::save(project, path, nullptr))
            return 1;

        MainWindow window;
        window.show();
        settle(window);
        auto *list = window.findChild<ClipListPanel *>();
        QElapsedTimer clock;
        clock.start();
        const bool opened = window.openProjectFile(path);
        const double openMs = clock.nsecsElapsed() / 1e6;
        while (opened && window.project()->clips.size() == count && list->cards().size() < count)
            QCoreApplication::processEvents();
        settle(window);
        const double fillMs = clock.nsecsElapsed() / 1e6;
        std::printf("result: window clips=%d opened=%s open_ms=%.1f fill_ms=%.1f\n", count,
                    opened && window.project()->clips.size() == count ? "yes" : "no", openMs, fillMs);
        std::fflush(stdout);
    }
    return 0;
}
