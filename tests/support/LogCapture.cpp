/*
 * Gives tests two views of logging. One is the log file's bytes, read after a flush, either whole
 * or from an offset taken at construction. The other, through LogLines, is each line AppLogger
 * emits through messageLogged while the object lives, with Qt's console output silenced.
 */
#include "LogCapture.h"

#include <QFile>

#include "diagnostics/AppLogger.h"
#include "diagnostics/FileLogSink.h"

namespace tovaly::test {

namespace {

QByteArray readTodaysLog()
{
    FileLogSink::instance().flush();
    QFile file(FileLogSink::instance().currentLogFilePath());
    // A file that cannot be opened reads as empty.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

QString todaysLogText()
{
    return QString::fromUtf8(readTodaysLog());
}

LogFileWindow::LogFileWindow()
    : m_start(readTodaysLog().size())
{
}

QString LogFileWindow::text() const
{
    return QString::fromUtf8(readTodaysLog().mid(m_start));
}

LogLines::LogLines()
{
    // A handler that drops everything keeps qDebug output off the console; the old handler is kept
    // so it can be restored.
    m_previous = qInstallMessageHandler([](QtMsgType, const QMessageLogContext &, const QString &) {});
    AppLogger::instance()->setEnabled(true);
    // m_context is the connection's context object, so the lambda that captures this is
    // disconnected when that member is destroyed along with this object.
    QObject::connect(AppLogger::instance(), &AppLogger::messageLogged, &m_context,
                     [this](const QString &line) { m_lines << line; });
}

LogLines::~LogLines()
{
    // The logger is left disabled, whatever its state was before construction.
    AppLogger::instance()->setEnabled(false);
    qInstallMessageHandler(m_previous);
}

bool LogLines::contains(const QString &text) const
{
    for (const QString &line : m_lines) {
        if (line.contains(text))
            return true;
    }
    return false;
}

QString LogLines::eventPayload(const QString &name) const
{
    // The trailing space keeps "save" from matching a "saveAs" event; "[EVENT] save {\"a\":1}"
    // gives "{\"a\":1}".
    const QString prefix = QStringLiteral("[EVENT] ") + name + QLatin1Char(' ');
    // The search runs from the newest line back, so the last matching event wins.
    for (auto it = m_lines.crbegin(); it != m_lines.crend(); ++it) {
        if (it->startsWith(prefix))
            return it->mid(prefix.size());
    }
    return {};
}

} // namespace tovaly::test
