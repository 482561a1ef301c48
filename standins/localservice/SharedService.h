#pragma once

#include <QObject>
#include <QString>

class QTimer;

// One stand-in shared by every program of a user (the window, tovaly, the scripts): the service
// that holds the state folder publishes its address in "service.address" (base URL, then its pid)
// there, and each program that uses it leaves a file named after its pid in "clients/". The
// service ends once no such program is alive any more, a killed one included.
class SharedService final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(SharedService)

public:
    SharedService(const QString &stateDir, const QString &baseUrl, QObject *parent = nullptr);
    ~SharedService() override;

    static QString addressFile(const QString &stateDir);
    static QString clientsDir(const QString &stateDir);
    // Removes the files of programs that have ended; whether any listed program is still alive.
    static bool pruneClients(const QString &stateDir);

    // How long the service waits with no client before it ends (a starter registers itself before
    // it starts the service, so this only covers a starter that died in between).
    void setIdleGraceMs(int ms) { m_idleGraceMs = ms; }
    void setPollMs(int ms);
    bool publish(QString *error);

signals:
    void unused();

private:
    void poll();

    QString m_stateDir;
    QString m_baseUrl;
    QTimer *m_timer = nullptr;
    int m_idleGraceMs = 3000;
    qint64 m_idleSinceMs = -1;
};
