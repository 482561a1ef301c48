#pragma once

#include <QDateTime>
#include <QElapsedTimer>
#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QPair>
#include <QPointer>

#include "cli/CliRunner.h"

class VideoRoad;

// tovaly run FILE… --out DIR: the whole road for each video (transcription, analysis, the top N
// clips exported with the chosen look and checked), up to --jobs videos at a time, with
// DIR/report.json rewritten after every video. A video the report already names as done, whose
// file is unchanged and whose clips are all still there, is skipped.
// With --list and --index it is one task of an array job: one line of the list, its own folder under a
// lock, and DIR/name/result.json instead of report.json (tovaly report joins them).
class BatchRunner final : public CliRunner
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(BatchRunner)

public:
    explicit BatchRunner(const CliContext &context, QObject *parent = nullptr);
    void start() override;
    void interrupt() override;

    // Whether a report entry still stands for the input as it is now (pure apart from the files
    // it looks at).
    static bool entryStillDone(const QJsonObject &entry, const QString &inputPath);
    // The folder of one video's clips inside DIR: its file name without extension, made unique
    // among the names already taken.
    static QString outputFolderName(const QString &inputPath, const QStringList &taken);
    // The folder of one input of this run: the one the last report gave it, when that is a plain
    // name inside DIR that no other input of this run has, else a new one (outputFolderName).
    static QString folderFor(const QString &inputPath, const QString &previousFolder, const QStringList &taken,
                             const QStringList &thisRun);
    // The inputs with every later naming of a file already named left out (another spelling, a
    // link to it); those left out go to *duplicates as pairs "duplicate, first naming".
    static QStringList distinctInputs(const QStringList &files, QList<QPair<QString, QString>> *duplicates);

private:
    enum class Step { Transcribe, Analyze, Export };
    struct Job
    {
        QString input;
        QString label;
        QString folder;
        QPointer<VideoRoad> road;
        Step step = Step::Transcribe;
        QElapsedTimer clock;
        QJsonObject times;
    };

    void startNextJobs();
    void runJob(int index);
    void onStep(int index, CliExitCode code, const QString &message);
    void finishJob(int index, CliExitCode code, const QString &message);
    // Saves the video's project beside its clips; the path, or empty when there is nothing to save.
    QString saveProject(const Job &job, VideoRoad *road) const;
    void writeReport();
    void finishWhenIdle();
    // One task of an array job: false when it has already finished (refused, held, or still done).
    bool prepareUnit();
    // Creates the folder's lock, or takes over a stale one; false while another live task holds it.
    bool takeLock(const QString &folderPath);
    void releaseLock();
    QJsonObject settingsJson() const;

    QString m_outDir;
    QDateTime m_startedAt;
    QList<Job> m_jobs;
    QList<QJsonObject> m_entries;   // per input, in input order
    QList<CliExitCode> m_results;   // per input
    QList<int> m_pending;
    int m_active = 0;
    QJsonObject m_previous;         // the report found at start
    bool m_interrupted = false;
    bool m_unit = false;            // one task of an array job
    int m_unitIndex = -1;
    QJsonObject m_engine;           // the engine's job and task ids
    QString m_lockPath;             // the lock this task holds
    QByteArray m_lockBytes;
};
