/*
 * Runs the batch command: each input video goes through import, transcription, AI analysis and
 * clip export on its own VideoRoad, at most the command's job count at once, and each outcome
 * lands in a JSON report in the output directory. A rerun reads that report back, keeps each
 * input's folder and skips inputs whose entry still matches the file. With a list file the run is
 * one unit instead: it takes a single entry, locks its folder and writes a result file there in
 * place of the report.
 */
#include "BatchRunner.h"

#include <algorithm>


#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcessEnvironment>
#include <QSysInfo>

#include "app/ProjectContext.h"
#include "app/ProjectStore.h"
#include "cli/BatchUnit.h"
#include "cli/CliJson.h"
#include "cli/CliSession.h"
#include "cli/ProgressPrinter.h"
#include "cli/TaskLiveness.h"
#include "cli/VideoRoad.h"
#include "media/OutputGuard.h"
#include "media/VideoExportService.h"

namespace {

// The batch-wide report inside the output directory; a unit run writes BatchUnit::kResultName in
// its own folder instead.
const QString kReportName = QStringLiteral("report.json");

// Only Done and Interrupted have their own status word; every other exit code is written as
// failed.
QString statusName(CliExitCode code)
{
    switch (code) {
    case CliExitCode::Done:
        return QStringLiteral("done");
    case CliExitCode::Interrupted:
        return QStringLiteral("interrupted");
    default:
        return QStringLiteral("failed");
    }
}

// Copies the whole process environment into a plain hash, the form BatchUnit takes to resolve the
// unit index and engine ids.
QHash<QString, QString> environmentHash()
{
    QHash<QString, QString> hash;
    const QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    const QStringList keys = environment.keys();
    for (const QString &key : keys)
        hash.insert(key, environment.value(key));
    return hash;
}

} // namespace

BatchRunner::BatchRunner(const CliContext &context, QObject *parent)
    : CliRunner(context, parent)
{
}

// An input is still done only when its entry says done for the same absolute path, the file has
// the recorded size and UTC modification time to the millisecond, and every listed clip file still
// exists. A missing size reads as -1, which no file has, and an empty entry has no status, so it
// fails at once. Example: a file saved again after the run has a new modification time and runs
// again.
bool BatchRunner::entryStillDone(const QJsonObject &entry, const QString &inputPath)
{
    const QFileInfo input(inputPath);
    if (entry.value(QStringLiteral("status")).toString() != QLatin1String("done")
        || entry.value(QStringLiteral("input")).toString() != input.absoluteFilePath()
        || qint64(entry.value(QStringLiteral("size")).toDouble(-1)) != input.size()
        || entry.value(QStringLiteral("modified")).toString()
               != input.lastModified().toUTC().toString(Qt::ISODateWithMs))
        return false;
    const QJsonArray files = entry.value(QStringLiteral("files")).toArray();
    for (const QJsonValue &file : files) {
        if (!QFileInfo::exists(file.toObject().value(QStringLiteral("path")).toString()))
            return false;
    }
    return true;
}

// The sanitized base name, or video when that is empty or a dot name, gets -2, -3 and so on until
// no name in taken matches case-insensitively. Example: talk.mp4 with Talk and talk-2 taken gives
// talk-3.
QString BatchRunner::outputFolderName(const QString &inputPath, const QStringList &taken)
{
    QString base = VideoExportService::sanitizeFilename(QFileInfo(inputPath).completeBaseName());
    if (base.isEmpty() || base == QLatin1String(".") || base == QLatin1String(".."))
        base = QStringLiteral("video");
    QString name = base;
    for (int n = 2; taken.contains(name, Qt::CaseInsensitive); ++n)
        name = QStringLiteral("%1-%2").arg(base).arg(n);
    return name;
}

// The report's folder is kept only when it is one sanitized name that no earlier input of this run
// took; otherwise a fresh name avoids both the report's folders and this run's.
QString BatchRunner::folderFor(const QString &inputPath, const QString &previousFolder, const QStringList &taken,
                               const QStringList &thisRun)
{
    // A report is a file anyone could have edited: its folder has to stay a name inside DIR.
    const bool plain = !previousFolder.isEmpty() && previousFolder != QLatin1String(".")
                       && previousFolder != QLatin1String("..") && !previousFolder.contains(QLatin1Char('/'))
                       && !previousFolder.contains(QLatin1Char('\\'))
                       && VideoExportService::sanitizeFilename(previousFolder) == previousFolder;
    if (plain && !thisRun.contains(previousFolder, Qt::CaseInsensitive))
        return previousFolder;
    return outputFolderName(inputPath, taken + thisRun);
}

// Keeps the first of each group of names that OutputGuard::sameFile matches, in the given order,
// and pairs every later one with the kept name it matched.
QStringList BatchRunner::distinctInputs(const QStringList &files, QList<QPair<QString, QString>> *duplicates)
{
    QStringList kept;
    for (const QString &file : files) {
        const auto first = std::find_if(kept.cbegin(), kept.cend(),
                                        [&file](const QString &earlier) { return OutputGuard::sameFile(file, earlier); });
        if (first == kept.cend())
            kept << file;
        else if (duplicates)
            duplicates->append({file, *first});
    }
    return kept;
}

void BatchRunner::start()
{
    const CliCommand &command = m_context.command;
    m_outDir = QFileInfo(command.outDir).absoluteFilePath();
    m_startedAt = QDateTime::currentDateTimeUtc();
    if (!QDir().mkpath(m_outDir) || !VideoExportService::outputDirectoryWritable(m_outDir)) {
        finish(CliExitCode::Output, tr("输出目录不可写：%1").arg(m_outDir));
        return;
    }
    // A list file switches to unit mode: prepareUnit either queues its single entry or has already
    // ended the run, and only a queued entry needs the session.
    if (!command.listPath.isEmpty()) {
        if (prepareUnit())
            requireSession([this] { startNextJobs(); });
        return;
    }
    QJsonObject previous;
    QString ignored;
    // A missing report leaves previous empty, so every input is new; a read error is not reported.
    if (QFileInfo::exists(QDir(m_outDir).filePath(kReportName)))
        CliJson::readObject(QDir(m_outDir).filePath(kReportName), &previous, &ignored);
    m_previous = previous;
    QHash<QString, QJsonObject> previousByInput;
    // Every folder the report names is reserved, so a new input never lands in the folder of an
    // input not named this time.
    QStringList taken;
    const QJsonArray previousInputs = previous.value(QStringLiteral("inputs")).toArray();
    for (const QJsonValue &value : previousInputs) {
        const QJsonObject entry = value.toObject();
        previousByInput.insert(entry.value(QStringLiteral("input")).toString(), entry);
        taken << entry.value(QStringLiteral("folder")).toString();
    }

    // One file named twice would be two jobs writing the same clips at once.
    QList<QPair<QString, QString>> duplicates;
    const QStringList inputs = distinctInputs(command.files, &duplicates);
    for (const QPair<QString, QString> &duplicate : std::as_const(duplicates))
        m_context.printer->line(tr("跳过重复的输入：%1（与 %2 是同一个文件）").arg(duplicate.first, duplicate.second));
    QStringList thisRun;
    for (const QString &file : inputs) {
        const QString input = QFileInfo(file).absoluteFilePath();
        Job job;
        job.input = input;
        job.label = QFileInfo(input).fileName();
        // Looked up by absolute path, the form entries store, so an input given by a relative path
        // still finds its entry.
        const QJsonObject before = previousByInput.value(input);
        job.folder = folderFor(input, before.value(QStringLiteral("folder")).toString(), taken, thisRun);
        // The folder is taken before the skip check, so a skipped input still holds its name
        // against later inputs.
        thisRun << job.folder;
        const int index = int(m_jobs.size());
        m_jobs.append(job);
        // A skipped input keeps its old entry, marked skipped, and counts as done without entering
        // m_pending.
        if (entryStillDone(before, input)) {
            QJsonObject entry = before;
            entry.insert(QStringLiteral("skipped"), true);
            m_entries.append(entry);
            m_results.append(CliExitCode::Done);
            m_context.printer->line(tr("跳过（已完成）：%1").arg(job.label));
            continue;
        }
        m_entries.append(QJsonObject{{QStringLiteral("input"), input},
                                     {QStringLiteral("folder"), job.folder},
                                     {QStringLiteral("status"), QStringLiteral("pending")}});
        m_results.append(CliExitCode::Done);
        m_pending.append(index);
    }
    // Nothing to run: the report is still rewritten with this run's order and skip marks, and the
    // run ends without a session.
    if (m_pending.isEmpty()) {
        writeReport();
        finishWhenIdle();
        return;
    }
    requireSession([this] { startNextJobs(); });
}

// Starts queued jobs in input order until the command's job count are active. runJob can end a job
// at once through finishJob, which re-enters this method, so the condition is read again each
// turn; the closing finishWhenIdle ends the run only once nothing is active or queued.
void BatchRunner::startNextJobs()
{
    while (!m_interrupted && !m_pending.isEmpty() && m_active < m_context.command.jobs) {
        const int index = m_pending.takeFirst();
        ++m_active;
        runJob(index);
    }
    finishWhenIdle();
}

// Signals are wired by index, and the input's size and modification time are recorded here for the
// next run's skip check.
void BatchRunner::runJob(int index)
{
    Job &job = m_jobs[index];
    auto *road = new VideoRoad(this);
    job.road = road;
    connect(road, &VideoRoad::progressText, this, [this, index](const QString &text) {
        m_context.printer->line(QStringLiteral("%1: %2").arg(m_jobs.at(index).label, text));
    });
    connect(road, &VideoRoad::progressPercent, this,
            [this, index](int percent) { m_context.printer->percent(m_jobs.at(index).label, percent); });
    connect(road, &VideoRoad::stepFinished, this,
            [this, index](CliExitCode code, const QString &message) { onStep(index, code, message); });

    QFileInfo input(job.input);
    QJsonObject &entry = m_entries[index];
    entry.insert(QStringLiteral("size"), double(input.size()));
    entry.insert(QStringLiteral("modified"), input.lastModified().toUTC().toString(Qt::ISODateWithMs));
    entry.insert(QStringLiteral("started"), QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs));

    job.clock.start();
    QString message;
    // Import runs synchronously and returns its code; a failed import ends the job at once, while
    // transcription reports back through stepFinished into onStep.
    const CliExitCode code = road->importVideo(job.input, &message);
    job.times.insert(QStringLiteral("import_ms"), double(job.clock.restart()));
    if (code != CliExitCode::Done) {
        finishJob(index, code, message);
        return;
    }
    entry.insert(QStringLiteral("duration"), road->project()->source.duration);
    m_context.printer->line(tr("%1：正在转写…").arg(job.label));
    job.step = Step::Transcribe;
    road->transcribe(m_context.command.engine, m_context.command.language);
}

// Moves the job from transcribe to analyze to export, each started only when the previous one
// succeeded; any failure, and the end of export, falls through to finishJob. The clock restarts at
// each step, so every entry in times is that step's own duration.
void BatchRunner::onStep(int index, CliExitCode code, const QString &message)
{
    Job &job = m_jobs[index];
    VideoRoad *road = job.road;
    // A step that arrives after finishJob has released the road is ignored.
    if (!road)
        return;
    const CliCommand &command = m_context.command;
    switch (job.step) {
    case Step::Transcribe:
        job.times.insert(QStringLiteral("transcribe_ms"), double(job.clock.restart()));
        if (code != CliExitCode::Done)
            break;
        m_context.printer->line(tr("%1：正在 AI 分析…").arg(job.label));
        job.step = Step::Analyze;
        road->setAbout(command.about);
        road->analyze(m_context.session->idToken(), command.count, command.minSeconds, command.maxSeconds);
        return;
    case Step::Analyze: {
        job.times.insert(QStringLiteral("analyze_ms"), double(job.clock.restart()));
        if (code != CliExitCode::Done)
            break;
        // The first clips in the project's order, at most the requested count: count 5 with 3
        // clips found exports indices 0, 1 and 2.
        QList<int> top;
        for (int i = 0; i < road->project()->clips.size() && i < command.count; ++i)
            top << i;
        m_context.printer->line(tr("%1：正在导出 %2 个片段…").arg(job.label, QString::number(top.size())));
        job.step = Step::Export;
        road->exportClips(top, QDir(m_outDir).filePath(job.folder), VideoRoad::exportOptionsOf(command));
        return;
    }
    case Step::Export:
        job.times.insert(QStringLiteral("export_ms"), double(job.clock.restart()));
        break;
    }
    finishJob(index, code, message);
}

// Writes the job's outcome into its entry, saves the project and frees the road when there is one,
// then rewrites the report and starts the next queued job; m_active drops here once for each job
// startNextJobs started.
void BatchRunner::finishJob(int index, CliExitCode code, const QString &message)
{
    Job &job = m_jobs[index];
    QJsonObject &entry = m_entries[index];
    entry.insert(QStringLiteral("status"), statusName(code));
    entry.insert(QStringLiteral("finished"), QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs));
    entry.insert(QStringLiteral("times"), job.times);
    if (VideoRoad *road = job.road) {
        const ProjectContext *project = road->project();
        entry.insert(QStringLiteral("language"), road->transcriptLanguage());
        QJsonArray clips;
        for (const ClipInfo &clip : project->clips)
            clips.append(CliJson::clip(clip));
        entry.insert(QStringLiteral("clips"), clips);
        QJsonArray files;
        QJsonArray failed;
        for (const VideoRoad::ExportedFile &file : road->exportedFiles()) {
            // Each file is unchecked, passed or failed by its check; written files go to files,
            // which entryStillDone later tests for existence, and the rest go to failed_files.
            const QString check = !file.checked                ? QStringLiteral("unchecked")
                                  : file.checkFailure.isEmpty() ? QStringLiteral("passed")
                                                                : QStringLiteral("failed");
            QJsonObject item{{QStringLiteral("clip"), file.clipIndex + 1},
                             {QStringLiteral("path"), file.path},
                             {QStringLiteral("written"), file.written},
                             {QStringLiteral("check"), check}};
            if (!file.checkFailure.isEmpty())
                item.insert(QStringLiteral("reason"), file.checkFailure);
            if (file.written)
                files.append(item);
            else
                failed.append(item);
        }
        entry.insert(QStringLiteral("files"), files);
        entry.insert(QStringLiteral("failed_files"), failed);
        const QString projectPath = saveProject(job, road);
        if (!projectPath.isEmpty())
            entry.insert(QStringLiteral("project"), projectPath);
        // Deleted later, not now, because finishJob can be running inside the road's own
        // stepFinished; clearing job.road tells onStep and finishWhenIdle that the job has ended.
        road->deleteLater();
        job.road.clear();
    }
    // A success removes the failure fields, so a done entry carries none; an interruption is not
    // printed as a failure.
    if (code != CliExitCode::Done) {
        entry.insert(QStringLiteral("failure"), BatchUnit::failureKind(code));
        entry.insert(QStringLiteral("reason"), message);
        entry.insert(QStringLiteral("code"), int(code));
        if (code != CliExitCode::Interrupted)
            m_context.printer->line(tr("%1：失败：%2").arg(job.label, message));
    } else {
        entry.remove(QStringLiteral("failure"));
        entry.remove(QStringLiteral("reason"));
        entry.remove(QStringLiteral("code"));
        m_context.printer->line(tr("%1：完成").arg(job.label));
    }
    m_results[index] = code;
    --m_active;
    writeReport();
    startNextJobs();
}

// Returns the saved path, or empty when there is nothing to open (no video, or neither transcript
// nor clips) or the save failed. Clips with an exported file come back selected, and verified only
// when written, checked and without a check failure; indices outside the clip list are skipped.
// The export choices come from the command.
QString BatchRunner::saveProject(const Job &job, VideoRoad *road) const
{
    // The window opens what the batch did: transcript, clips, which were exported and checked.
    ProjectContext *project = road->project();
    if (project->videoPath.isEmpty() || (project->transcript.isEmpty() && project->clips.isEmpty()))
        return {};
    for (ClipInfo &clip : project->clips)
        clip.selected = clip.exportVerified = false;
    for (const VideoRoad::ExportedFile &file : road->exportedFiles()) {
        if (file.clipIndex < 0 || file.clipIndex >= project->clips.size())
            continue;
        project->clips[file.clipIndex].selected = true;
        project->clips[file.clipIndex].exportVerified =
            file.written && file.checked && file.checkFailure.isEmpty();
    }
    const CliCommand &command = m_context.command;
    ExportChoices &choices = project->exportChoices;
    choices.aspectRatio = command.ratio;
    choices.blurFill = command.framing == QLatin1String("blur");
    choices.subtitles = command.subtitles != QLatin1String("none");
    if (choices.subtitles)
        choices.subtitleStyle = command.subtitles;
    choices.watermark = command.watermark;
    choices.loudness = command.loudness;
    // Example: folder talk-2 gives talk-2/talk-2 with the project suffix, inside the output
    // directory.
    const QString path = QDir(QDir(m_outDir).filePath(job.folder))
                             .filePath(job.folder + QLatin1Char('.') + QLatin1String(ProjectStore::kFileSuffix));
    QString error;
    if (!ProjectStore::save(*project, path, &error)) {
        m_context.printer->line(tr("%1：失败：%2").arg(job.label, error));
        return {};
    }
    return path;
}

// Written into every report and unit result; loudness is its target when on and the word off
// otherwise.
QJsonObject BatchRunner::settingsJson() const
{
    const CliCommand &command = m_context.command;
    return QJsonObject{{QStringLiteral("count"), command.count},
                       {QStringLiteral("ratio"), command.ratio},
                       {QStringLiteral("framing"), command.framing},
                       {QStringLiteral("subtitles"), command.subtitles},
                       {QStringLiteral("watermark"), command.watermark},
                       {QStringLiteral("loudness"), command.loudness ? QJsonValue(command.loudnessTarget)
                                                                     : QJsonValue(QStringLiteral("off"))}};
}

// Sets up the single job of a unit run: reads the list, picks the entry from the index spec and
// the environment, and locks its folder. Returns true only when the job is queued; on every false
// path the run has already been finished or handed to finishWhenIdle.
bool BatchRunner::prepareUnit()
{
    const CliCommand &command = m_context.command;
    m_unit = true;
    QFile list(command.listPath);
    if (!list.open(QIODevice::ReadOnly)) {
        finish(CliExitCode::Input, tr("无法读取列表：%1").arg(command.listPath));
        return false;
    }
    const QStringList entries = BatchUnit::listEntries(list.readAll());
    const QHash<QString, QString> environment = environmentHash();
    QString error;
    if (!BatchUnit::resolveIndex(command.indexSpec, environment, int(entries.size()), &m_unitIndex, &error)) {
        finish(CliExitCode::Usage, error);
        return false;
    }
    m_engine = BatchUnit::engineIds(environment);
    // A relative line is read from the list's folder: the same on every node that sees the list.
    const QString input = QFileInfo(QFileInfo(command.listPath).absoluteDir(), entries.at(m_unitIndex)).absoluteFilePath();
    Job job;
    job.input = input;
    job.label = QFileInfo(input).fileName();
    job.folder = BatchUnit::folderOfEntry(entries, m_unitIndex);
    const QString folderPath = QDir(m_outDir).filePath(job.folder);
    if (!QDir().mkpath(folderPath)) {
        finish(CliExitCode::Output, tr("输出目录不可写：%1").arg(folderPath));
        return false;
    }
    // A lock held by another task is not an error: this task ends as done and leaves the entry to
    // that task.
    if (!takeLock(folderPath)) {
        m_context.printer->line(tr("%1：另一个任务正在处理，跳过").arg(job.label));
        finish(CliExitCode::Done);
        return false;
    }
    QJsonObject before;
    const QString resultPath = QDir(folderPath).filePath(QLatin1String(BatchUnit::kResultName));
    if (QFileInfo::exists(resultPath))
        CliJson::readObject(resultPath, &before, &error);
    // Appended before the skip check, so finishWhenIdle finds job 0's folder for the result path.
    m_jobs.append(job);
    m_results.append(CliExitCode::Done);
    if (entryStillDone(before, input)) {
        m_entries.append(before);
        m_context.printer->line(tr("跳过（已完成）：%1").arg(job.label));
        finishWhenIdle();
        return false;
    }
    // Written at once as running; finishWhenIdle relies on that status to mark a unit stopped
    // before its work began.
    m_entries.append(QJsonObject{{QStringLiteral("input"), input},
                                 {QStringLiteral("folder"), job.folder},
                                 {QStringLiteral("status"), QStringLiteral("running")}});
    m_pending.append(0);
    writeReport();
    return true;
}

// Tries up to three times. The lock is made by renaming a complete draft onto the lock name, which
// QFile::rename refuses while a lock file exists; the holder found there is judged by
// BatchUnit::judgeLock with the liveness checks. A held lock gives false, and a stale one is
// removed so the next attempt can create it again.
bool BatchRunner::takeLock(const QString &folderPath)
{
    const QString lockPath = QDir(folderPath).filePath(QLatin1String(BatchUnit::kLockName));
    const QString host = QSysInfo::machineHostName();
    const QJsonObject mine{{QStringLiteral("host"), host},
                           {QStringLiteral("pid"), double(QCoreApplication::applicationPid())},
                           {QStringLiteral("since"), double(QDateTime::currentSecsSinceEpoch())},
                           {QStringLiteral("engine"), m_engine}};
    const QByteArray bytes = QJsonDocument(mine).toJson(QJsonDocument::Compact);
    const QString ownJob = BatchUnit::schedulerJob(m_engine);
    for (int attempt = 0; attempt < 3; ++attempt) {
        // Written whole beside it, then renamed without replacing: the lock is there complete or not at all.
        const QString draft = lockPath + QStringLiteral(".%1").arg(QCoreApplication::applicationPid());
        QFile file(draft);
        if (file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size()) {
            file.close();
            if (QFile::rename(draft, lockPath)) {
                m_lockPath = lockPath;
                m_lockBytes = bytes;
                return true;
            }
        }
        QFile::remove(draft);
        QFile existing(lockPath);
        if (!existing.open(QIODevice::ReadOnly))
            continue; // gone meanwhile: try again
        const QByteArray found = existing.readAll();
        existing.close();
        QJsonObject holder = QJsonDocument::fromJson(found).object();
        // An empty or unparsable lock is passed on marked unreadable rather than as an empty
        // holder.
        if (holder.isEmpty())
            holder.insert(QStringLiteral("unreadable"), true);
        const BatchUnit::LockVerdict verdict = BatchUnit::judgeLock(
            holder, host, ownJob, QDateTime::currentSecsSinceEpoch(), TaskLiveness::processAlive,
            TaskLiveness::schedulerJobAlive);
        if (verdict == BatchUnit::LockVerdict::Held)
            return false;
        // Moved aside first: when two tasks take over at once, only one gets the stale lock.
        const QString aside = lockPath + QStringLiteral(".stale.%1").arg(QCoreApplication::applicationPid());
        if (!QFile::rename(lockPath, aside))
            continue;
        QFile moved(aside);
        // A match with the bytes that were judged means this task moved the stale lock itself.
        const bool same = moved.open(QIODevice::ReadOnly) && moved.readAll() == found;
        moved.close();
        if (!same) {
            // Another task's fresh lock: put it back.
            QFile::rename(aside, lockPath);
            return false;
        }
        QFile::remove(aside);
        m_context.printer->line(tr("接管过期的锁：%1").arg(lockPath));
    }
    return false;
}

// Deletes the lock only while it still holds this task's own bytes, so a lock another task took
// over is left alone; the path is cleared either way, so later calls do nothing.
void BatchRunner::releaseLock()
{
    if (m_lockPath.isEmpty())
        return;
    QFile file(m_lockPath);
    if (file.open(QIODevice::ReadOnly) && file.readAll() == m_lockBytes) {
        file.close();
        QFile::remove(m_lockPath);
    }
    m_lockPath.clear();
}

// Called after every change to an entry; written through writeFileAtomically, and a write error is
// printed while the run goes on.
void BatchRunner::writeReport()
{
    if (m_unit) {
        // The task's own result beside its clips; the batch's report is joined from these later.
        QJsonObject result = m_entries.value(0);
        result.insert(QStringLiteral("index"), m_unitIndex);
        result.insert(QStringLiteral("engine"), m_engine);
        result.insert(QStringLiteral("host"), QSysInfo::machineHostName());
        result.insert(QStringLiteral("settings"), settingsJson());
        QString error;
        const QString path =
            QDir(QDir(m_outDir).filePath(m_jobs.value(0).folder)).filePath(QLatin1String(BatchUnit::kResultName));
        if (!writeFileAtomically(path, QJsonDocument(result).toJson(QJsonDocument::Indented), &error))
            m_context.printer->line(error);
        return;
    }
    // Entries of inputs not named this time stay in the report, after the ones of this run.
    QJsonArray inputs;
    // Skipped inputs are in m_entries too, so only inputs not named this time are carried over
    // from the previous report.
    QStringList named;
    for (const QJsonObject &entry : std::as_const(m_entries)) {
        inputs.append(entry);
        named << entry.value(QStringLiteral("input")).toString();
    }
    const QJsonArray previous = m_previous.value(QStringLiteral("inputs")).toArray();
    for (const QJsonValue &value : previous) {
        if (!named.contains(value.toObject().value(QStringLiteral("input")).toString()))
            inputs.append(value);
    }
    const QJsonObject report{
        {QStringLiteral("started"), m_startedAt.toString(Qt::ISODateWithMs)},
        {QStringLiteral("updated"), QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs)},
        {QStringLiteral("settings"), settingsJson()},
        {QStringLiteral("inputs"), inputs}};
    QString error;
    if (!writeFileAtomically(QDir(m_outDir).filePath(kReportName), QJsonDocument(report).toJson(QJsonDocument::Indented),
                             &error))
        m_context.printer->line(error);
}

// Ends the run once nothing is active and nothing is queued, or once an interrupted run has
// nothing active. It releases the lock and prints the report, read back from the file in JSON mode
// and as its path otherwise. Interruption decides the exit code first; otherwise the first failed
// input in input order does, with a message giving the total input count.
void BatchRunner::finishWhenIdle()
{
    if (m_finished || m_active > 0 || (!m_pending.isEmpty() && !m_interrupted))
        return;
    if (m_unit && m_interrupted && !m_jobs.isEmpty() && !m_jobs.at(0).road
        && m_entries.value(0).value(QStringLiteral("status")).toString() == QLatin1String("running")) {
        // Stopped before the work began: the result says so, so that resume runs it again.
        m_entries[0].insert(QStringLiteral("status"), statusName(CliExitCode::Interrupted));
        m_entries[0].insert(QStringLiteral("failure"), BatchUnit::failureKind(CliExitCode::Interrupted));
        m_entries[0].insert(QStringLiteral("reason"), tr("已中断"));
        m_entries[0].insert(QStringLiteral("code"), int(CliExitCode::Interrupted));
        writeReport();
    }
    releaseLock();
    const QString reportPath =
        m_unit ? QDir(QDir(m_outDir).filePath(m_jobs.value(0).folder)).filePath(QLatin1String(BatchUnit::kResultName))
               : QDir(m_outDir).filePath(kReportName);
    if (m_context.command.json) {
        QJsonObject report;
        QString ignored;
        CliJson::readObject(reportPath, &report, &ignored);
        printOut(QString::fromUtf8(QJsonDocument(report).toJson(QJsonDocument::Indented)));
    } else {
        printOut(reportPath + QLatin1Char('\n'));
    }
    if (m_interrupted) {
        finish(CliExitCode::Interrupted, tr("已中断"));
        return;
    }
    for (qsizetype i = 0; i < m_results.size(); ++i) {
        if (m_results.at(i) != CliExitCode::Done) {
            finish(m_results.at(i), tr("%1 个视频中有失败的，详见 %2").arg(QString::number(m_results.size()), reportPath));
            return;
        }
    }
    finish(CliExitCode::Done);
}

// Queued jobs are dropped and running roads interrupted; the run ends here only if nothing is
// active, otherwise from a later finishJob once m_active reaches zero.
void BatchRunner::interrupt()
{
    m_interrupted = true;
    m_pending.clear();
    for (Job &job : m_jobs) {
        if (job.road)
            job.road->interrupt();
    }
    finishWhenIdle();
}
