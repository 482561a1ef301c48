#pragma once

#include <initializer_list>
#include <utility>

#include <QJsonValue>
#include <QObject>
#include <QString>

// The log front every part of the application writes to: levels, categories and structured
// events. Lines go to the daily log file; with the debug switch on, DEBUG lines are written too and
// every line is echoed to the in-window console through messageLogged.
class AppLogger final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(AppLogger)

public:
    static AppLogger *instance();

    void debug(const QString &category, const QString &message);
    void info(const QString &category, const QString &message);
    void warn(const QString &category, const QString &message);
    void error(const QString &category, const QString &message);
    void log(const QString &category, const QString &message);
    void write(const QString &level, const QString &category, const QString &message,
               bool echoAllowed);
    void event(const QString &name, const QString &payload = QString());
    // A compact JSON object whose keys keep the given order (a QJsonObject would sort them);
    // keys and values are escaped as JSON, so text from outside cannot break the line.
    static QString jsonPayload(std::initializer_list<std::pair<QString, QJsonValue>> fields);

    void initializeSession();
    bool isEnabled() const { return m_enabled; }
    void setEnabled(bool on);
    QString logsDirectory() const;

signals:
    void enabledChanged(bool enabled);
    void messageLogged(const QString &line);

private:
    AppLogger();
    void echo(const QString &line);

    bool m_enabled = false;
};
