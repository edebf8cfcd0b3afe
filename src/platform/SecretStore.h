#pragma once
// The secret store: secrets (access codes, tokens) by key, kept by the desktop's
// Secret Service under the service name "Tolvek".
//
// When no Secret Service answers (no session bus, no keyring daemon, a locked
// or refusing keyring, or no answer within the timeout) the store switches to
// memory for the rest of the process: secrets written from then on live only
// as long as the process, and isPersistent() is false. A secret is never
// written anywhere else: not to the defaults store, a file, a log or stdout.
//
// Calls are synchronous: each runs its Secret Service request in a local event
// loop and returns when it is answered or the timeout has passed. Call from
// the main thread (a QCoreApplication must exist). Calls may nest (an event
// handled while waiting may call the store again).

#include <QHash>
#include <QString>

#include <chrono>
#include <mutex>
#include <optional>

namespace tolvek {

class SecretStore {
public:
    enum class Storage { secretService, memoryOnly };

    // The store of the process, service "Tolvek".
    static SecretStore& standard();

    explicit SecretStore(QString service = QStringLiteral("Tolvek"),
                         std::chrono::milliseconds timeout = std::chrono::seconds(5));
    SecretStore(const SecretStore&) = delete;
    SecretStore& operator=(const SecretStore&) = delete;

    QString service() const { return service_; }

    // The secret stored under the key; nothing when there is none.
    std::optional<QString> readSecret(const QString& key);

    // Stores the secret under the key (replacing any earlier one); says where
    // it went.
    Storage writeSecret(const QString& key, const QString& secret);

    // Removes the secret under the key; removing a missing one is no error.
    void removeSecret(const QString& key);

    // True while secrets reach the Secret Service. The first call asks the
    // service (a read of an absent key) when no request has been made yet.
    bool isPersistent();

private:
    enum class Mode { unknown, secretService, memoryOnly };
    void markAnswered();
    void switchToMemory(const QString& reason);

    const QString service_;
    const std::chrono::milliseconds timeout_;
    std::mutex mutex_;  // guards mode_ and memory_, never held while waiting
    Mode mode_ = Mode::unknown;
    QHash<QString, QString> memory_;  // every secret known to this process
};

}  // namespace tolvek
