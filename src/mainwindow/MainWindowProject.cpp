// Saved projects: the open project is saved as it changes, reopened at the next start, opened from
// a file or the recent list, and offered again when its video is imported anew.
#include "MainWindow.h"

#include <optional>
#include <thread>
#include <type_traits>

#include <QAction>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFuture>
#include <QHash>
#include <QMenu>
#include <QPromise>
#include <QSemaphore>

#include "widgets/ClipListPanel.h"
#include "app/AppSettings.h"
#include "app/ProjectAutosaver.h"
#include "app/ProjectContext.h"
#include "app/ProjectStore.h"
#include "diagnostics/AppLogger.h"
#include "widgets/MessageBoxRequest.h"
#include "media/ThumbnailService.h"
#include "widgets/ThumbnailTimelineWidget.h"
#include "widgets/ExportSettingsPanel.h"

namespace {

const QString kCategory = QStringLiteral("Project");

// How long opening a project waits for the disk before it lets the window go on.
constexpr int kProjectCheckWaitMs = 1000;

QString projectFilter()
{
    return QCoreApplication::translate("MainWindow", "TovalySoft 项目 (*.tovaly)");
}

// Runs work on a thread of its own and waits a moment for it. A result that comes within the wait
// (a local file, nearly always) is returned, so the caller goes on in one step; otherwise nothing
// is returned and done gets the result on the context's thread once the work ends (not at all
// when the context is gone by then). A thread of its own, not the shared pool: a read that never
// returns (a stalled network mount) must not hold a pool thread that the end of the program
// waits for.
template <typename Work, typename Done>
std::optional<std::invoke_result_t<Work>> runWaitingBriefly(QObject *context, int waitMs, Work work,
                                                            Done done)
{
    using Result = std::invoke_result_t<Work>;
    auto promise = std::make_shared<QPromise<Result>>();
    auto ended = std::make_shared<QSemaphore>(0);
    QFuture<Result> future = promise->future();
    promise->start();
    std::thread([promise, ended, work = std::move(work)]() mutable {
        promise->addResult(work());
        promise->finish();
        ended->release();
    }).detach();
    if (ended->tryAcquire(1, waitMs))
        return future.result();
    future.then(context, [done = std::move(done)](Result result) mutable { done(std::move(result)); });
    return std::nullopt;
}

// Whether the recent list changed.
bool renameKeyNamedProjects()
{
    // Projects from before they were named after their videos get their names; the recent list
    // follows them in its order.
    const QList<QPair<QString, QString>> renamed = ProjectStore::renameKeyNamedProjects();
    if (renamed.isEmpty())
        return false;
    QHash<QString, QString> moves;
    for (const auto &[from, to] : renamed) {
        moves.insert(from, to);
        AppLogger::instance()->log(kCategory, QStringLiteral("project renamed after its video: %1 -> %2").arg(from, to));
    }
    const QList<AppSettings::RecentProject> recent = AppSettings::recentProjects();
    bool listed = false;
    for (const AppSettings::RecentProject &entry : recent)
        listed = listed || moves.contains(entry.path);
    if (!listed)
        return false;
    AppSettings::clearRecentProjects();
    for (auto it = recent.crbegin(); it != recent.crend(); ++it)
        AppSettings::addRecentProject(moves.value(it->path, it->path), it->videoName);
    return true;
}

} // namespace

// What opening a project finds on the disk, worked out away from the window's thread: the file
// read and checked, and what is at its video path. Nothing opens the video unless it is a
// regular file.
struct ProjectOpening
{
    ProjectStore::Loaded loaded;
    bool projectMissing = false;
    ProjectStore::VideoFile video = ProjectStore::VideoFile::Missing;
    ProjectStore::Fingerprint current; // the video's fingerprint now, when the file has one to compare

    static ProjectOpening inspect(const QString &path)
    {
        ProjectOpening opening;
        opening.loaded = ProjectStore::read(path);
        if (!opening.loaded.ok()) {
            opening.projectMissing = !QFileInfo::exists(path);
            return opening;
        }
        const QString videoPath = opening.loaded.data.videoPath;
        opening.video = ProjectStore::videoFileState(videoPath);
        if (opening.video == ProjectStore::VideoFile::NotRegular) {
            opening.loaded.failure = ProjectStore::LoadFailure::Refused;
            opening.loaded.error =
                QCoreApplication::translate("MainWindow", "项目的视频不是普通文件，项目未打开：\n%1").arg(videoPath);
        } else if (opening.video == ProjectStore::VideoFile::Regular
                   && !opening.loaded.savedFingerprint.isNull()) {
            opening.current = ProjectStore::fingerprintOf(videoPath);
        }
        return opening;
    }
};

void MainWindow::setupProjectPersistence()
{
    m_autosaver = new ProjectAutosaver(m_project, this);
    // A video's strip is kept beside the projects, so reopening it does not decode it again.
    m_thumbnailService->setCacheDirectory(ProjectStore::stripCacheDirectory());
    syncExportChoicesFromPanel();

    connect(m_project, &ProjectContext::transcriptUpdated, this, &MainWindow::scheduleProjectSave);
    connect(m_project, &ProjectContext::clipsUpdated, this, &MainWindow::scheduleProjectSave);
    connect(m_project, &ProjectContext::stageChanged, this, &MainWindow::scheduleProjectSave);
    connect(m_clipList, &ClipListPanel::exportSelectionChanged, this, [this] {
        // The list also reports while it is emptied and refilled: only a list of every clip is
        // the truth (its selection covers the cards still being made).
        const int count = int(m_project->clips.size());
        if (m_clipList->clipCount() != count)
            return;
        QList<bool> ticked(count, false);
        for (const int index : m_clipList->selectedIndices())
            ticked[index] = true;
        for (int i = 0; i < count; ++i)
            m_project->clips[i].selected = ticked.at(i);
        scheduleProjectSave();
    });
    connect(m_exportPanel, &ExportSettingsPanel::settingsChanged, this, [this] {
        syncExportChoicesFromPanel();
        scheduleProjectSave();
    });
    connect(m_autosaver, &ProjectAutosaver::saved, this, [this](const QString &path) {
        const QList<AppSettings::RecentProject> recent = AppSettings::recentProjects();
        if (recent.isEmpty() || recent.first().path != path) {
            AppSettings::addRecentProject(path, m_project->fileName);
            rebuildRecentProjectsMenu();
        }
    });
    connect(m_autosaver, &ProjectAutosaver::saveFailed, this, [](const QString &message) {
        AppLogger::instance()->warn(kCategory, QStringLiteral("project not saved: %1").arg(message));
    });
    connect(m_openProjectAction, &QAction::triggered, this, &MainWindow::openProjectDialog);
}

void MainWindow::scheduleProjectSave()
{
    if (m_autosaver && m_projectAutosaveEnabled && !m_projectSaveSuspended
        && !m_project->videoPath.isEmpty())
        m_autosaver->schedule();
}

void MainWindow::flushProjectSave()
{
    if (m_autosaver)
        m_autosaver->flush();
}

void MainWindow::syncExportChoicesFromPanel()
{
    ExportChoices &choices = m_project->exportChoices;
    choices.aspectRatio = m_exportPanel->selectedAspectRatio();
    choices.subtitleStyle = m_exportPanel->selectedSubtitleStyle();
    choices.blurFill = m_exportPanel->blurBackgroundEnabled();
    choices.subtitles = m_exportPanel->subtitlesEnabled();
    choices.watermark = m_exportPanel->watermarkEnabled();
    choices.loudness = m_exportPanel->loudnessEnabled();
}

void MainWindow::rebuildRecentProjectsMenu()
{
    if (!m_recentProjectsMenu)
        return;
    m_recentProjectsMenu->clear();
    const QList<AppSettings::RecentProject> recent = AppSettings::recentProjects();
    for (const AppSettings::RecentProject &entry : recent) {
        const QString name = entry.videoName.isEmpty() ? QFileInfo(entry.path).fileName() : entry.videoName;
        QAction *action = m_recentProjectsMenu->addAction(name);
        action->setToolTip(entry.path);
        action->setStatusTip(entry.path);
        action->setData(entry.path);
        connect(action, &QAction::triggered, this, [this, path = entry.path] { openProjectFile(path); });
    }
    if (recent.isEmpty())
        m_recentProjectsMenu->addAction(tr("（无）"))->setEnabled(false);
    m_recentProjectsMenu->addSeparator();
    QAction *clear = m_recentProjectsMenu->addAction(tr("清除列表"));
    clear->setEnabled(!recent.isEmpty());
    connect(clear, &QAction::triggered, this, [this] {
        AppSettings::clearRecentProjects();
        rebuildRecentProjectsMenu();
    });
}

void MainWindow::openProjectDialog()
{
    const QString chosen = m_chooseOpenFile(tr("打开项目"), ProjectStore::projectsDirectory(), projectFilter());
    if (!chosen.isEmpty())
        openProjectFile(chosen);
}

bool MainWindow::openProjectFile(const QString &path)
{
    if (notifyImportBlockedByExport() || isImportLocked())
        return false;
    return loadProjectInto(path, false);
}

void MainWindow::reopenLastProject()
{
    if (renameKeyNamedProjects())
        rebuildRecentProjectsMenu();
    const QList<AppSettings::RecentProject> recent = AppSettings::recentProjects();
    if (recent.isEmpty())
        return;
    loadProjectInto(recent.first().path, true);
}

bool MainWindow::loadProjectInto(const QString &requested, bool atStart)
{
    flushProjectSave();
    // A recent entry that names a project renamed after its video since.
    const QString path = ProjectStore::resolveRenamed(requested);
    if (path != requested) {
        AppSettings::removeRecentProject(requested);
        rebuildRecentProjectsMenu();
    }
    const quint64 serial = ++m_projectOpenSerial;
    const std::optional<ProjectOpening> opening = runWaitingBriefly(
        this, kProjectCheckWaitMs, [path] { return ProjectOpening::inspect(path); },
        [this, path, atStart, serial](const ProjectOpening &late) {
            finishProjectOpen(path, atStart, serial, late);
        });
    if (!opening) {
        AppLogger::instance()->warn(kCategory, QStringLiteral("project still being read: %1").arg(path));
        updateStatusBar(tr("正在打开项目: %1").arg(path));
        return true;
    }
    return finishProjectOpen(path, atStart, serial, *opening);
}

bool MainWindow::finishProjectOpen(const QString &path, bool atStart, quint64 serial,
                                   const ProjectOpening &opening)
{
    // Another open, an import or the window's close came in while this file was being read.
    if (serial != m_projectOpenSerial) {
        AppLogger::instance()->log(kCategory, QStringLiteral("project open superseded: %1").arg(path));
        return false;
    }
    if (!opening.loaded.ok()) {
        reportProjectNotOpened(path, atStart, opening);
        return false;
    }
    if (isExportRunning() || isImportLocked()) {
        AppLogger::instance()->warn(kCategory, QStringLiteral("project not opened, window busy: %1").arg(path));
        return false;
    }
    const ProjectStore::Fingerprint &savedFingerprint = opening.loaded.savedFingerprint;
    m_project->assign(opening.loaded.data);
    AppLogger::instance()->log(kCategory, QStringLiteral("project opened: %1 (%2 clips)")
                                              .arg(path)
                                              .arg(m_project->clips.size()));
    m_autosaver->cancelPending();
    m_autosaver->setExplicitPath(path);
    m_autosaver->setKnownFingerprint(m_project->videoPath, savedFingerprint);
    m_projectSaveSuspended = false;
    const bool missing = opening.video == ProjectStore::VideoFile::Missing;
    showOpenedProject(!missing);
    // Only a project that has opened joins the list the next start reopens from.
    AppSettings::addRecentProject(path, m_project->fileName);
    rebuildRecentProjectsMenu();
    updateStatusBar(tr("已打开项目: %1").arg(m_project->fileName));
    // A project saved without a fingerprint has nothing to compare against.
    const bool changed = !missing && !savedFingerprint.isNull() && !opening.current.sameContent(savedFingerprint);
    if (missing || changed)
        askToLocateProjectVideo(opening);
    return true;
}

void MainWindow::reportProjectNotOpened(const QString &path, bool atStart, const ProjectOpening &opening)
{
    const ProjectStore::Loaded &loaded = opening.loaded;
    AppLogger::instance()->warn(kCategory, QStringLiteral("project not opened: %1: %2").arg(path, loaded.error));
    // The last project has gone since the last run: start empty without a word.
    if (atStart && opening.projectMissing)
        return;
    QString text = loaded.error;
    if (atStart) {
        switch (loaded.failure) {
        case ProjectStore::LoadFailure::Damaged: {
            // Only a file that does not parse is set aside, so that the next start does not trip
            // over it again.
            const QString aside = path + QStringLiteral(".damaged");
            QFile::remove(aside);
            if (QFile::rename(path, aside))
                text = tr("上次的项目文件已损坏，已移到 %1。程序以空项目启动。\n\n%2").arg(aside, loaded.error);
            AppSettings::removeRecentProject(path);
            break;
        }
        case ProjectStore::LoadFailure::NewerFormat:
            // Stays in place and in the list: the updated program opens it.
            text = tr("上次的项目由较新版本的 TovalySoft 保存，这个版本无法打开。程序以空项目启动，项目文件保留在原处：%1\n\n%2")
                       .arg(path, loaded.error);
            break;
        default:
            // Left where it is, but not offered again at every start.
            text = tr("上次的项目未能打开，程序以空项目启动。项目文件保留在原处：%1\n\n%2").arg(path, loaded.error);
            AppSettings::removeRecentProject(path);
            break;
        }
        rebuildRecentProjectsMenu();
    }
    showMessageBox({QMessageBox::Warning, tr("无法打开项目"), text, {}, 0, false, QString(), QString(),
                    Qt::PlainText});
}

void MainWindow::showOpenedProject(bool videoPresent)
{
    const ExportChoices choices = m_project->exportChoices;
    m_exportPanel->setChoices(choices.aspectRatio, choices.subtitleStyle, choices.blurFill,
                              choices.subtitles, choices.watermark);
    m_exportPanel->setLoudnessChoice(choices.loudness);
    m_combinedFlowPending = false;
    showVideoFacts();
    m_project->setStage(m_project->clips.isEmpty() ? ProjectContext::Stage::Idle
                                                   : ProjectContext::Stage::Ready);
    emit m_project->videoInfoReady();
    emit m_project->transcriptUpdated();
    emit m_project->clipsUpdated();
    refreshTranscriptStatus();
    refreshWorkflowStatus();
    updateWorkButtonsEnabled();
    if (videoPresent) {
        requestThumbnailStrip();
    } else {
        m_thumbnailService->cancel();
        m_thumbnailStrip->clear();
    }
}

void MainWindow::askToLocateProjectVideo(const ProjectOpening &opening)
{
    const bool missing = opening.video == ProjectStore::VideoFile::Missing;
    const QString videoPath = m_project->videoPath;
    AppLogger::instance()->warn(kCategory, QStringLiteral("project video %1: %2")
                                                  .arg(missing ? QStringLiteral("missing")
                                                               : QStringLiteral("changed"),
                                                       videoPath));
    const QString title = missing ? tr("找不到视频") : tr("视频已更改");
    const QString text =
        missing ? tr("项目的视频已不在原处：\n%1\n\n转写稿和片段仍可查看；要预览和导出，请找到这个文件。")
                      .arg(videoPath)
                : tr("项目的视频在保存项目之后被更改了：\n%1\n\n片段的时间可能不再对应画面。可以找到原来的文件，或继续使用这个文件。")
                      .arg(videoPath);
    const int answer = showMessageBox({QMessageBox::Warning,
                                       title,
                                       text,
                                       {{tr("找到文件…"), QMessageBox::AcceptRole},
                                        {missing ? tr("稍后") : tr("继续使用"), QMessageBox::RejectRole}},
                                       0,
                                       false,
                                       QString(),
                                       QString(),
                                       Qt::PlainText});
    if (answer == 1 && !missing) {
        // The file as it is now is the project's video: its fingerprint replaces the saved one,
        // or the warning would come back at every open.
        m_autosaver->setKnownFingerprint(videoPath, opening.current);
        AppLogger::instance()->log(kCategory, QStringLiteral("project video kept as changed: %1").arg(videoPath));
        scheduleProjectSave();
        return;
    }
    if (answer != 0)
        return;
    const QString located = m_chooseOpenFile(tr("找到视频文件"), QFileInfo(videoPath).absolutePath(),
                                             tr("视频文件 (*.mp4 *.mov *.mkv *.avi *.webm)"));
    if (located.isEmpty())
        return;
    if (ProjectStore::videoFileState(located) != ProjectStore::VideoFile::Regular) {
        showWarning(tr("找不到视频"), tr("所选的不是视频文件：\n%1").arg(located));
        return;
    }
    const QFileInfo info(located);
    m_project->videoPath = info.absoluteFilePath();
    m_project->fileName = info.fileName();
    m_project->fileSize = info.size();
    // Worked out by the next save, away from the window's thread.
    m_autosaver->setKnownFingerprint(m_project->videoPath, ProjectStore::Fingerprint());
    AppLogger::instance()->log(kCategory, QStringLiteral("project video located: %1").arg(located));
    showVideoFacts();
    requestThumbnailStrip();
    if (m_currentClipIndex >= 0)
        onClipSelected(m_currentClipIndex);
    updateWorkButtonsEnabled();
    m_autosaver->schedule();
}

bool MainWindow::offerSavedProjectForImport()
{
    // The project saved for this very content, if any, and worth continuing.
    const ProjectStore::Fingerprint fingerprint = ProjectStore::fingerprintOf(m_project->videoPath);
    m_autosaver->cancelPending();
    m_autosaver->setExplicitPath(QString());
    m_autosaver->setKnownFingerprint(m_project->videoPath, fingerprint);
    m_projectSaveSuspended = false;
    if (!m_projectAutosaveEnabled || fingerprint.isNull())
        return false;
    const QString path = ProjectStore::findAutosaved(fingerprint);
    ProjectContext saved;
    if (path.isEmpty() || !ProjectStore::load(path, &saved, nullptr)
        || (saved.clips.isEmpty() && saved.transcript.isEmpty()))
        return false;

    const int answer = showMessageBox(
        {QMessageBox::Question,
         tr("继续上次的项目？"),
         tr("这个视频已有保存的项目（%1 个片段）。继续将保留它的转写稿、片段和裁剪，不会重新转写或分析；重新开始将丢弃它们。")
             .arg(saved.clips.size()),
         {{tr("继续"), QMessageBox::AcceptRole}, {tr("重新开始"), QMessageBox::RejectRole}},
         0,
         false});
    if (answer != 0) {
        AppLogger::instance()->log(kCategory, QStringLiteral("saved project not continued: %1").arg(path));
        scheduleProjectSave();
        return false;
    }
    AppLogger::instance()->log(kCategory, QStringLiteral("saved project continued: %1").arg(path));
    // The fresh probe stays; the work done on this content comes back.
    m_project->clips = saved.clips;
    m_project->exportChoices = saved.exportChoices;
    const ExportChoices choices = saved.exportChoices;
    m_exportPanel->setChoices(choices.aspectRatio, choices.subtitleStyle, choices.blurFill,
                              choices.subtitles, choices.watermark);
    m_exportPanel->setLoudnessChoice(choices.loudness);
    m_project->setTranscript(saved.transcript);
    if (!m_project->clips.isEmpty())
        m_project->setStage(ProjectContext::Stage::Ready);
    emit m_project->clipsUpdated();
    refreshWorkflowStatus();
    updateWorkButtonsEnabled();
    AppSettings::addRecentProject(path, m_project->fileName);
    rebuildRecentProjectsMenu();
    return true;
}
