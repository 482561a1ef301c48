#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

namespace tovaly::test {

// Today's log file as written so far (pending lines flushed first).
QString todaysLogText();

// The part of today's log file written since this object was made.
class LogFileWindow
{
public:
    LogFileWindow();
    QString text() const;

private:
    qsizetype m_start = 0;
};

// The lines the logger echoes while this object lives, with the console kept quiet.
class LogLines
{
public:
    LogLines();
    ~LogLines();
    LogLines(const LogLines &) = delete;
    LogLines &operator=(const LogLines &) = delete;

    const QStringList &lines() const { return m_lines; }
    bool contains(const QString &text) const;
    // The payload of the last event of that name, or an empty string.
    QString eventPayload(const QString &name) const;

private:
    QObject m_context;
    QStringList m_lines;
    QtMessageHandler m_previous = nullptr;
};

} // namespace tovaly::test
