/*
 * Checks that a batch export lists its unchecked output files and its temporary folder in the
 * current run's journal under a temporary state folder. The journal is dropped entry by entry as
 * each clip is verified or the batch is cancelled. The first test keeps a fake ffmpeg hanging so
 * the export stays running, then copies the live journal as if from a killed run and checks that
 * removeLeftoversOfEndedRuns deletes only what it lists. The second test runs real ffmpeg and
 * snapshots the journal at each clip's success signal.
 */
#include <memory>

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include "MediaProbe.h"
#include "TestSupport.h"
#include "ToolDirectory.h"
#include "app/AppSettings.h"
#include "app/ProjectContext.h"
#include "app/RunLeftovers.h"
#include "media/VideoExportService.h"

using tovaly::test::fakeProgram;
using tovaly::test::fixturePath;
using CropMode = VideoExportService::CropMode;

// An export lists its unchecked outputs and its temporary folder in the run's journal while it
// runs: had the program been killed there, the next start would remove exactly those.
class TestExportLeftovers : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_state;
    QString m_runs;

    // Returns an empty object when the runs folder holds no match or more than one, or the file
    // cannot be opened, so listed() then yields an empty list.
    QJsonObject ownJournal() const
    {
        const QStringList names = QDir(m_runs).entryList({QStringLiteral("run-*.json")}, QDir::Files);
        if (names.size() != 1)
            return {};
        QFile file(QDir(m_runs).filePath(names.first()));
        return file.open(QIODevice::ReadOnly) ? QJsonDocument::fromJson(file.readAll()).object() : QJsonObject();
    }

    // A missing key gives an empty list, because the value's toArray() is empty.
    static QStringList listed(const QJsonObject &journal, const QString &key)
    {
        QStringList out;
        for (const QJsonValue &value : journal.value(key).toArray())
            out << value.toString();
        return out;
    }

    // Two overlapping clips (0–1.5 s and 1–2.5 s) share a title, so their output names differ only
    // in the numbered prefix and any suffix.
    static std::unique_ptr<ProjectContext> makeProject()
    {
        auto project = std::make_unique<ProjectContext>();
        project->videoPath = fixturePath(QStringLiteral("sample_16x9.mp4"));
        project->fileName = QStringLiteral("sample_16x9.mp4");
        project->width = 320;
        project->height = 180;
        project->durationSec = 6;
        project->fps = 30;
        for (int i = 0; i < 2; ++i) {
            ClipInfo clip;
            clip.startTime = clip.aiStartTime = i;
            clip.endTime = clip.aiEndTime = i + 1.5;
            clip.title = QStringLiteral("片段");
            project->clips << clip;
        }
        return project;
    }

private slots:
    void initTestCase()
    {
        tovaly::test::isolateHome();
        m_runs = QDir(m_state.path()).filePath(QStringLiteral("runs"));
        // begin opens this run's journal in the fresh state folder, where there is no earlier run
        // to report.
        QVERIFY(RunLeftovers::begin(m_runs).isEmpty());
    }

    void killedExportLeavesOnlyWhatTheNextStartRemoves()
    {
        QTemporaryDir out;
        // The user's file already takes the first clip's plain name, so the export is expected to
        // write "01_片段_16x9_2.mp4" instead and leave this one alone.
        const QString mine = tovaly::test::writeFile(QDir(out.path()).filePath(QStringLiteral("01_片段_16x9.mp4")), "mine");
        tovaly::test::ToolDirectory tools;
        // The hanging program keeps the export running, so the journal can be read while work is
        // in progress.
        tools.link(QStringLiteral("ffmpeg"), fakeProgram(QStringLiteral("fake-hang")));
        tools.useForFfmpeg();
        auto project = makeProject();
        VideoExportService service;
        QSignalSpy batch(&service, &VideoExportService::batchFinished);
        service.startBatchExport(project.get(), {0, 1}, out.path(), QStringLiteral("16:9"), QString(), false,
                                 CropMode::PreciseEncode, false, false);
        QVERIFY(service.isRunning());
        const QJsonObject journal = ownJournal();
        const QStringList files = listed(journal, QStringLiteral("files"));
        const QStringList folders = listed(journal, QStringLiteral("folders"));
        const QString first = QDir(out.path()).filePath(QStringLiteral("01_片段_16x9_2.mp4"));
        QCOMPARE(files, (QStringList{first, QDir(out.path()).filePath(QStringLiteral("02_片段_16x9.mp4"))}));
        QCOMPARE(folders.size(), 1);
        QVERIFY(QFileInfo(folders.first()).isDir());

        // Half a clip on the disk, and the program killed here: what its journal says is removed
        // at the next start, and the user's own file of the same base name stays.
        tovaly::test::writeFile(first, "half a clip");
        // The copy, with this run's entries, plays the journal that a killed run leaves behind.
        QVERIFY(QFile::copy(QDir(m_runs).filePath(QDir(m_runs).entryList({QStringLiteral("run-*.json")}).first()),
                            QDir(m_runs).filePath(QStringLiteral("run-killed.json"))));
        // Compared as a set because removal order is not fixed; the second clip's listed file was
        // never written, so only the half clip and the temporary folder are expected.
        const QStringList removed = RunLeftovers::removeLeftoversOfEndedRuns(m_runs);
        QCOMPARE(QSet<QString>(removed.begin(), removed.end()), (QSet<QString>{first, folders.first()}));
        QVERIFY(QFileInfo::exists(mine));

        // Cancelling must take this run's own entries out of the journal, not just stop the
        // process.
        service.cancelExport();
        QTRY_COMPARE(batch.count(), 1);
        const QJsonObject after = ownJournal();
        QVERIFY(listed(after, QStringLiteral("files")).isEmpty());
        QVERIFY(listed(after, QStringLiteral("folders")).isEmpty());
    }

    // A clip that passed its check leaves the journal at once: a kill after that never takes it.
    void checkedClipLeavesTheJournal()
    {
        AppSettings::setFfmpegExecutable(tovaly::test::realFfmpeg());
        QTemporaryDir out;
        auto project = makeProject();
        VideoExportService service;
        QSignalSpy batch(&service, &VideoExportService::batchFinished);
        QList<QStringList> listedWhenDone;
        // Each snapshot is taken at the moment a clip reports success, to show that the clip is
        // already off the list by then.
        connect(&service, &VideoExportService::clipExportFinished, this, [&](int, bool ok, const QString &) {
            if (ok)
                listedWhenDone << listed(ownJournal(), QStringLiteral("files"));
        });
        service.startBatchExport(project.get(), {0, 1}, out.path(), QStringLiteral("16:9"), QString(), false,
                                 CropMode::PreciseEncode, false, false);
        // Two real encodes may take long, hence the 90 s wait; the first signal argument, 2,
        // counts both clips as exported.
        QTRY_COMPARE_WITH_TIMEOUT(batch.count(), 1, 90000);
        QCOMPARE(batch.at(0).at(0).toInt(), 2);
        const QString second = QDir(out.path()).filePath(QStringLiteral("02_片段_16x9.mp4"));
        // Reported done and off the list at once: the second is still listed after the first.
        QCOMPARE(listedWhenDone, (QList<QStringList>{{second}, {}}));
        QVERIFY(QFileInfo::exists(second));
        QVERIFY(listed(ownJournal(), QStringLiteral("files")).isEmpty());
        QVERIFY(listed(ownJournal(), QStringLiteral("folders")).isEmpty());
        // A later start finds nothing to remove for a batch that finished normally.
        QVERIFY(RunLeftovers::removeLeftoversOfEndedRuns(m_runs).isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestExportLeftovers)
#include "tst_exportleftovers.moc"
