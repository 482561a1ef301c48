#pragma once

#include <QDateTime>
#include <QString>

#include <functional>
#include <memory>

class QFile;

// Writes log lines into one UTF-8 file per local day under the data directory's "logs" folder,
// rotating a file once it reaches 2 MiB. Every line is flushed at once; all file work is
// serialised by one mutex so lines from several threads never interleave.
class FileLogSink final
{
public:
    static FileLogSink &instance();

    ~FileLogSink();
    FileLogSink(const FileLogSink &) = delete;
    FileLogSink &operator=(const FileLogSink &) = delete;

    QString logsDirectory() const { return m_logsDirectory; }
    QString currentLogFilePath() const;

    void writeLine(const QString &level, const QString &category, const QString &message);
    void writeEvent(const QString &name, const QString &payload);
    void writeSessionHeader();
    void flush();

    // The session header reports the interface language through this source.
    static void setUiLanguageSource(std::function<QString()> source);

    static constexpr qint64 kRotateSize = 2 * 1024 * 1024;

private:
    friend class FileLogSinkTestAccess;
    explicit FileLogSink(QString logsDirectory);

    void writeLineLocked(const QString &level, const QString &category, const QString &message);
    void ensureOpen();
    void reopenCurrentFile();
    void rotateIfNeeded();
    QString nextRotatedLogFilePath() const;
    QString today() const;

    QString m_logsDirectory;
    QString m_fileDate;
    std::unique_ptr<QFile> m_file;
    std::function<QDateTime()> m_clock;
};

// Test seam: a sink on any directory with a controllable clock.
class FileLogSinkTestAccess
{
public:
    static std::unique_ptr<FileLogSink> create(const QString &logsDirectory);
    static void setClock(FileLogSink &sink, std::function<QDateTime()> clock);
};
