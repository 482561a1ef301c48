/*
 * Appends timestamped log lines to one file per local day and rolls that file over by size. Each
 * write takes one process-wide mutex, and then checks that the file is open for today's date. It
 * rotates if the file is over the limit, writes and flushes the line, and checks the size again.
 * Rotation renames today's file to the lowest free numbered name and opens a fresh file at the
 * plain path. The mutex and the interface-language source are shared by every sink, including test
 * ones.
 */
#include "FileLogSink.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QMutex>
#include <QStandardPaths>
#include <QSysInfo>

#include "app/AppSettings.h"

namespace {

// One mutex for all sinks; writeLine, flush and setClock each take it before touching the file or
// the clock.
QMutex &fileMutex()
{
    static QMutex mutex;
    return mutex;
}

// Static storage lets the source be set before instance() is first called; only writeSessionHeader
// reads it.
std::function<QString()> &uiLanguageSource()
{
    static std::function<QString()> source;
    return source;
}

} // namespace

FileLogSink &FileLogSink::instance()
{
    static FileLogSink sink(QDir(QStandardPaths::writableLocation(QStandardPaths::AppDataLocation))
                                .filePath(QStringLiteral("logs")));
    return sink;
}

FileLogSink::FileLogSink(QString logsDirectory)
    : m_logsDirectory(QDir(logsDirectory).absolutePath())
    , m_clock([] { return QDateTime::currentDateTime(); })
{
    QDir().mkpath(m_logsDirectory);
}

FileLogSink::~FileLogSink() = default;

void FileLogSink::setUiLanguageSource(std::function<QString()> source)
{
    uiLanguageSource() = std::move(source);
}

QString FileLogSink::today() const
{
    return m_clock().date().toString(QStringLiteral("yyyy-MM-dd"));
}

QString FileLogSink::currentLogFilePath() const
{
    return QDir(m_logsDirectory).filePath(QStringLiteral("tovaly_%1.log").arg(today()));
}

void FileLogSink::writeLine(const QString &level, const QString &category, const QString &message)
{
    QMutexLocker lock(&fileMutex());
    writeLineLocked(level, category, message);
}

void FileLogSink::writeLineLocked(const QString &level, const QString &category,
                                  const QString &message)
{
    // A date change since the last line reopens the file, so a line written just after midnight
    // goes into the new day's file.
    ensureOpen();
    if (!m_file || !m_file->isOpen())
        return;
    // Checked before writing too, because append mode can reopen a file that is already at the
    // limit.
    rotateIfNeeded();
    if (!m_file || !m_file->isOpen())
        return;
    const QString stamp = m_clock().toString(QStringLiteral("yyyy-MM-dd hh:mm:ss.zzz"));
    const QString line = QStringLiteral("[%1] [%2] [%3] %4").arg(stamp, level, category, message);
    // One write per line, so a full disk loses whole lines rather than splitting them.
    QByteArray bytes = line.toUtf8();
    bytes.append('\n');
    m_file->write(bytes);
    m_file->flush();
    rotateIfNeeded();
}

void FileLogSink::writeEvent(const QString &name, const QString &payload)
{
    // An empty payload gives just the name, with no trailing space.
    const QString text = payload.isEmpty() ? name : name + QLatin1Char(' ') + payload;
    writeLine(QStringLiteral("EVENT"), QStringLiteral("telemetry"), text);
}

void FileLogSink::writeSessionHeader()
{
    QString version = QCoreApplication::applicationVersion();
    if (version.isEmpty())
        version = QStringLiteral("unknown");
    // Falls back to "auto" when no source is set or it returns an empty string.
    QString language = uiLanguageSource() ? uiLanguageSource()() : QString();
    if (language.isEmpty())
        language = QStringLiteral("auto");
    const QString text =
        QStringLiteral("session_start version=%1 os=%2/%3 locale=%4 ui_lang=%5 debug_ui=%6")
            .arg(version, QSysInfo::productType(), QSysInfo::productVersion(),
                 QLocale::system().name(), language,
                 AppSettings::debugLogEnabled() ? QStringLiteral("on") : QStringLiteral("off"));
    writeLine(QStringLiteral("INFO"), QStringLiteral("App"), text);
}

void FileLogSink::flush()
{
    QMutexLocker lock(&fileMutex());
    if (m_file && m_file->isOpen())
        m_file->flush();
}

void FileLogSink::ensureOpen()
{
    const QString date = today();
    // m_fileDate records which day's file is open; a null m_file also forces an open on the first
    // write.
    if (!m_file || m_fileDate != date) {
        m_fileDate = date;
        reopenCurrentFile();
    }
}

void FileLogSink::reopenCurrentFile()
{
    // The old file is closed before the new one is constructed, so rotation can reopen the same
    // path.
    m_file.reset();
    m_file = std::make_unique<QFile>(currentLogFilePath());
    // Text mode: "\n" becomes CR LF on Windows.
    m_file->open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Text);
}

void FileLogSink::rotateIfNeeded()
{
    if (!m_file || !m_file->isOpen() || m_file->size() < kRotateSize)
        return;
    m_file->flush();
    m_file->close();
    const QString current = currentLogFilePath();
    const QString target = nextRotatedLogFilePath();
    // If the rename fails, the same file is reopened for appending; it stays over the limit, so
    // the next write tries rotating again.
    if (QFile::rename(current, target)) {
        reopenCurrentFile();
    } else {
        m_file->open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Text);
    }
}

QString FileLogSink::nextRotatedLogFilePath() const
{
    const QDir dir(m_logsDirectory);
    const QString date = today();
    // The lowest free number wins: with ".1" and ".2" present this returns ".3". Past 9999, a
    // time-of-day name is used.
    for (int n = 1; n <= 9999; ++n) {
        const QString candidate = dir.filePath(QStringLiteral("tovaly_%1.%2.log").arg(date).arg(n));
        if (!QFileInfo::exists(candidate))
            return candidate;
    }
    return dir.filePath(QStringLiteral("tovaly_%1_%2.log")
                            .arg(date, m_clock().toString(QStringLiteral("HHmmsszzz"))));
}

std::unique_ptr<FileLogSink> FileLogSinkTestAccess::create(const QString &logsDirectory)
{
    return std::unique_ptr<FileLogSink>(new FileLogSink(logsDirectory));
}

void FileLogSinkTestAccess::setClock(FileLogSink &sink, std::function<QDateTime()> clock)
{
    // Holding the mutex keeps a clock swap from racing a write that is reading m_clock.
    QMutexLocker lock(&fileMutex());
    sink.m_clock = std::move(clock);
}
