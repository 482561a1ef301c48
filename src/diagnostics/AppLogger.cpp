/*
 * Sends leveled lines and events to FileLogSink and sends events to crash-report breadcrumbs.
 * While the debug switch is on, it also echoes each entry through messageLogged and the Qt debug
 * stream. Every level method goes through write. The switch is read from AppSettings when the
 * singleton is first built, and setEnabled keeps that setting, the flag and enabledChanged in
 * step.
 */
#include "AppLogger.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QMessageLogger>
#include <QStringList>

#include "app/AppSettings.h"
#include "diagnostics/CrashReporting.h"
#include "diagnostics/FileLogSink.h"
#include "diagnostics/LogBundleExporter.h"

AppLogger *AppLogger::instance()
{
    static AppLogger logger; // lives until process exit, like the log file
    return &logger;
}

// The initial switch state comes from the saved setting, so the console state survives restarts.
AppLogger::AppLogger()
    : m_enabled(AppSettings::debugLogEnabled())
{
}

void AppLogger::debug(const QString &category, const QString &message)
{
    write(QStringLiteral("DEBUG"), category, message, true);
}

void AppLogger::info(const QString &category, const QString &message)
{
    write(QStringLiteral("INFO"), category, message, true);
}

void AppLogger::warn(const QString &category, const QString &message)
{
    write(QStringLiteral("WARN"), category, message, true);
}

void AppLogger::error(const QString &category, const QString &message)
{
    write(QStringLiteral("ERROR"), category, message, true);
}

void AppLogger::log(const QString &category, const QString &message)
{
    info(category, message);
}

void AppLogger::write(const QString &level, const QString &category, const QString &message,
                      bool echoAllowed)
{
    // DEBUG lines are dropped entirely while the switch is off. All other levels always reach the
    // file.
    if (level == QLatin1String("DEBUG") && !m_enabled)
        return;
    FileLogSink::instance().writeLine(level, category, message);
    // Echo lines get their own local timestamp, to the millisecond.
    if (echoAllowed && m_enabled) {
        echo(QStringLiteral("[%1] [%2] %3")
                 .arg(QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd hh:mm:ss.zzz")),
                      category, message));
    }
}

// Each key and value is encoded alone as a one-element JSON array, and the brackets are stripped.
// Key k gives ["k"], so "k". Value 1 gives [1], so 1. The fields k, 1 produce {"k":1}.
QString AppLogger::jsonPayload(std::initializer_list<std::pair<QString, QJsonValue>> fields)
{
    // One element at a time through QJsonDocument: its escaping, and the order given here.
    const auto encoded = [](const QJsonValue &value) {
        const QByteArray array = QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact);
        return QString::fromUtf8(array.mid(1, array.size() - 2));
    };
    QStringList members;
    for (const auto &[key, value] : fields)
        members << encoded(key) + QLatin1Char(':') + encoded(value);
    return QLatin1Char('{') + members.join(QLatin1Char(',')) + QLatin1Char('}');
}

void AppLogger::event(const QString &name, const QString &payload)
{
    FileLogSink::instance().writeEvent(name, payload);
    // Every event also becomes a breadcrumb, so a later crash report shows the events leading up
    // to it.
    CrashReporting::addBreadcrumb(QStringLiteral("telemetry"),
                                  payload.isEmpty() ? name : name + QLatin1Char(' ') + payload);
    if (m_enabled)
        echo(QStringLiteral("[EVENT] %1 %2").arg(name, payload));
}

void AppLogger::echo(const QString &line)
{
    emit messageLogged(line);
    QMessageLogger().debug().noquote() << line;
}

void AppLogger::initializeSession()
{
    // Old log files are pruned, keeping 3, before this session's header and app_started event are
    // written.
    LogBundleExporter::pruneOldLogs(3);
    FileLogSink::instance().writeSessionHeader();
    event(QStringLiteral("app_started"));
}

void AppLogger::setEnabled(bool on)
{
    if (on == m_enabled)
        return;
    // Turning off writes its line while still enabled, so it is echoed once more. Turning on
    // enables first, so its line is echoed too.
    if (!on) {
        write(QStringLiteral("INFO"), QStringLiteral("App"), QStringLiteral("调试控制台已关闭"), true);
        m_enabled = false;
        AppSettings::setDebugLogEnabled(false);
        emit enabledChanged(false);
    } else {
        m_enabled = true;
        AppSettings::setDebugLogEnabled(true);
        emit enabledChanged(true);
        write(QStringLiteral("INFO"), QStringLiteral("App"), QStringLiteral("调试控制台已开启"), true);
    }
}

QString AppLogger::logsDirectory() const
{
    return FileLogSink::instance().logsDirectory();
}
