/*
 * Wraps QtKeychain jobs for one service name, keeping every value in an in-memory map as well.
 * load() reads a set of keys synchronously by running a local event loop until every job answers
 * or the timeout fires. write() and remove() change the map first, then start asynchronous jobs
 * counted by m_pendingWrites. waitForPendingWrites() runs a loop until that count reaches zero.
 * Once a load fails or times out, m_available stays false: later loads return at once and writes
 * stay in memory only.
 */
#include "SecretStore.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QObject>
#include <QTimer>

#include <qt6keychain/keychain.h>

// m_context receives every write and delete callback. Destroying it with the store disconnects
// those callbacks, so none of them runs against a destroyed this.
KeychainSecretStore::KeychainSecretStore(QString service)
    : m_service(std::move(service))
    , m_context(std::make_unique<QObject>())
{
}

KeychainSecretStore::~KeychainSecretStore() = default;

SecretStore::Status KeychainSecretStore::load(const QStringList &keys, int timeoutMs)
{
    if (!m_available)
        return Status::Unavailable;
    if (!QCoreApplication::instance()) {
        m_available = false;
        m_problem = QStringLiteral("no application object");
        return Status::Unavailable;
    }

    struct Progress
    {
        int pending = 0;
        QHash<QString, QString> values;
        QString problem;
    };
    // Every lambda copy shares this object. The connections use the loop as their context, so
    // answers that come after the loop is gone are dropped.
    auto progress = std::make_shared<Progress>();
    progress->pending = int(keys.size());
    QEventLoop loop;
    for (const QString &key : keys) {
        auto *job = new QKeychain::ReadPasswordJob(m_service);
        job->setKey(key);
        // The loop is the context: an answer that comes after the wait is over is ignored.
        QObject::connect(job, &QKeychain::Job::finished, &loop,
                         [progress, key, &loop](QKeychain::Job *finished) {
                             --progress->pending;
                             const auto *read = static_cast<QKeychain::ReadPasswordJob *>(finished);
                             // EntryNotFound counts as a clean answer with no value. Any other
                             // error keeps the last error message and makes the store unavailable.
                             if (finished->error() == QKeychain::NoError)
                                 progress->values.insert(key, read->textData());
                             else if (finished->error() != QKeychain::EntryNotFound)
                                 progress->problem = finished->errorString();
                             if (progress->pending == 0)
                                 loop.quit();
                         });
        job->start();
    }
    // Start-up comes before the window, so nothing else is waiting on this loop.
    if (progress->pending > 0 && timeoutMs > 0) {
        QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
        loop.exec(QEventLoop::ExcludeUserInputEvents);
    }

    // Values that did arrive are kept even on a timeout or an error, and they overwrite older
    // entries in the map.
    m_values.insert(progress->values);
    if (progress->pending > 0) {
        m_available = false;
        m_problem = QStringLiteral("no answer within %1 ms").arg(timeoutMs);
        return Status::TimedOut;
    }
    if (!progress->problem.isEmpty()) {
        m_available = false;
        m_problem = progress->problem;
        return Status::Unavailable;
    }
    return Status::Available;
}

void KeychainSecretStore::write(const QString &key, const QString &value, WriteDone done)
{
    // An empty value means delete. done gets whether a keychain deletion could be sent.
    if (value.isEmpty()) {
        remove(key);
        if (done)
            done(persistsSecrets());
        return;
    }
    // The map is updated before the keychain, so lookups in this process see the value even when
    // storing fails.
    m_values.insert(key, value);
    if (!persistsSecrets()) {
        if (done)
            done(false);
        return;
    }
    auto *job = new QKeychain::WritePasswordJob(m_service);
    job->setKey(key);
    job->setTextData(value);
    // The count goes up before start(), so the decrement in finishPending() always has a matching
    // increment.
    ++m_pendingWrites;
    QObject::connect(job, &QKeychain::Job::finished, m_context.get(),
                     [this, done = std::move(done)](QKeychain::Job *finished) {
                         const bool stored = finished->error() == QKeychain::NoError;
                         finishPending();
                         if (done)
                             done(stored);
                     });
    job->start();
}

void KeychainSecretStore::remove(const QString &key)
{
    m_values.remove(key);
    if (!persistsSecrets())
        return;
    auto *job = new QKeychain::DeletePasswordJob(m_service);
    job->setKey(key);
    ++m_pendingWrites;
    QObject::connect(job, &QKeychain::Job::finished, m_context.get(),
                     [this](QKeychain::Job *) { finishPending(); });
    job->start();
}

void KeychainSecretStore::finishPending()
{
    --m_pendingWrites;
    // m_waitLoop is non-null only while waitForPendingWrites() is waiting.
    if (m_pendingWrites == 0 && m_waitLoop)
        m_waitLoop->quit();
}

bool KeychainSecretStore::waitForPendingWrites(int timeoutMs)
{
    if (m_pendingWrites == 0)
        return true;
    QEventLoop loop;
    m_waitLoop = &loop;
    // Returns false if writes are still pending at the timeout. They may finish later and still
    // lower the count.
    QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
    loop.exec(QEventLoop::ExcludeUserInputEvents);
    m_waitLoop = nullptr;
    return m_pendingWrites == 0;
}

bool KeychainSecretStore::persistsSecrets() const
{
    return m_available && QCoreApplication::instance();
}

std::unique_ptr<SecretStore> createDefaultSecretStore(const QString &settingsFilePath)
{
    // The settings file path is part of the service name, so separate settings files keep separate
    // keychain entries.
    return std::make_unique<KeychainSecretStore>(QStringLiteral("TovalySoft/Tovaly (%1)").arg(settingsFilePath));
}
