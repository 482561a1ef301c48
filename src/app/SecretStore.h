#pragma once

#include <QHash>
#include <QSet>
#include <QString>

#include <memory>

// Where the settings keep secrets (API keys, tokens): never in the settings file.
class SecretStore
{
public:
    virtual ~SecretStore() = default;
    virtual QString read(const QString &key) = 0;
    virtual void write(const QString &key, const QString &value) = 0;
    virtual void remove(const QString &key) = 0;
};

// Secrets held for the running process only.
class MemorySecretStore final : public SecretStore
{
public:
    QString read(const QString &key) override { return m_values.value(key); }
    void write(const QString &key, const QString &value) override { m_values.insert(key, value); }
    void remove(const QString &key) override { m_values.remove(key); }

private:
    QHash<QString, QString> m_values;
};

// The operating system's credential store, with a cache in front. Reads block briefly the first
// time a key is asked for; writes go out in the background. When no credential store answers, the
// secrets stay in memory for this run and are never written anywhere.
class KeychainSecretStore final : public SecretStore
{
public:
    explicit KeychainSecretStore(QString service);

    QString read(const QString &key) override;
    void write(const QString &key, const QString &value) override;
    void remove(const QString &key) override;

    bool backendAvailable() const { return m_backendAvailable; }
    // Waits until every background write has reached the store (tests, shutdown).
    void waitForPendingWrites(int timeoutMs = 5000);

private:
    QString m_service;
    QHash<QString, QString> m_cache;
    bool m_backendAvailable = true;
    int m_pendingWrites = 0;
};

// The credential store entry set of one settings profile: secrets belong to the settings file they
// were entered for, so a second profile (a portable or test profile) never sees the first one's.
std::unique_ptr<SecretStore> createDefaultSecretStore(const QString &settingsFilePath);
