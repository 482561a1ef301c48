// Saved projects: the open project is saved as it changes, reopened at the next start, opened from
// a file or the recent list, and offered again when its video is imported anew.
#include "MainWindow.h"

#include <QAction>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMenu>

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

QString projectFilter()
{
    return QCoreApplication::translate("MainWindow", "TovalySoft 项目 (*.tovaly)");
}

} // namespace

void MainWindow::setupProjectPersistence()
{
    m_autosaver = new ProjectAutosaver(m_project, this);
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
    const QList<AppSettings::RecentProject> recent = AppSettings::recentProjects();
    if (recent.isEmpty() || !QFileInfo::exists(recent.first().path))
        return;
    loadProjectInto(recent.first().path, true);
}

bool MainWindow::loadProjectInto(const QString &path, bool moveAsideWhenDamaged)
{
    flushProjectSave();
    ProjectStore::Fingerprint savedFingerprint;
    QString error;
    if (!ProjectStore::load(path, m_project, &error, &savedFingerprint)) {
        AppLogger::instance()->warn(kCategory, QStringLiteral("project not opened: %1: %2").arg(path, error));
        QString text = error;
        if (moveAsideWhenDamaged && QFileInfo::exists(path)) {
            const QString aside = path + QStringLiteral(".damaged");
            QFile::remove(aside);
            if (QFile::rename(path, aside))
                text = tr("上次的项目文件已损坏，已移到 %1。程序以空项目启动。\n\n%2").arg(aside, error);
            AppSettings::removeRecentProject(path);
            rebuildRecentProjectsMenu();
        }
        showMessageBox({QMessageBox::Warning, tr("无法打开项目"), text, {}, 0, false, QString(), QString(),
                        Qt::PlainText});
        return false;
    }
    AppLogger::instance()->log(kCategory, QStringLiteral("project opened: %1 (%2 clips)")
                                              .arg(path)
                                              .arg(m_project->clips.size()));
    m_autosaver->cancelPending();
    m_autosaver->setExplicitPath(path);
    m_autosaver->setKnownFingerprint(m_project->videoPath, savedFingerprint);
    m_projectSaveSuspended = false;
    AppSettings::addRecentProject(path, m_project->fileName);
    rebuildRecentProjectsMenu();
    showOpenedProject();
    updateStatusBar(tr("已打开项目: %1").arg(m_project->fileName));
    const bool missing = !QFileInfo::exists(m_project->videoPath);
    // A project saved without a fingerprint has nothing to compare against.
    const bool changed = !missing && !savedFingerprint.isNull()
                         && !ProjectStore::fingerprintOf(m_project->videoPath).sameContent(savedFingerprint);
    if (missing || changed)
        askToLocateProjectVideo(missing);
    return true;
}

void MainWindow::showOpenedProject()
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
    if (QFileInfo::exists(m_project->videoPath)) {
        requestThumbnailStrip();
    } else {
        m_thumbnailService->cancel();
        m_thumbnailStrip->clear();
    }
}

void MainWindow::askToLocateProjectVideo(bool missing)
{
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
    if (answer != 0)
        return;
    const QString located = m_chooseOpenFile(tr("找到视频文件"), QFileInfo(videoPath).absolutePath(),
                                             tr("视频文件 (*.mp4 *.mov *.mkv *.avi *.webm)"));
    if (located.isEmpty())
        return;
    const QFileInfo info(located);
    m_project->videoPath = info.absoluteFilePath();
    m_project->fileName = info.fileName();
    m_project->fileSize = info.size();
    m_autosaver->setKnownFingerprint(m_project->videoPath, ProjectStore::fingerprintOf(m_project->videoPath));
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
    const QString path = ProjectStore::autosavePath(fingerprint);
    ProjectContext saved;
    if (!QFileInfo::exists(path) || !ProjectStore::load(path, &saved, nullptr)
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
