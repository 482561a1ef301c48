// Times saving a project with a three-hour transcript (about 2,000 segments) and 30 clips: the
// part the window's thread does (reading the project into a JSON object) and the part the
// autosave worker does (the bytes, the atomic write), and loading it back.
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>

#include "app/ProjectContext.h"
#include "app/ProjectStore.h"

namespace {

// Formats milliseconds as zero-padded HH:MM:SS.mmm. For example, 3725004 ms gives hour 0… no:
// 3725004 / 3600000 = 1, 3725004 / 60000 % 60 = 2, 3725 % 60 = 5 and 3725004 % 1000 = 4, so
// "01:02:05.004".
QString stamp(qint64 ms)
{
    return QStringLiteral("%1:%2:%3.%4")
        .arg(ms / 3600000, 2, 10, QLatin1Char('0'))
        .arg(ms / 60000 % 60, 2, 10, QLatin1Char('0'))
        .arg(ms / 1000 % 60, 2, 10, QLatin1Char('0'))
        .arg(ms % 1000, 3, 10, QLatin1Char('0'));
}

// Takes the list by value, so sorting leaves the caller's list in its run order. It returns the
// element at size / 2: for the nine runs below that is index 4, the fifth smallest.
double median(QList<double> values)
{
    std::sort(values.begin(), values.end());
    return values.at(values.size() / 2);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    // The fake video and the project file live here and are removed when main returns.
    QTemporaryDir dir;
    const QString video = dir.filePath(QStringLiteral("talk.mp4"));
    {
        // The inner scope closes the 8 MiB file before fingerprintOf reads it.
        QFile file(video);
        file.open(QIODevice::WriteOnly);
        file.write(QByteArray(8 * 1024 * 1024, 'v'));
    }

    ProjectContext project;
    project.videoPath = video;
    project.fileName = QStringLiteral("talk.mp4");
    project.durationSec = 3 * 3600;
    QString transcript;
    int segments = 0;
    // Segments start every 5.4 s and last 5.2 s, stopping before 10,794,000 ms. That gives 1,999
    // segments, the last starting at 10,789,200 ms.
    for (qint64 t = 0; t < 3LL * 3600 * 1000 - 6000; t += 5400, ++segments) {
        transcript += QStringLiteral("[%1 --> %2] Here is the one thing nobody told me when I started, number %3.\n")
                          .arg(stamp(t), stamp(t + 5200))
                          .arg(segments);
    }
    project.transcript = transcript;
    for (int i = 0; i < 30; ++i) {
        ClipInfo clip;
        clip.clipId = QStringLiteral("clip_%1").arg(i);
        clip.aiStartTime = clip.startTime = i * 300.0;
        // Clips start every 300 s and last 55 s. The AI times and the edited times are equal.
        clip.aiEndTime = clip.endTime = i * 300.0 + 55.0;
        clip.title = QStringLiteral("The one thing nobody told me, part %1").arg(i);
        // Each description is a different 400-character slice, taken from offset i * 500.
        clip.description = transcript.mid(i * 500, 400);
        clip.hashtags = {QStringLiteral("#startup"), QStringLiteral("#lessons"), QStringLiteral("#team")};
        clip.bestPlatforms = {QStringLiteral("tiktok"), QStringLiteral("youtube")};
        project.clips.append(clip);
    }

    QElapsedTimer fingerprintClock;
    fingerprintClock.start();
    // Timed once, outside the loop, and the same fingerprint is reused for every save.
    const ProjectStore::Fingerprint fingerprint = ProjectStore::fingerprintOf(video);
    const double fingerprintMs = fingerprintClock.nsecsElapsed() / 1e6;
    const QString path = dir.filePath(QStringLiteral("talk.tovaly"));
    QList<double> snapshotMs, writeMs, loadMs;
    qint64 bytes = 0;
    // Nine runs, so the median is a single middle run.
    for (int run = 0; run < 9; ++run) {
        QElapsedTimer clock;
        clock.start();
        // Only the conversion to a JSON object counts as the snapshot. Serialising and writing are
        // timed separately after restart().
        const QJsonObject content = ProjectStore::toJsonObject(project);
        snapshotMs << clock.nsecsElapsed() / 1e6;
        clock.restart();
        const QByteArray data = ProjectStore::toJson(content, fingerprint);
        // Each run overwrites the same path, so every load reads the file just written.
        ProjectStore::writeAtomically(data, path, nullptr);
        writeMs << clock.nsecsElapsed() / 1e6;
        bytes = data.size();
        clock.restart();
        // A fresh ProjectContext each run, so no run loads on top of an earlier one.
        ProjectContext loaded;
        ProjectStore::load(path, &loaded, nullptr);
        loadMs << clock.nsecsElapsed() / 1e6;
    }
    std::printf("project: %d transcript segments, 30 clips, %lld bytes\n", segments, static_cast<long long>(bytes));
    std::printf("result: save_snapshot_ms = %.2f (window thread)\n", median(snapshotMs));
    std::printf("result: save_write_ms = %.2f (worker: bytes and atomic write)\n", median(writeMs));
    // The total is the sum of the two medians, not the median of per-run sums.
    std::printf("result: save_total_ms = %.2f\n", median(snapshotMs) + median(writeMs));
    std::printf("result: fingerprint_ms = %.2f (worker, once per video)\n", fingerprintMs);
    std::printf("result: load_ms = %.2f\n", median(loadMs));
    return 0;
}
