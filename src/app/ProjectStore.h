#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QPair>
#include <QString>

#include "app/ProjectContext.h"

// Saves a project (the video's path and fingerprint, what probing found, the transcript, every
// clip with its ranges and choices, the export choices) as a UTF-8 JSON file, and reads it back.
// Writes are atomic: a reader sees the old file or the new one, never half of one. A load that
// fails leaves the project it was given untouched.
//
// A project file may come from anyone (it opens with a double-click), so reading one trusts
// nothing in it: the file must be a regular file within a size limit, what it holds is capped,
// and its video must be an absolute path on this machine (never an address to fetch).
class ProjectStore final
{
public:
    ProjectStore() = delete;

    static constexpr int kFormatVersion = 1;
    static constexpr auto kFileSuffix = "tovaly";

    // What one project may hold. A three-hour talk saves to about 0.3 MB with 2,000 transcript
    // segments; the analysis asks for at most a few dozen clips.
    static constexpr qint64 kMaxFileBytes = 64LL * 1024 * 1024;
    static constexpr int kMaxClips = 1000;
    static constexpr int kMaxTranscriptSegments = 50000;
    static constexpr int kMaxWords = 500000;

    // Why a project file was not read. Only a damaged file (one that does not parse as a
    // project) is worth setting aside; the others are left where they are.
    enum class LoadFailure {
        None,
        Unreadable,  // missing, not a regular file, no permission
        Damaged,     // empty, not JSON, or a project with parts missing or broken
        NotAProject, // JSON of something else
        NewerFormat, // saved by a newer version of the program
        Refused,     // over a limit, or a video path that is no local file
    };

    // What identifies a video file without reading all of it.
    struct Fingerprint
    {
        qint64 size = -1;
        qint64 modifiedMs = 0;     // modification time, ms since the epoch (UTC)
        QByteArray headTailSha256; // hex SHA-256 of the first and last MiB

        bool isNull() const { return size < 0 || headTailSha256.isEmpty(); }
        // Same bytes where it counts; the modification time alone (a copy, a touch) does not matter.
        bool sameContent(const Fingerprint &other) const;
        // A short stable key of the content, used to name a video's autosaved project.
        QString key() const;
    };

    // Empty (null) for anything but a regular file, which is opened without waiting: a FIFO or a
    // device named as the video never blocks the reader.
    static Fingerprint fingerprintOf(const QString &videoPath);

    // A project file read into plain values; may run on any thread.
    struct Loaded
    {
        LoadFailure failure = LoadFailure::Unreadable;
        QString error; // the user's message when failure is not None
        ProjectData data;
        Fingerprint savedFingerprint; // what the file recorded for its video
        QString contentKey;           // the key of the content it was saved for; empty if unknown

        bool ok() const { return failure == LoadFailure::None; }
    };
    static Loaded read(const QString &path);
    // The same from the file's bytes (no file access).
    static Loaded parse(const QByteArray &bytes);

    // What is at a project's video path. Only a regular file may be opened by anything.
    enum class VideoFile { Regular, Missing, NotRegular };
    static VideoFile videoFileState(const QString &videoPath);
    // An absolute path on this machine: not relative, no address of any scheme, no network share,
    // no control characters.
    static bool isAcceptedVideoPath(const QString &videoPath);

    static bool save(const ProjectData &project, const QString &path, QString *error);
    static bool load(const QString &path, ProjectContext *project, QString *error);
    // As load, and also hands back the fingerprint the file recorded for its video.
    static bool load(const QString &path, ProjectContext *project, QString *error,
                     Fingerprint *savedFingerprint);

    // The file's bytes for a project whose video has the given fingerprint (pure; no file access).
    static QByteArray toJson(const ProjectData &project, const Fingerprint &fingerprint);
    // The same in two steps: the project's content (quick, on the project's thread), then the
    // bytes with the fingerprint filled in (anywhere).
    static QJsonObject toJsonObject(const ProjectData &project);
    static QByteArray toJson(QJsonObject root, const Fingerprint &fingerprint);
    // Writes bytes atomically (a temporary file renamed over the target), creating the folder.
    static bool writeAtomically(const QByteArray &bytes, const QString &path, QString *error);

    // The folder autosaved projects live in (the data location's "projects").
    static QString projectsDirectory();
    // Where the project of a video with this fingerprint is autosaved: the project already saved
    // for this content (a file from before projects were named is renamed after the video when
    // that is safe), or else a new file named after the video, reserved for this content.
    static QString autosavePath(const Fingerprint &fingerprint, const QString &videoFileName);
    // The autosaved project of this content, or empty when there is none. Never creates a file.
    static QString findAutosaved(const Fingerprint &fingerprint);
    // A project path that names a file which has since been renamed after its video (an entry of
    // the recent list from an older version): where that project is now. Any other path as given.
    static QString resolveRenamed(const QString &path);
    // Renames every project that is still named by its content key after its video. Returns
    // (old path, new path) for each file renamed.
    static QList<QPair<QString, QString>> renameKeyNamedProjects();

    // A file name (without suffix) for the project of this video: its base name with what a
    // file system refuses replaced, never empty. "讲座 一.mp4" → "讲座 一".
    static QString projectBaseName(const QString &videoFileName);
    // base, "base (2)", "base (3)", ... for the n-th (from 1) of videos with one base name.
    static QString numberedName(const QString &base, int n);

    // The folder a video's thumbnail strip is kept in beside the autosaved projects.
    static QString stripCacheDirectory();
};
