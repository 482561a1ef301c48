/*
 * Removes dated log files older than a kept number of days, and builds a feedback zip from the
 * newest log text. Archive creation flushes the log sink, lists the log files, lets
 * selectFeedbackLogSlices pick newest-first slices within a 3 MiB byte budget, copies each slice
 * through SecretScrubber into a staging directory, then zips the staged copies into a separate
 * private directory. The staging directory is deleted when createFeedbackArchiveIn returns. The
 * private directory survives only on success, and removeFeedbackArchive deletes it later by its
 * name prefix.
 */
#include "LogBundleExporter.h"

#include <algorithm>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <zip.h>

#include "diagnostics/FileLogSink.h"
#include "diagnostics/SecretScrubber.h"

namespace {

// Shared by createFeedbackArchiveIn, which names the private directory with it, and
// removeFeedbackArchive, which deletes a parent directory only when its name starts with it; both
// must see the same string.
const QString kPrivateDirPrefix = QStringLiteral("tovaly-feedback-");

// One listed log file, with the modification time it is ranked by and the size charged against the
// byte budget.
struct LogCandidate
{
    QString path;
    QDateTime modified;
    qint64 size = 0;
};

// Lets every failure path report a message while callers may pass a null error pointer.
void setError(QString *error, const QString &text)
{
    if (error)
        *error = text;
}

// Copies one slice into 'target', line by line through the scrubber, so a secret that straddles
// a copy block is still seen whole.
bool stageSlice(const LogBundleExporter::LogSlice &slice, const QString &target,
                const QList<QByteArray> &secrets, QString *error)
{
    const QString name = QFileInfo(slice.path).fileName();
    QFile source(slice.path);
    if (!source.open(QIODevice::ReadOnly)) {
        setError(error, QStringLiteral("Failed to open log file: %1").arg(name));
        return false;
    }
    const qint64 size = source.size();
    // A limit of -1 or 0, or one at least as large as the file, copies the whole file; only a
    // positive limit below the size cuts.
    const bool cut = slice.limit > 0 && slice.limit < size;
    qint64 start = 0;
    if (!cut) {
        if (!source.seek(0)) {
            setError(error, QStringLiteral("Failed to read log file."));
            return false;
        }
    } else {
        // Example: a 5,000,000-byte file with limit 1,048,576 starts at 3,951,424 before the line
        // feed search moves the start further.
        start = size - slice.limit;
        if (!source.seek(start)) {
            setError(error, QStringLiteral("Failed to seek log file for truncation."));
            return false;
        }
        // The copy starts behind the first line feed however far it lies: a line cut in the
        // middle could show the tail of a secret without the word that lets the scrubber find it.
        // Without any line feed nothing of the partial line is copied.
        qint64 boundary = size;
        qint64 scanned = start;
        // Reads windows of kCutLineWindow bytes until a line feed turns up or the file ends; if
        // the first line feed sits at index 37 of the first window, boundary becomes 3,951,424 +
        // 38 = 3,951,462, the byte after it.
        for (;;) {
            const QByteArray window = source.read(LogBundleExporter::kCutLineWindow);
            if (window.isEmpty())
                break;
            const qsizetype lineFeed = window.indexOf('\n');
            if (lineFeed >= 0) {
                boundary = scanned + lineFeed + 1;
                break;
            }
            scanned += window.size();
        }
        start = boundary;
        if (!source.seek(start)) {
            setError(error, QStringLiteral("Failed to seek log file tail."));
            return false;
        }
    }

    // Any earlier file under this name is deleted before the fresh copy is opened.
    QFile::remove(target);
    QFile staged(target);
    if (!staged.open(QIODevice::WriteOnly)) {
        setError(error, QStringLiteral("Failed to stage log file: %1").arg(name));
        return false;
    }
    // The header counts the bytes actually copied after the line cut, 1,048,538 in the example
    // above, not the limit itself.
    if (cut) {
        staged.write(QStringLiteral("... truncated, showing last %1 bytes ...\n")
                         .arg(size - start)
                         .toUtf8());
    }
    // Holds the bytes after the last complete line feed; a line longer than one block keeps
    // growing here until its line feed arrives, so each scrub call sees a whole line.
    QByteArray pending;
    for (;;) {
        const QByteArray block = source.read(LogBundleExporter::kCopyBlock);
        if (block.isEmpty())
            break;
        pending += block;
        const qsizetype lastLineFeed = pending.lastIndexOf('\n');
        if (lastLineFeed < 0)
            continue;
        const QByteArray lines = pending.left(lastLineFeed + 1);
        pending.remove(0, lastLineFeed + 1);
        qsizetype from = 0;
        // Each complete line, line feed included, is scrubbed on its own; indexOf always finds a
        // line feed here because lines ends with one.
        while (from < lines.size()) {
            const qsizetype end = lines.indexOf('\n', from) + 1;
            staged.write(SecretScrubber::scrub(lines.mid(from, end - from), secrets));
            from = end;
        }
    }
    // A last line without a line feed is scrubbed and written as it is.
    if (!pending.isEmpty())
        staged.write(SecretScrubber::scrub(pending, secrets));
    // The write results are not checked one by one; the device error state after the flush reports
    // a failure in any of them.
    if (!staged.flush() || staged.error() != QFileDevice::NoError) {
        setError(error, QStringLiteral("Failed to stage log file: %1").arg(name));
        return false;
    }
    return true;
}

// Writes the staged files, deflated, at the root of a new zip. libzip writes to a temporary file
// and renames it on close, so a failure leaves no half archive behind.
bool writeZip(const QString &archivePath, const QStringList &stagedPaths, QString *error)
{
    int code = 0;
    // ZIP_EXCL makes the open fail when a file already exists at archivePath instead of adding to
    // it; code receives the libzip error on failure.
    zip_t *archive = zip_open(QFile::encodeName(archivePath).constData(), ZIP_CREATE | ZIP_EXCL, &code);
    if (!archive) {
        // Turns the libzip error code into a message; the error struct is finalized after use.
        zip_error_t zipError;
        zip_error_init_with_code(&zipError, code);
        setError(error, QString::fromUtf8(zip_error_strerror(&zipError)));
        zip_error_fini(&zipError);
        return false;
    }
    // Every failure after the open discards the archive, so nothing is written to archivePath.
    const auto fail = [&]() {
        setError(error, QString::fromUtf8(zip_strerror(archive)));
        zip_discard(archive);
        return false;
    };
    for (const QString &path : stagedPaths) {
        // Offset 0 and length 0 take the whole staged file; libzip reads it when the archive is
        // closed, so the staged files must still exist at zip_close.
        zip_source_t *source = zip_source_file(archive, QFile::encodeName(path).constData(), 0, 0);
        if (!source)
            return fail();
        // Entries are named by file name only, so all of them land at the archive root;
        // ZIP_FL_OVERWRITE replaces an entry of the same name rather than failing.
        const QByteArray entryName = QFileInfo(path).fileName().toUtf8();
        const zip_int64_t index = zip_file_add(archive, entryName.constData(), source,
                                               ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE);
        if (index < 0) {
            // A source that zip_file_add did not take is still owned here and must be freed.
            zip_source_free(source);
            return fail();
        }
        if (zip_set_file_compression(archive, static_cast<zip_uint64_t>(index), ZIP_CM_DEFLATE, 0) != 0)
            return fail();
    }
    // Compression and writing happen here; on failure the handle is still open and fail() discards
    // it.
    if (zip_close(archive) != 0)
        return fail();
    return true;
}

} // namespace

void LogBundleExporter::pruneOldLogs(int days)
{
    // The reference day is today's local date.
    pruneOldLogsIn(FileLogSink::instance().logsDirectory(), days, QDate::currentDate());
}

void LogBundleExporter::pruneOldLogsIn(const QString &directory, int days, const QDate &today)
{
    const QDir dir(directory);
    if (!dir.exists())
        return;
    // Example: days 7 with today the 10th gives the 4th as cutoff, so files dated the 3rd or
    // earlier are removed; days 0 or less keeps only today's files.
    const int keep = days <= 0 ? 1 : days;
    const QDate cutoff = today.addDays(-(keep - 1));
    // A date in the file name takes precedence over the file's modification time.
    static const QRegularExpression datePattern(QStringLiteral("tovaly_(\\d{4}-\\d{2}-\\d{2})"));

    // Every file in the directory, hidden ones and ones that are not logs included, is judged by
    // this rule.
    const QFileInfoList files = dir.entryInfoList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot,
                                                  QDir::NoSort);
    for (const QFileInfo &file : files) {
        QDate date;
        const QRegularExpressionMatch match = datePattern.match(file.fileName());
        if (match.hasMatch())
            date = QDate::fromString(match.captured(1), QStringLiteral("yyyy-MM-dd"));
        // A name without a date, or with an impossible one such as month 13, falls back to the
        // modification date.
        if (!date.isValid())
            date = file.lastModified().date();
        if (date < cutoff)
            QFile::remove(file.absoluteFilePath());
    }
}

QList<LogBundleExporter::LogSlice> LogBundleExporter::selectFeedbackLogSlices(const QDir &dir,
                                                                              const QStringList &names)
{
    QList<LogCandidate> candidates;
    for (const QString &name : names) {
        const QFileInfo info(dir.filePath(name));
        if (info.isFile())
            candidates.append({info.absoluteFilePath(), info.lastModified(), info.size()});
    }
    // Newest first; the stable sort keeps the listing order for equal times.
    std::stable_sort(candidates.begin(), candidates.end(),
                     [](const LogCandidate &a, const LogCandidate &b) { return a.modified > b.modified; });
    QList<LogSlice> slices;
    // The budget counts source bytes; the header line, the cut to a line boundary and redaction
    // change the staged size a little.
    qint64 remaining = kByteBudget;
    for (const LogCandidate &candidate : candidates) {
        if (remaining <= 0)
            break;
        // Example with the 3,145,728-byte budget: newest files of 2,097,152, 1,572,864 and
        // 1,000,000 bytes give the first whole, the last 1,048,576 bytes of the second, and
        // nothing of the third.
        if (candidate.size <= remaining) {
            // A zero-byte file always fits and is taken whole.
            slices.append({candidate.path, -1});
            remaining -= candidate.size;
        } else {
            slices.append({candidate.path, remaining});
            break;
        }
    }
    return slices;
}

QString LogBundleExporter::createFeedbackArchive(QString *error)
{
    return createFeedbackArchiveIn(FileLogSink::instance().logsDirectory(),
                                   QStandardPaths::writableLocation(QStandardPaths::TempLocation), error);
}

QString LogBundleExporter::createFeedbackArchiveIn(const QString &logsDirectory,
                                                   const QString &temporaryRoot, QString *error)
{
    // Buffered log lines reach the disk first, so the archive holds the latest text.
    FileLogSink::instance().flush();
    const QDir dir(logsDirectory);
    if (logsDirectory.isEmpty() || !dir.exists()) {
        setError(error, QStringLiteral("No log directory yet."));
        return {};
    }
    // Takes current logs and rotated ones with a suffix after .log; a name matching both patterns
    // is kept only once.
    QStringList names = dir.entryList({QStringLiteral("tovaly_*.log"), QStringLiteral("tovaly_*.log.*")},
                                      QDir::Files);
    names.removeDuplicates();
    if (names.isEmpty()) {
        setError(error, QStringLiteral("No log files yet."));
        return {};
    }
    const QList<LogSlice> slices = selectFeedbackLogSlices(dir, names);
    if (slices.isEmpty()) {
        setError(error, QStringLiteral("No log files selected."));
        return {};
    }

    // The archive gets a private directory (0700) that outlives this call; the caller removes it.
    QTemporaryDir privateDir(QDir(temporaryRoot).filePath(kPrivateDirPrefix + QStringLiteral("XXXXXX")));
    // Both directories are removed automatically when they go out of scope, so every early return
    // deletes them; staging is deleted on every return.
    QTemporaryDir staging(QDir(temporaryRoot).filePath(QStringLiteral("tovaly-staging-XXXXXX")));
    if (!privateDir.isValid() || !staging.isValid()) {
        setError(error, QStringLiteral("Failed to create temporary staging directory."));
        return {};
    }
    // The zip is named by a timestamp to the second; the private directory is new for each call,
    // so two archives never share a path.
    const QString archivePath = privateDir.filePath(
        QStringLiteral("tovaly_feedback_logs_%1.zip")
            .arg(QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd_HHmmss"))));

    // The secret list is gathered once and used for every slice.
    const QList<QByteArray> secrets = SecretScrubber::currentSecrets();
    QStringList staged;
    for (const LogSlice &slice : slices) {
        // Staged copies keep the source file names, which are distinct because they come from one
        // directory, so no zip entry overwrites another.
        const QString target = staging.filePath(QFileInfo(slice.path).fileName());
        if (!stageSlice(slice, target, secrets, error))
            return {};
        staged.append(target);
    }
    // The existence check confirms that zip_close produced the file.
    if (!writeZip(archivePath, staged, error) || !QFileInfo::exists(archivePath))
        return {};
    // Only from here on is the private directory kept, leaving its deletion to
    // removeFeedbackArchive.
    privateDir.setAutoRemove(false);
    return archivePath;
}

void LogBundleExporter::removeFeedbackArchive(const QString &archivePath)
{
    // An empty path, as returned on failure, does nothing.
    if (archivePath.isEmpty())
        return;
    const QFileInfo info(archivePath);
    QFile::remove(info.absoluteFilePath());
    QDir parent = info.absoluteDir();
    // Only a directory made by createFeedbackArchive goes with it.
    if (parent.dirName().startsWith(kPrivateDirPrefix))
        parent.removeRecursively();
}
