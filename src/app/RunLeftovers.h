#pragma once

#include <QString>
#include <QStringList>

// What a run would leave behind if it were killed outright (kill -9, a crash, a power cut): the
// temporary folders it works in and the exported files it has not checked yet. While they exist,
// a run lists them in a small journal of its own in the state folder, beside a lock it holds for
// as long as it runs; a start removes whatever the journals of ended runs (their locks free) still
// list, and nothing else. A file leaves the journal once it is checked, so a checked clip or a
// file the user made is never removed. Until begin() is called, nothing is recorded.
class RunLeftovers final
{
public:
    RunLeftovers() = delete;

    // The state folder the journals live in (the data location's "runs").
    static QString defaultFolder();

    // Starts this run's journal in folder and removes what ended runs left there. Returns the
    // paths removed.
    static QStringList begin(const QString &folder);
    // A clean end: this run's journal goes when it lists nothing, and the lock is released.
    static void end();
    static bool isRecording();

    // A temporary folder of this run: removed with everything in it if the run is killed.
    static void recordFolder(const QString &path);
    // Files being written that are not yet checked: removed if the run is killed.
    static void recordFiles(const QStringList &paths);
    // Off the journal: checked, removed, or no longer this run's to clean.
    static void release(const QStringList &paths);
    static void release(const QString &path) { release(QStringList{path}); }

    // Removes what the journals of ended runs in folder list, and those journals. A journal whose
    // run is still going is left alone. Returns the paths removed.
    static QStringList removeLeftoversOfEndedRuns(const QString &folder);
};
