/*
 * Reads, writes and removes secrets through QtKeychain, turning each asynchronous job into a
 * blocking call, and falls back to an in-process table once a job fails. The mode starts unknown,
 * settles on the service at the first answer and moves to memory on a failure, from which nothing
 * moves it back. The mutex is released while a job runs and taken again to record its outcome. The
 * table is also filled while the service works, so secrets already read or written stay readable
 * after a switch.
 */
#include "SecretStore.h"

#include <QDebug>
#include <QEventLoop>
#include <QTimer>
#include <qt6keychain/keychain.h>

namespace tolvek {

namespace {

// The default status is failed, so a job that never reports counts as a failure.
struct Outcome {
    enum class Status { ok, notFound, failed };
    Status status = Status::failed;
    QString text;    // the secret of a successful read
    QString reason;  // why a request failed (never holds a secret)
};

// Read by isPersistent() just to see whether the service answers; notFound serves as well as ok.
const QString kProbeKey = QStringLiteral("tolvek.secret-store.probe");

// Runs the job in a local event loop until it finishes or the timeout passes.
// The job deletes itself once finished, also after a timeout.
Outcome runJob(QKeychain::Job* job, std::chrono::milliseconds timeout) {
    using Status = Outcome::Status;
    Outcome outcome;
    // Preset for the timeout, when the handler below never runs; a reported error replaces it.
    outcome.reason = QStringLiteral("no answer from the Secret Service within %1 ms").arg(timeout.count());
    job->setAutoDelete(true);
    job->setInsecureFallback(false);  // never a plain-text copy
    QEventLoop loop;
    bool finished = false;
    // The handler writes to locals by reference. With `loop` as its context the connection ends
    // when this function returns, so a job finishing after the timeout cannot touch them.
    QObject::connect(job, &QKeychain::Job::finished, &loop, [&](QKeychain::Job* done) {
        finished = true;
        switch (done->error()) {
            case QKeychain::NoError:
                outcome.status = Status::ok;
                if (auto* read = qobject_cast<QKeychain::ReadPasswordJob*>(done)) outcome.text = read->textData();
                break;
            case QKeychain::EntryNotFound:
                outcome.status = Status::notFound;
                break;
            default:
                outcome.status = Status::failed;
                outcome.reason = done->errorString();
                break;
        }
        loop.quit();
    });
    QTimer::singleShot(timeout, &loop, &QEventLoop::quit);
    job->start();
    // If start() has already emitted finished, the quit() came before exec() and would be lost,
    // leaving the loop to wait out the whole timeout.
    if (!finished) loop.exec(QEventLoop::ExcludeUserInputEvents);
    return outcome;
}

Outcome runRead(const QString& service, const QString& key, std::chrono::milliseconds timeout) {
    auto* job = new QKeychain::ReadPasswordJob(service);
    job->setKey(key);
    return runJob(job, timeout);
}

}  // namespace

SecretStore& SecretStore::standard() {
    // Never deleted, so the reference stays valid during static destruction.
    static SecretStore* const store = new SecretStore();
    return *store;
}

SecretStore::SecretStore(QString service, std::chrono::milliseconds timeout)
    : service_(std::move(service)), timeout_(timeout) {}

// Call with the mutex held. Only unknown changes, so a late answer cannot undo a switch to memory.
void SecretStore::markAnswered() {
    if (mode_ == Mode::unknown) mode_ = Mode::secretService;
}

// Call with the mutex held. The early return keeps the warning to one per store.
void SecretStore::switchToMemory(const QString& reason) {
    if (mode_ == Mode::memoryOnly) return;
    mode_ = Mode::memoryOnly;
    qWarning().noquote() << "Secret Service unavailable (" + reason +
                                "); secrets are kept in memory until the program ends";
}

std::optional<QString> SecretStore::readSecret(const QString& key) {
    {
        // This scope ends before the wait: a nested call on the same thread would deadlock on the
        // non-recursive mutex.
        std::lock_guard lock(mutex_);
        if (mode_ == Mode::memoryOnly) {
            auto it = memory_.constFind(key);
            if (it == memory_.constEnd()) return std::nullopt;
            return *it;
        }
    }
    const Outcome outcome = runRead(service_, key, timeout_);
    std::lock_guard lock(mutex_);
    switch (outcome.status) {
        case Outcome::Status::ok:
            markAnswered();
            memory_.insert(key, outcome.text);
            return outcome.text;
        case Outcome::Status::notFound:
            markAnswered();
            // Dropped here too, so that a later switch to memory does not bring the old value
            // back.
            memory_.remove(key);
            return std::nullopt;
        case Outcome::Status::failed:
            break;
    }
    switchToMemory(outcome.reason);
    // A secret read or written earlier is still returned although this request failed.
    auto it = memory_.constFind(key);
    if (it == memory_.constEnd()) return std::nullopt;
    return *it;
}

SecretStore::Storage SecretStore::writeSecret(const QString& key, const QString& secret) {
    {
        std::lock_guard lock(mutex_);
        // Stored before the request, so the secret is already in the table if the job fails and
        // memoryOnly is returned.
        memory_.insert(key, secret);
        if (mode_ == Mode::memoryOnly) return Storage::memoryOnly;
    }
    auto* job = new QKeychain::WritePasswordJob(service_);
    job->setKey(key);
    job->setTextData(secret);
    const Outcome outcome = runJob(job, timeout_);
    std::lock_guard lock(mutex_);
    if (outcome.status == Outcome::Status::ok) {
        markAnswered();
        return Storage::secretService;
    }
    switchToMemory(outcome.reason);
    return Storage::memoryOnly;
}

void SecretStore::removeSecret(const QString& key) {
    {
        std::lock_guard lock(mutex_);
        memory_.remove(key);
        if (mode_ == Mode::memoryOnly) return;
    }
    auto* job = new QKeychain::DeletePasswordJob(service_);
    job->setKey(key);
    const Outcome outcome = runJob(job, timeout_);
    std::lock_guard lock(mutex_);
    // notFound counts as an answer: there was nothing to remove, and the service is working.
    if (outcome.status == Outcome::Status::failed) {
        switchToMemory(outcome.reason);
    } else {
        markAnswered();
    }
}

bool SecretStore::isPersistent() {
    {
        std::lock_guard lock(mutex_);
        if (mode_ != Mode::unknown) return mode_ == Mode::secretService;
    }
    const Outcome outcome = runRead(service_, kProbeKey, timeout_);
    std::lock_guard lock(mutex_);
    // A nested call may have settled the mode during the wait; its decision then stands and the
    // probe's outcome is ignored.
    if (mode_ == Mode::unknown) {
        if (outcome.status == Outcome::Status::failed) {
            switchToMemory(outcome.reason);
        } else {
            markAnswered();
        }
    }
    return mode_ == Mode::secretService;
}

}  // namespace tolvek
