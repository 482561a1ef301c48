/*
 * Keeps one shared service alive only while its clients are alive. publish writes the address file
 * atomically (URL line, then pid line) and starts a timer that calls poll every 500 ms unless
 * setPollMs changes it. Each poll removes client files whose name is not a live pid. Once none has
 * been alive for the idle grace, poll removes the address, looks once more, and then either
 * republishes or stops the timer and emits unused. The destructor deletes the address file only
 * when it still begins with this service's URL.
 */
#include "SharedService.h"
#include "app/ProcessAlive.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QSaveFile>
#include <QTimer>

#ifdef Q_OS_UNIX
#include <cerrno>
#include <csignal>
#endif

namespace {


} // namespace

SharedService::SharedService(const QString &stateDir, const QString &baseUrl, QObject *parent)
    : QObject(parent)
    , m_stateDir(stateDir)
    , m_baseUrl(baseUrl)
    , m_timer(new QTimer(this))
{
    m_timer->setInterval(500);
    connect(m_timer, &QTimer::timeout, this, &SharedService::poll);
}

SharedService::~SharedService()
{
    // Only our own address is taken back: a successor may already have written its own.
    QFile file(addressFile(m_stateDir));
    // The prefix includes the newline, so a URL that is merely the start of another's, such as
    // port 80 against port 8080, does not match.
    if (file.open(QIODevice::ReadOnly) && file.readAll().startsWith(QByteArray(m_baseUrl.toUtf8() + '\n'))) {
        file.close();
        file.remove();
    }
}

QString SharedService::addressFile(const QString &stateDir)
{
    return QDir(stateDir).filePath(QStringLiteral("service.address"));
}

QString SharedService::clientsDir(const QString &stateDir)
{
    return QDir(stateDir).filePath(QStringLiteral("clients"));
}

bool SharedService::pruneClients(const QString &stateDir)
{
    QDir dir(clientsDir(stateDir));
    bool any = false;
    const QStringList names = dir.entryList(QDir::Files);
    for (const QString &name : names) {
        bool ok = false;
        // A file name that is not a whole number, such as "notes", fails toLongLong and is removed
        // as if its program had ended.
        const qint64 pid = name.toLongLong(&ok);
        if (ok && processAlive(pid))
            any = true;
        else
            dir.remove(name);
    }
    return any;
}

void SharedService::setPollMs(int ms)
{
    m_timer->setInterval(ms);
}

bool SharedService::publish(QString *error)
{
    QDir().mkpath(clientsDir(m_stateDir));
    QSaveFile file(addressFile(m_stateDir));
    if (!file.open(QIODevice::WriteOnly)) {
        *error = QStringLiteral("cannot write %1").arg(file.fileName());
        return false;
    }
    file.write(m_baseUrl.toUtf8() + '\n' + QByteArray::number(QCoreApplication::applicationPid()) + '\n');
    if (!file.commit()) {
        *error = QStringLiteral("cannot write %1").arg(file.fileName());
        return false;
    }
    // Resetting the idle start means a republish from poll begins a fresh grace period. The
    // immediate poll clears stale client files without waiting for the first tick.
    m_idleSinceMs = -1;
    m_timer->start();
    poll();
    return true;
}

void SharedService::poll()
{
    if (pruneClients(m_stateDir)) {
        m_idleSinceMs = -1;
        return;
    }
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    if (m_idleSinceMs < 0)
        m_idleSinceMs = now;
    if (now - m_idleSinceMs < m_idleGraceMs)
        return;
    // The address goes first, then one more look: a program that registered meanwhile has either
    // found the address (and is listed now) or will start a service of its own.
    QFile::remove(addressFile(m_stateDir));
    if (pruneClients(m_stateDir)) {
        QString error;
        publish(&error);
        return;
    }
    m_timer->stop();
    emit unused();
}
