// How long the window's event loop stands still while a person works: the real window (offscreen)
// takes a generated 1080p30 talk through import, the thumbnail strip, generate (the whisper-cli
// stand-in and the stand-in service's recommender), selecting cards, preview play and pause, trim
// drags and an export. A 10 ms timer on the window's thread notes every late tick; the longest
// gap, and the step it fell in, is the stall a person would feel; the scheduler's figures for the
// window's thread split each stall into work on the thread, waiting for a core and sleeping in a
// synchronous wait. Afterwards the synchronous parts
// of an import are timed alone. Ends with "result: NAME = VALUE" lines.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>
#include <utility>

#include <unistd.h>

#include <QApplication>
#include <QCheckBox>
#include <QCommandLineParser>
#include <QDesktopServices>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QMutex>
#include <QMouseEvent>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include "DragAndDrop.h"
#include "LocalService.h"
#include "MainWindowTestAccess.h"
#include "TestPaths.h"
#include "TestSupport.h"
#include "app/AppSettings.h"
#include "app/ProjectContext.h"
#include "media/ThumbnailService.h"
#include "media/VideoImporter.h"
#include "widgets/ClipTrimBarWidget.h"
#include "widgets/TrimTrackWidget.h"

#include "../common/SpokenTalk.h"

// The preview's play button and trim bar, reached the way its tests reach them.
class VideoPreviewWidgetTestAccess
{
public:
    explicit VideoPreviewWidgetTestAccess(VideoPreviewWidget &widget)
        : v(widget)
    {
    }
    QPushButton *playButton() const { return v.m_playButton; }
    ClipTrimBarWidget *trimBar() const { return v.m_trimBar; }

private:
    VideoPreviewWidget &v;
};

class ClipTrimBarWidgetTestAccess
{
public:
    explicit ClipTrimBarWidgetTestAccess(ClipTrimBarWidget &bar)
        : b(bar)
    {
    }
    TrimTrackWidget *track() const { return b.m_track; }

private:
    ClipTrimBarWidget &b;
};

namespace {

void say(const QString &text)
{
    std::printf("%s\n", qPrintable(text));
    std::fflush(stdout);
}

// Ticks every 10 ms on the window's thread and keeps, per step, the longest time between two ticks.
class Watchdog : public QObject
{
public:
    Watchdog()
    {
        m_timer.setTimerType(Qt::PreciseTimer);
        m_timer.setInterval(10);
        connect(&m_timer, &QTimer::timeout, this, [this] {
            const double gap = m_clock.nsecsElapsed() / 1e6;
            m_clock.restart();
            const Schedule now = schedule();
            const double cpu = (now.cpuNs - m_schedule.cpuNs) / 1e6;
            const double queued = (now.queuedNs - m_schedule.queuedNs) / 1e6;
            m_schedule = now;
            m_lastTickMs.store(m_sinceStart.elapsed());
            const QString seen = m_sampler.take();
            Worst &worst = m_worst[m_step];
            if (gap > worst.ms)
                worst.ms = gap;
            if (gap > 100) {
                ++worst.over100;
                // Working on the thread, waiting for a core (the machine is busy), or asleep in
                // a synchronous wait: the three add up to the gap.
                m_stalls.append(QStringLiteral("%1 ms in %2: %3 ms working, %4 ms waiting for a core, "
                                               "%5 ms asleep%6")
                                    .arg(gap, 0, 'f', 1)
                                    .arg(m_step)
                                    .arg(cpu, 0, 'f', 1)
                                    .arg(queued, 0, 'f', 1)
                                    .arg(std::max(0.0, gap - cpu - queued), 0, 'f', 1)
                                    .arg(seen.isEmpty() ? QString() : QStringLiteral(" (") + seen + QLatin1Char(')')));
            }
        });
    }
    QStringList stalls() const { return m_stalls; }
    ~Watchdog() override
    {
        m_stop.store(true);
        if (m_thread.joinable())
            m_thread.join();
    }
    void start()
    {
        // A second thread looks at what the window's thread is blocked in once a tick is 60 ms
        // late: the system call it sits in and the kernel function it waits in.
        const QString task = QStringLiteral("/proc/self/task/%1/").arg(gettid());
        m_sinceStart.start();
        m_thread = std::thread([this, task] {
            qint64 sampledTick = -1;
            while (!m_stop.load()) {
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
                const qint64 tick = m_lastTickMs.load();
                if (tick == sampledTick || m_sinceStart.elapsed() - tick < 60)
                    continue;
                sampledTick = tick;
                m_sampler.put(QStringLiteral("syscall %1, wchan %2")
                                  .arg(QString::fromLatin1(readFirstWord(task + QStringLiteral("syscall"))),
                                       QString::fromLatin1(readFirstWord(task + QStringLiteral("wchan")))));
            }
        });
        m_schedule = schedule();
        m_clock.start();
        m_timer.start();
    }
    void enter(const QString &step)
    {
        // The tick that ends a stall counts for the step the stall began in.
        QCoreApplication::processEvents();
        m_step = step;
        m_order.removeAll(step);
        m_order.append(step);
    }
    struct Worst
    {
        double ms = 0;
        int over100 = 0;
    };
    QList<QPair<QString, Worst>> report() const
    {
        QList<QPair<QString, Worst>> rows;
        for (const QString &step : m_order)
            rows.append({step, m_worst.value(step)});
        return rows;
    }

private:
    QTimer m_timer;
    QElapsedTimer m_clock;
    QString m_step = QStringLiteral("start");
    QStringList m_order;
    QMap<QString, Worst> m_worst;
    QStringList m_stalls;

    // The scheduler's account of this thread: time run on a core, time spent ready but waiting.
    struct Schedule
    {
        qint64 cpuNs = 0;
        qint64 queuedNs = 0;
    };
    static Schedule schedule()
    {
        QFile file(QStringLiteral("/proc/thread-self/schedstat"));
        if (!file.open(QIODevice::ReadOnly))
            return {};
        const QList<QByteArray> fields = file.readAll().simplified().split(' ');
        if (fields.size() < 2)
            return {};
        return {fields.at(0).toLongLong(), fields.at(1).toLongLong()};
    }
    Schedule m_schedule;

    static QByteArray readFirstWord(const QString &path)
    {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            return "?";
        return file.readAll().simplified().split(' ').value(0);
    }
    struct Sample
    {
        QMutex mutex;
        QString text;
        void put(const QString &value)
        {
            QMutexLocker lock(&mutex);
            text = value;
        }
        QString take()
        {
            QMutexLocker lock(&mutex);
            return std::exchange(text, QString());
        }
    };
    Sample m_sampler;
    QElapsedTimer m_sinceStart;
    std::atomic<qint64> m_lastTickMs{0};
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

// Lets the event loop run until done() holds or the time is up.
bool waitFor(const std::function<bool()> &done, int timeoutMs)
{
    return QTest::qWaitFor(done, timeoutMs);
}

void settle(int ms)
{
    QTest::qWait(ms);
}

// Answers the folder the window opens after a batch instead of a file manager.
class FolderSink : public QObject
{
    Q_OBJECT
public:
    FolderSink() { QDesktopServices::setUrlHandler(QStringLiteral("file"), this, "open"); }
    ~FolderSink() override { QDesktopServices::unsetUrlHandler(QStringLiteral("file")); }
public slots:
    void open(const QUrl &) {}
};

void sendMouse(QWidget *widget, QEvent::Type type, int x)
{
    const QPointF local(x, widget->height() / 2.0);
    QMouseEvent event(type, local, widget->mapToGlobal(local), Qt::LeftButton,
                      type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(widget, &event);
}

// Drags a handle of the trim bar from `from` to `to` seconds in small moves, as a hand does.
void drag(ClipTrimBarWidget *bar, double from, double to)
{
    TrimTrackWidget *track = ClipTrimBarWidgetTestAccess(*bar).track();
    const int width = track->width();
    const double duration = bar->videoDuration();
    const int x0 = ClipTrimBarWidget::xForTime(from, duration, width);
    const int x1 = ClipTrimBarWidget::xForTime(to, duration, width);
    sendMouse(track, QEvent::MouseButtonPress, x0);
    const int steps = 12;
    for (int i = 1; i <= steps; ++i) {
        sendMouse(track, QEvent::MouseMove, x0 + (x1 - x0) * i / steps);
        settle(30);
    }
    sendMouse(track, QEvent::MouseButtonRelease, x1);
}

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    tovaly::test::isolateHome();

    QCommandLineParser parser;
    parser.addHelpOption();
    const QCommandLineOption clipsOption(QStringLiteral("clips"), QStringLiteral("clips to select, trim and export"),
                                         QStringLiteral("n"), QStringLiteral("2"));
    parser.addOption(clipsOption);
    parser.process(app);
    const int clipCount = std::max(1, parser.value(clipsOption).toInt());

    const QString ffmpeg = QStandardPaths::findExecutable(QStringLiteral("ffmpeg"));
    if (ffmpeg.isEmpty()) {
        say(QStringLiteral("ffmpeg not found"));
        return 1;
    }
    AppSettings::setFfmpegExecutable(ffmpeg);
    AppSettings::setWhisperExecutable(QStringLiteral(TOVALY_WHISPER_STANDIN));
    AppSettings::setWhisperModelPath(QStringLiteral(TOVALY_WHISPER_STANDIN_MODEL));
    AppSettings::setWhisperLanguage(QStringLiteral("en"));
    const QString source = QDir(QStringLiteral(TOVALY_BENCH_DATA_DIR)).filePath(QStringLiteral("talk_1080p30.mp4"));
    say(QStringLiteral("generating the 1080p30 talk (once, if missing): %1").arg(source));
    if (!benchtalk::make(ffmpeg, source, 0, QStringLiteral("veryfast"))) {
        say(QStringLiteral("could not generate the talk"));
        return 1;
    }
    tovaly::test::LocalService service;
    if (!service.start()) {
        say(QStringLiteral("stand-in service: ") + service.errorString());
        return 1;
    }
    service.exportEnvironment();
    const QString token = service.createSession(QStringLiteral("bench@example.com")).idToken;
    QTemporaryDir out(QDir(QStringLiteral(TOVALY_BENCH_DATA_DIR)).filePath(QStringLiteral("out-XXXXXX")));
    AppSettings::setExportDirectory(out.path());
    FolderSink folders;

    Watchdog watchdog;
    watchdog.start();
    bool ok = true;
    const auto check = [&ok](bool passed, const QString &what) {
        if (!passed) {
            say(QStringLiteral("step failed: ") + what);
            ok = false;
        }
        return passed;
    };
    {
        MainWindow window;
        MainWindowTestAccess access(window);
        QList<MessageBoxRequest> boxes;
        access.answerBoxes(&boxes); // Yes to the export confirmation, OK to the rest
        window.setSessionControl({[] { return true; }, [token] { return token; }});
        access.apiService()->setClipDurationRange(10, 25);
        window.resize(1400, 900);
        window.show();
        settle(500);

        watchdog.enter(QStringLiteral("import"));
        bool stripDone = false;
        QObject::connect(access.thumbnailService(), &ThumbnailService::finished, &window,
                         [&stripDone](bool) { stripDone = true; });
        check(tovaly::test::dropLocalFile(access.dropArea(), source), QStringLiteral("import"));
        watchdog.enter(QStringLiteral("thumbnail strip"));
        check(waitFor([&] { return stripDone; }, 120000), QStringLiteral("thumbnail strip"));
        settle(300);

        watchdog.enter(QStringLiteral("generate"));
        access.generateButton()->click();
        check(waitFor([&] { return !window.busyOverlay()->isVisible(); }, 600000), QStringLiteral("generate"));
        const int clips = int(window.project()->clips.size());
        check(clips > 0, QStringLiteral("generate: no clips"));
        settle(1500);

        VideoPreviewWidgetTestAccess preview(*access.preview());
        const QList<ClipCardWidget *> cards = access.clipList()->cards();
        const int used = std::min(clipCount, int(cards.size()));
        for (int i = 0; i < used; ++i) {
            watchdog.enter(QStringLiteral("select card"));
            QTest::mouseClick(cards.at(i), Qt::LeftButton, {}, QPoint(150, 40));
            settle(2000);

            watchdog.enter(QStringLiteral("preview play and pause"));
            preview.playButton()->click();
            settle(2500);
            preview.playButton()->click();
            settle(1000);

            watchdog.enter(QStringLiteral("trim drags"));
            ClipTrimBarWidget *bar = preview.trimBar();
            const double start = bar->trimStart();
            const double end = bar->trimEnd();
            drag(bar, start, start + 1.5);
            settle(800);
            drag(bar, end, end - 1.5);
            settle(800);
            drag(bar, start + 1.5, start + 0.5);
            settle(1200);
        }

        watchdog.enter(QStringLiteral("export"));
        for (int i = 0; i < used; ++i)
            cards.at(i)->findChild<QCheckBox *>()->setChecked(true);
        int finished = 0;
        QObject::connect(access.exportService(), &VideoExportService::batchFinished, &window,
                         [&finished](int, int failed, const QString &, int) { finished = 1 + failed; });
        const qsizetype boxesBefore = boxes.size();
        access.exportPanel()->findChild<QPushButton *>(QStringLiteral("primaryBtn"))->click();
        check(waitFor([&] { return finished > 0 || (!access.exportService()->isRunning() && boxes.size() > boxesBefore + 1); },
                      900000),
              QStringLiteral("export"));
        check(finished == 1, QStringLiteral("export: %1 clip(s) failed").arg(finished - 1));
        settle(1000);
        watchdog.enter(QStringLiteral("closing"));
    }
    watchdog.enter(QStringLiteral("done"));

    say(QStringLiteral("longest gap between two 10 ms ticks, per step:"));
    double longest = 0;
    QString where;
    for (const auto &[step, worst] : watchdog.report()) {
        if (step == QLatin1String("done"))
            continue;
        say(QStringLiteral("  %1: %2 ms%3")
                .arg(step, -24)
                .arg(worst.ms, 0, 'f', 1)
                .arg(worst.over100 > 0 ? QStringLiteral(" (%1 over 100 ms)").arg(worst.over100) : QString()));
        if (worst.ms > longest) {
            longest = worst.ms;
            where = step;
        }
    }

    for (const QString &stall : watchdog.stalls())
        say(QStringLiteral("  stall: ") + stall);

    // The import's synchronous parts alone: the probe and the cover frame.
    {
        QList<double> probe;
        QList<double> cover;
        for (int round = 0; round < 5; ++round) {
            ProjectContext project;
            VideoImporter importer(&project);
            QElapsedTimer timer;
            timer.start();
            importer.importFileBlocking(source);
            probe << timer.nsecsElapsed() / 1e6;
            timer.restart();
            ThumbnailService::extractCoverFrame(source, 320, 180);
            cover << timer.nsecsElapsed() / 1e6;
        }
        std::sort(probe.begin(), probe.end());
        std::sort(cover.begin(), cover.end());
        say(QStringLiteral("import parts (median of 5): probe %1 ms, cover frame %2 ms")
                .arg(probe.at(2), 0, 'f', 1)
                .arg(cover.at(2), 0, 'f', 1));
    }
    say(QStringLiteral("result: longest_gui_stall_ms = %1").arg(longest, 0, 'f', 1));
    say(QStringLiteral("result: longest_gui_stall_step = %1").arg(where));
    return ok ? 0 : 1;
}

#include "bench_stall.moc"
