/*
 * Keeps one record per process of what this run would leave behind, shared by every call under one
 * mutex: the run's lock file, its journal path, and the folders and files still listed. Each
 * change to the lists rewrites the journal as compact JSON of the form {"folders": [...], "files":
 * [...]}. begin() must come first: until it has taken the lock, the record and release calls
 * return without doing anything. begin() then sweeps the folder, and any run whose lock can be
 * taken counts as ended, so what its journal lists is removed. end() drops this run's journal only
 * when it lists nothing.
 */
#include "RunLeftovers.h"

#include <memory>

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLockFile>
#include <QMutex>
#include <QRegularExpression>
#include <QSaveFile>
#include <QStandardPaths>

namespace {

// The journal and the lock share one base name and differ only in suffix. The sweep finds a
// journal's lock by chopping this suffix off and adding the lock suffix.
const QString kJournalSuffix = QStringLiteral(".json");
const QString kLockSuffix = QStringLiteral(".lock");
const QString kFolders = QStringLiteral("folders");
const QString kFiles = QStringLiteral("files");

// A non-null lock means this run is recording. Every field is read and written with the mutex
// held.
struct State
{
    QMutex mutex;
    std::unique_ptr<QLockFile> lock;
    QString journalPath;
    QStringList folders;
    QStringList files;
};

State &state()
{
    // A function-local static, so it is built on first use and its construction is thread-safe
    // under C++11.
    static State s;
    return s;
}

// Caller holds the mutex.
void writeJournal(const State &s)
{
    // QSaveFile writes to a temporary file and renames it on commit, so a sweep reads either the
    // old journal or the new one. If opening fails, the previous journal stays as it was.
    const QJsonObject root{{kFolders, QJsonArray::fromStringList(s.folders)},
                           {kFiles, QJsonArray::fromStringList(s.files)}};
    QSaveFile file(s.journalPath);
    if (file.open(QIODevice::WriteOnly)) {
        file.write(QJsonDocument(root).toJson(QJsonDocument::Compact));
        file.commit();
    }
}

// Only what this program makes is removed: an absolute path, the thing itself (never through a
// link), and for folders a temporary folder's name ("…-XXXXXX").
bool removableFolder(const QString &path)
{
    // Matches a name ending in a dash and six letters or digits: "export-a1B2c3" passes and
    // "export" does not.
    static const QRegularExpression temporaryName(QStringLiteral("-[A-Za-z0-9]{6}$"));
    const QFileInfo info(path);
    // cleanPath makes "/home/u/" compare equal to "/home/u", so a trailing slash does not get past
    // the root and home checks.
    return QDir::isAbsolutePath(path) && info.isDir() && !info.isSymLink()
           && temporaryName.match(info.fileName()).hasMatch() && QDir::cleanPath(path) != QDir::rootPath()
           && QDir::cleanPath(path) != QDir::cleanPath(QDir::homePath());
}

bool removableFile(const QString &path)
{
    const QFileInfo info(path);
    // isFile() follows links, so the isSymLink() check is what keeps out a link that points at a
    // regular file.
    return QDir::isAbsolutePath(path) && info.isFile() && !info.isSymLink();
}

// A value that is not an array gives an empty list. Items that are not strings become empty
// strings, and those fail the absolute-path test later.
QStringList stringList(const QJsonValue &value)
{
    QStringList out;
    for (const QJsonValue &item : value.toArray())
        out << item.toString();
    return out;
}

} // namespace

QString RunLeftovers::defaultFolder()
{
    return QDir(QStandardPaths::writableLocation(QStandardPaths::AppDataLocation))
        .filePath(QStringLiteral("runs"));
}

QStringList RunLeftovers::begin(const QString &folder)
{
    State &s = state();
    {
        QMutexLocker lock(&s.mutex);
        // A second begin() while recording, or a folder that cannot be made, records nothing, but
        // the sweep below still runs.
        if (!s.lock && QDir().mkpath(folder)) {
            // For pid 4321 at 1000 ms this gives "run-4321-1000", so the files are
            // "run-4321-1000.lock" and "run-4321-1000.json".
            const QString name = QStringLiteral("run-%1-%2")
                                     .arg(QString::number(QCoreApplication::applicationPid()),
                                          QString::number(QDateTime::currentMSecsSinceEpoch()));
            const QDir dir(folder);
            auto runLock = std::make_unique<QLockFile>(dir.filePath(name + kLockSuffix));
            if (runLock->tryLock(0)) {
                s.lock = std::move(runLock);
                s.journalPath = dir.filePath(name + kJournalSuffix);
                // Writes the empty journal at once, so this run's journal exists from the start.
                writeJournal(s);
                // After the last window and service are gone, which release their folders.
                if (QCoreApplication::instance())
                    qAddPostRoutine(&RunLeftovers::end);
            }
        }
    }
    // Runs after the lock is taken, so the sweep skips this run's own journal through journalPath.
    return removeLeftoversOfEndedRuns(folder);
}

void RunLeftovers::end()
{
    State &s = state();
    QMutexLocker lock(&s.mutex);
    // Without an earlier begin(), or on a second call, there is nothing to end.
    if (!s.lock)
        return;
    // What is still listed (a folder whose owner goes after this) is for the next start to check.
    if (s.folders.isEmpty() && s.files.isEmpty())
        QFile::remove(s.journalPath);
    // Destroying the QLockFile unlocks it and deletes the lock file. A journal left behind now
    // counts as ended at the next sweep.
    s.lock.reset();
    s.journalPath.clear();
    s.folders.clear();
    s.files.clear();
}

bool RunLeftovers::isRecording()
{
    State &s = state();
    QMutexLocker lock(&s.mutex);
    return bool(s.lock);
}

void RunLeftovers::recordFolder(const QString &path)
{
    State &s = state();
    QMutexLocker lock(&s.mutex);
    if (!s.lock || path.isEmpty() || s.folders.contains(path))
        return;
    s.folders.append(path);
    writeJournal(s);
}

void RunLeftovers::recordFiles(const QStringList &paths)
{
    State &s = state();
    QMutexLocker lock(&s.mutex);
    if (!s.lock)
        return;
    bool changed = false;
    for (const QString &path : paths) {
        if (!path.isEmpty() && !s.files.contains(path)) {
            s.files.append(path);
            changed = true;
        }
    }
    if (changed)
        writeJournal(s);
}

void RunLeftovers::release(const QStringList &paths)
{
    State &s = state();
    QMutexLocker lock(&s.mutex);
    if (!s.lock)
        return;
    bool changed = false;
    for (const QString &path : paths)
        changed = (s.folders.removeAll(path) + s.files.removeAll(path)) > 0 || changed;
    if (changed)
        writeJournal(s);
}

QStringList RunLeftovers::removeLeftoversOfEndedRuns(const QString &folder)
{
    QStringList removed;
    const QDir dir(folder);
    QString own;
    {
        // Empty when this run is not recording, and then no journal is skipped.
        QMutexLocker lock(&state().mutex);
        own = state().journalPath;
    }
    const QStringList journals =
        dir.entryList({QStringLiteral("run-*") + kJournalSuffix}, QDir::Files, QDir::Name);
    for (const QString &name : journals) {
        const QString journalPath = dir.filePath(name);
        if (journalPath == own)
            continue;
        QLockFile runLock(dir.filePath(name.chopped(kJournalSuffix.size()) + kLockSuffix));
        // Only a lock whose holder is gone counts as free, however old it is.
        runLock.setStaleLockTime(0);
        if (!runLock.tryLock(0))
            continue; // that run is still going
        QFile file(journalPath);
        // Reads at most 1 MiB. A journal that is unreadable or not JSON gives an empty object, so
        // nothing is removed, but the journal and lock are still deleted.
        const QJsonObject root = file.open(QIODevice::ReadOnly)
                                     ? QJsonDocument::fromJson(file.read(1024 * 1024)).object()
                                     : QJsonObject();
        file.close();
        for (const QString &path : stringList(root.value(kFiles))) {
            if (removableFile(path) && QFile::remove(path))
                removed << path;
        }
        for (const QString &path : stringList(root.value(kFolders))) {
            if (removableFolder(path) && QDir(path).removeRecursively())
                removed << path;
        }
        // The journal is deleted even when some of its entries could not be removed.
        QFile::remove(journalPath);
        runLock.unlock(); // removes the lock file
    }
    return removed;
}
