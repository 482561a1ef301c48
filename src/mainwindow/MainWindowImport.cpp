// Import: a chosen file becomes the project's video, with its cover and thumbnail strip.
#include "MainWindow.h"

#include <QCoreApplication>

#include <QFileInfo>
#include <QImage>
#include <QJsonDocument>
#include <QJsonObject>

#include "app/AppSettings.h"
#include "app/ProjectContext.h"
#include "diagnostics/AppLogger.h"
#include "widgets/MessageBoxRequest.h"
#include "media/OffThread.h"
#include "media/PreflightReport.h"
#include "media/ThumbnailService.h"
#include "media/VideoImporter.h"
#include "widgets/ThumbnailTimelineWidget.h"
#include "widgets/VideoDropArea.h"

namespace {

const QString kCategory = QStringLiteral("MainWindow");

QString compactJson(const QJsonObject &object)
{
    return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
}

} // namespace

int MainWindow::thumbnailIntervalFor(int durationSec)
{
    return durationSec <= 179 ? 5 : durationSec / 30;
}

void MainWindow::importVideo()
{
    if (notifyImportBlockedByExport() || isImportLocked())
        return;
    m_dropArea->onBrowseClicked();
}

void MainWindow::importVideoFile(const QString &path)
{
    // What the drop area does with a dropped file.
    AppSettings::setLastImportDirectory(QFileInfo(path).absolutePath());
    onFileSelected(path);
}

bool MainWindow::notifyImportBlockedByExport()
{
    if (!isExportRunning())
        return false;
    showMessageBox({QMessageBox::Information,
                    tr("提示"),
                    tr("正在导出视频，导出完毕后可以导入视频。"),
                    {{tr("我知道了"), QMessageBox::AcceptRole}},
                    0,
                    true});
    return true;
}

void MainWindow::onFileSelected(const QString &filePath)
{
    if (notifyImportBlockedByExport())
        return;
    if (isImportLocked()) {
        // The drop area and the menu entry are disabled meanwhile; this catches any other caller.
        AppLogger::instance()->log(kCategory,
                                   QStringLiteral("onFileSelected ignored while generating: %1")
                                       .arg(filePath));
        return;
    }
    AppLogger::instance()->log(kCategory, QStringLiteral("onFileSelected: %1").arg(filePath));
    // A project file still being read is not opened over the new import.
    ++m_projectOpenSerial;
    // The open project is written out whole before the new import starts to change it.
    flushProjectSave();
    m_projectSaveSuspended = true;
    updateStatusBar(tr("正在导入: %1").arg(filePath));
    m_importer->importFile(filePath);
}

void MainWindow::onImportFinished(bool success, const QString &message)
{
    AppLogger::instance()->log(kCategory, QStringLiteral("onImportFinished success=%1, msg=%2")
                                              .arg(success ? 1 : 0)
                                              .arg(message));
    if (!success) {
        AppLogger::instance()->event(QStringLiteral("video_import_failed"),
                                     compactJson({{QStringLiteral("message"), message}}));
        showWarning(tr("导入失败"), message);
        updateStatusBar(tr("导入失败: %1").arg(message));
        updateWorkButtonsEnabled();
        return;
    }

    const ProjectContext &project = *m_project;
    AppLogger::instance()->event(QStringLiteral("video_import_success"),
                                 compactJson({{QStringLiteral("duration_sec"), project.durationSec},
                                              {QStringLiteral("size_mb"),
                                               project.fileSize / 1048576}}));
    showVideoFacts();

    m_combinedFlowPending = false;
    updateStatusBar(message);
    refreshTranscriptStatus();
    refreshWorkflowStatus();
    updateWorkButtonsEnabled();
    requestThumbnailStrip();
    offerSavedProjectForImport();
}

void MainWindow::showVideoFacts()
{
    const ProjectContext &project = *m_project;
    m_dropArea->showFileInfo(project.fileName, project.fileSize, project.durationSec,
                             project.width, project.height, project.fps, project.codecName);
    // From the same probe as the import: what will change what the user gets.
    const PreflightReport report(project.source, project.durationSec);
    m_dropArea->setSourceReport(report);
    if (!report.isEmpty()) {
        QStringList facts;
        for (const PreflightReport::Fact fact : report.facts())
            facts << PreflightReport::key(fact);
        AppLogger::instance()->log(kCategory, QStringLiteral("source report: %1").arg(facts.join(QLatin1Char(','))));
    }
    // The cover is cut by ffmpeg off the window's thread (a 1080p source keeps it busy for a few
    // hundred milliseconds); the drop area says it is loading until it comes. Only the answer for
    // the video shown last is put up.
    const quint64 request = ++m_coverRequest;
    const QString path = project.videoPath;
    if (!QFileInfo::exists(path)) {
        m_dropArea->setCoverImage(QImage());
        return;
    }
    runOffThread(
        this, [path] { return ThumbnailService::extractCoverFrame(path, 320, 180); },
        [this, request](const QImage &cover) {
            if (request == m_coverRequest)
                m_dropArea->setCoverImage(cover);
        });
}

void MainWindow::requestThumbnailStrip()
{
    // The previous video's strip must not land on this one: stop it and start afresh.
    m_thumbnailService->cancel();
    m_thumbnailStrip->clear();
    const int duration = m_project->durationSec;
    if (duration <= 0)
        return;
    m_stripIntervalSec = thumbnailIntervalFor(duration);
    m_thumbnailService->generateThumbnails(m_project->videoPath, duration, m_stripIntervalSec, 120,
                                           68);
}

void MainWindow::onThumbnailsFinished(bool success)
{
    if (success) {
        m_thumbnailStrip->setThumbnails(m_thumbnailService->thumbnails(), m_stripIntervalSec);
        // The service's own words, kept in the language the interface switches to.
        const qsizetype count = m_thumbnailService->thumbnails().size();
        if (count > 0)
            showTranslatedStatus([count] {
                return QCoreApplication::translate("ThumbnailService", "缩略图就绪（%1 帧）").arg(count);
            });
    } else
        m_thumbnailStrip->clear();
}
