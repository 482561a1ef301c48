#include "SecretStore.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include <qt6keychain/keychain.h>

KeychainSecretStore::KeychainSecretStore(QString service)
    : m_service(std::move(service))
{
}

QString KeychainSecretStore::read(const QString &key)
{
    if (const auto it = m_cache.constFind(key); it != m_cache.constEnd())
        return it.value();
    if (!m_backendAvailable || !QCoreApplication::instance()) {
        m_cache.insert(key, QString());
        return {};
    }

    QKeychain::ReadPasswordJob job(m_service);
    job.setAutoDelete(false);
    job.setKey(key);
    QEventLoop loop;
    bool finished = false;
    QObject::connect(&job, &QKeychain::Job::finished, &loop, [&loop, &finished] {
        finished = true;
        loop.quit();
    });
    QTimer::singleShot(5000, &loop, &QEventLoop::quit);
    job.start();
    loop.exec(QEventLoop::ExcludeUserInputEvents);

    QString value;
    if (!finished) {
        m_backendAvailable = false;
    } else if (job.error() == QKeychain::NoError) {
        value = job.textData();
    } else if (job.error() != QKeychain::EntryNotFound) {
        // No usable credential store on this machine: keep secrets in memory from now on.
        m_backendAvailable = false;
    }
    m_cache.insert(key, value);
    return value;
}

void KeychainSecretStore::write(const QString &key, const QString &value)
{
    if (value.isEmpty()) {
        remove(key);
        return;
    }
    m_cache.insert(key, value);
    if (!m_backendAvailable || !QCoreApplication::instance())
        return;
    auto *job = new QKeychain::WritePasswordJob(m_service, QCoreApplication::instance());
    job->setKey(key);
    job->setTextData(value);
    ++m_pendingWrites;
    QObject::connect(job, &QKeychain::Job::finished, QCoreApplication::instance(),
                     [this](QKeychain::Job *) { --m_pendingWrites; });
    job->start();
}

void KeychainSecretStore::remove(const QString &key)
{
    m_cache.insert(key, QString());
    if (!m_backendAvailable || !QCoreApplication::instance())
        return;
    auto *job = new QKeychain::DeletePasswordJob(m_service, QCoreApplication::instance());
    job->setKey(key);
    ++m_pendingWrites;
    QObject::connect(job, &QKeychain::Job::finished, QCoreApplication::instance(),
                     [this](QKeychain::Job *) { --m_pendingWrites; });
    job->start();
}

void KeychainSecretStore::waitForPendingWrites(int timeoutMs)
{
    QElapsedTimer timer;
    timer.start();
    while (m_pendingWrites > 0 && timer.elapsed() < timeoutMs)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
}

std::unique_ptr<SecretStore> createDefaultSecretStore(const QString &settingsFilePath)
{
    return std::make_unique<KeychainSecretStore>(QStringLiteral("TovalySoft/Tovaly (%1)").arg(settingsFilePath));
}
