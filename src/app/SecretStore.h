#pragma once

#include <QHash>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

class QEventLoop;
class QObject;

// Where the settings keep secrets (API keys, tokens): never in the settings file. Every secret is
// read once at start-up; later reads come from memory. Writes report when they have reached
// lasting storage, so a caller can drop an older copy only once the new one is safe.
class SecretStore
{
public:
    enum class Status {
        Available,   // secrets outlive the run
        Unavailable, // no credential store works: secrets are kept for this run only
        TimedOut,    // the store did not answer in time (a locked keyring): this run only
    };
    // stored is true once the value is kept beyond this run.
    using WriteDone = std::function<void(bool stored)>;

    virtual ~SecretStore() = default;

    // Reads the given keys once, waiting at most timeoutMs.
    virtual Status load(const QStringList &keys, int timeoutMs) = 0;
    virtual QString read(const QString &key) const = 0;
    virtual void write(const QString &key, const QString &value, WriteDone done = {}) = 0;
    virtual void remove(const QString &key) = 0;
    // Waits (at most timeoutMs) until every change has reached the store; false if some has not.
    virtual bool waitForPendingWrites(int timeoutMs) = 0;
    // Whether secrets written now are still there in the next run.
    virtual bool persistsSecrets() const = 0;
};

// Secrets in memory that count as stored: the stand-in for a working credential store in tests.
class MemorySecretStore final : public SecretStore
{
public:
    Status load(const QStringList &, int) override { return Status::Available; }
    QString read(const QString &key) const override { return m_values.value(key); }
    void write(const QString &key, const QString &value, WriteDone done = {}) override
    {
        m_values.insert(key, value);
        if (done)
            done(true);
    }
    void remove(const QString &key) override { m_values.remove(key); }
    bool waitForPendingWrites(int) override { return true; }
    bool persistsSecrets() const override { return true; }

private:
    QHash<QString, QString> m_values;
};

// The operating system's credential store, with the values held in memory in front of it. When no
// credential store answers, the secrets stay in memory for this run and are written nowhere.
class KeychainSecretStore final : public SecretStore
{
public:
    explicit KeychainSecretStore(QString service);
    ~KeychainSecretStore() override;

    Status load(const QStringList &keys, int timeoutMs) override;
    QString read(const QString &key) const override { return m_values.value(key); }
    void write(const QString &key, const QString &value, WriteDone done = {}) override;
    void remove(const QString &key) override;
    bool waitForPendingWrites(int timeoutMs) override;
    bool persistsSecrets() const override;

    // Why the store is unusable, when it is (for the start-up log line).
    QString problem() const { return m_problem; }

private:
    void finishPending();

    QString m_service;
    QHash<QString, QString> m_values;
    bool m_available = true;
    QString m_problem;
    int m_pendingWrites = 0;
    QEventLoop *m_waitLoop = nullptr;
    // Context of the jobs' completion handlers: they end with the store.
    std::unique_ptr<QObject> m_context;
};

// The credential store entry set of one settings profile: secrets belong to the settings file they
// were entered for, so a second profile (a portable or test profile) never sees the first one's.
std::unique_ptr<SecretStore> createDefaultSecretStore(const QString &settingsFilePath);
