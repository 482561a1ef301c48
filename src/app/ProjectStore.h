#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QString>

class ProjectContext;

// Saves a project (the video's path and fingerprint, what probing found, the transcript, every
// clip with its ranges and choices, the export choices) as a UTF-8 JSON file, and reads it back.
// Writes are atomic: a reader sees the old file or the new one, never half of one. A load that
// fails leaves the project it was given untouched.
class ProjectStore final
{
public:
    ProjectStore() = delete;

    static constexpr int kFormatVersion = 1;
    static constexpr auto kFileSuffix = "tovaly";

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

    static Fingerprint fingerprintOf(const QString &videoPath);

    static bool save(const ProjectContext &project, const QString &path, QString *error);
    static bool load(const QString &path, ProjectContext *project, QString *error);
    // As load, and also hands back the fingerprint the file recorded for its video.
    static bool load(const QString &path, ProjectContext *project, QString *error,
                     Fingerprint *savedFingerprint);

    // The file's bytes for a project whose video has the given fingerprint (pure; no file access).
    static QByteArray toJson(const ProjectContext &project, const Fingerprint &fingerprint);
    // The same in two steps: the project's content (quick, on the project's thread), then the
    // bytes with the fingerprint filled in (anywhere).
    static QJsonObject toJsonObject(const ProjectContext &project);
    static QByteArray toJson(QJsonObject root, const Fingerprint &fingerprint);
    // Writes bytes atomically (a temporary file renamed over the target), creating the folder.
    static bool writeAtomically(const QByteArray &bytes, const QString &path, QString *error);

    // The folder autosaved projects live in (the data location's "projects").
    static QString projectsDirectory();
    // Where the project of a video with this fingerprint is autosaved.
    static QString autosavePath(const Fingerprint &fingerprint);
};
