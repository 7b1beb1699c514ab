/*
 * Reads and deletes desktop keyring entries through QtKeychain without blocking the event loop.
 * read() and remove() each build a job and hand it to runJob(), which suspends until the job
 * reports or the time limit passes; only then do they turn the outcome into a value or a flag.
 * instance() prefers the store given to install() over the keyring.
 */
#include "platform/credential_store.h"

#include "util/clock.h"
#include "util/dprint.h"
#include "util/signal_latch.h"

#include <qt6keychain/keychain.h>

namespace {
const QString kKeychainService = QStringLiteral("Tarnvale");

// The longest a keyring request may hold up the start.
constexpr Ms kRequestTimeout{10000};

CredentialStore *&installed()
{
    static CredentialStore *s = nullptr;
    return s;
}

// Runs `job` to its end; false when it did not finish in time (the limit
// runs on the clock of limits).
QCoro::Task<bool> runJob(QKeychain::Job *job)
{
    // Connect before starting: the job may report at once.
    SignalLatch settled;
    // The job and the timer release the same latch, so this flag alone tells an answer from a
    // timeout.
    bool finished = false;
    QObject::connect(job, &QKeychain::Job::finished, &settled, [&finished, &settled] {
        finished = true;
        settled.release();
    });
    // The clock may be destroyed during the wait; the guarded pointer then skips cancel().
    const QPointer<Clock> limits = &Clock::forLimits();
    const Clock::TimerId timer = limits->callLater(kRequestTimeout, &settled, [&settled] { settled.release(); });
    job->start();
    QCoro::Task<bool> waiting = settled.wait();
    co_await waiting;
    if (limits)
        limits->cancel(timer);
    co_return finished;
}
} // namespace

CredentialStore &CredentialStore::instance()
{
    static KeychainCredentialStore keyring;
    return installed() ? *installed() : keyring;
}

void CredentialStore::install(CredentialStore *store)
{
    installed() = store;
}

QCoro::Task<std::optional<QString>> KeychainCredentialStore::read(QString key)
{
    auto *job = new QKeychain::ReadPasswordJob(kKeychainService);
    // The job would otherwise delete itself after reporting, but its error and text are read after
    // the wait.
    job->setAutoDelete(false);
    job->setKey(key);
    const bool done = co_await runJob(job);
    std::optional<QString> value;
    if (!done) {
        appLogWarning(QStringLiteral("Credential store: no answer from the keyring"));
    } else if (job->error() == QKeychain::NoError) {
        value = job->textData();
    } else if (job->error() != QKeychain::EntryNotFound) {
        appLogDebug(QStringLiteral("Credential store: no keyring (%1)").arg(int(job->error())));
    }
    job->deleteLater();
    co_return value;
}

QCoro::Task<bool> KeychainCredentialStore::remove(QString key)
{
    auto *job = new QKeychain::DeletePasswordJob(kKeychainService);
    job->setAutoDelete(false);
    job->setKey(key);
    const bool done = co_await runJob(job);
    // An entry that was not there counts as deleted; a timeout does not.
    const bool ok = done && (job->error() == QKeychain::NoError || job->error() == QKeychain::EntryNotFound);
    if (!ok)
        appLogWarning(QStringLiteral("Credential store: could not delete an entry"));
    job->deleteLater();
    co_return ok;
}
