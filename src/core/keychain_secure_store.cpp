#include "core/keychain_secure_store.h"

#include "core/completer.h"

#include <QCoreApplication>
#include <QThread>
#include <qt6keychain/keychain.h>

#include <atomic>
#include <functional>
#include <type_traits>
#include <utility>

namespace pelican {

namespace {

struct JobOutcome {
    QKeychain::Error error = QKeychain::NoError;
    QString text;
};

QString errorKind(QKeychain::Error error)
{
    switch (error) {
    case QKeychain::NoError:
        return QStringLiteral("NoError");
    case QKeychain::EntryNotFound:
        return QStringLiteral("EntryNotFound");
    case QKeychain::CouldNotDeleteEntry:
        return QStringLiteral("CouldNotDeleteEntry");
    case QKeychain::AccessDeniedByUser:
        return QStringLiteral("AccessDeniedByUser");
    case QKeychain::AccessDenied:
        return QStringLiteral("AccessDenied");
    case QKeychain::NoBackendAvailable:
        return QStringLiteral("NoBackendAvailable");
    case QKeychain::NotImplemented:
        return QStringLiteral("NotImplemented");
    case QKeychain::OtherError:
        break;
    }
    return QStringLiteral("OtherError");
}

// The backend's own error text is left out: it is free text we do not control.
SecureStoreError failure(const char* op, QKeychain::Error error)
{
    return SecureStoreError(
        QStringLiteral("secure storage %1 failed: %2").arg(QLatin1String(op), errorKind(error)));
}

// The thread the keychain's jobs run on, one for the process. Its backends block the thread a
// job starts on: on Linux the first job probes for the keyring libraries and asks D-Bus which
// wallet runs, on Windows every job is a synchronous credential call. None of that may hold
// the UI thread (the sign-in form waited on it at start). It ends with the application, after
// the jobs it still holds have gone.
struct KeychainThread {
    QThread* thread = nullptr;
    std::atomic<QObject*> owner = nullptr;
};

KeychainThread& keychainThread()
{
    static KeychainThread kept;
    return kept;
}

// Null once the application has gone.
QObject* keychainThreadHost()
{
    static const bool started = [] {
        KeychainThread& kept = keychainThread();
        kept.thread = new QThread;
        kept.thread->setObjectName(QStringLiteral("keychain"));
        auto* owner = new QObject;
        owner->moveToThread(kept.thread);
        // A finished thread deletes what waits for deletion on it: the jobs' and the owner's.
        QObject::connect(kept.thread, &QThread::finished, owner, &QObject::deleteLater);
        kept.thread->start();
        kept.owner = owner;
        qAddPostRoutine([] {
            KeychainThread& ending = keychainThread();
            ending.owner = nullptr;
            ending.thread->quit();
            ending.thread->wait();
            delete std::exchange(ending.thread, nullptr);
        });
        return true;
    }();
    Q_UNUSED(started);
    return keychainThread().owner.load();
}

// Carries a job's outcome back to the thread that asked, and deletes itself there.
class Reply final : public QObject {
public:
    Completer<JobOutcome> done;
};

// Makes the job on the keychain thread, starts it there and answers on the calling thread when it
// finishes. The job deletes itself after `finished`; the outcome is copied out first, so nothing
// here depends on the store staying alive.
SharedFuture<JobOutcome> run(std::function<QKeychain::Job*()> make, bool wantsText)
{
    QObject* host = keychainThreadHost();
    if (!host) {
        Completer<JobOutcome> refused;
        refused.complete(JobOutcome { QKeychain::OtherError, {} });
        return refused.future();
    }
    auto* reply = new Reply;
    SharedFuture<JobOutcome> answer = reply->done.future();
    QMetaObject::invokeMethod(host, [make = std::move(make), wantsText, reply] {
        QKeychain::Job* job = make();
        job->setAutoDelete(true);
        job->setInsecureFallback(false);
        QObject::connect(
            job, &QKeychain::Job::finished, job,
            [reply, wantsText](QKeychain::Job* finished) {
                JobOutcome outcome;
                outcome.error = finished->error();
                if (wantsText && outcome.error == QKeychain::NoError) {
                    if (auto* reader = qobject_cast<QKeychain::ReadPasswordJob*>(finished))
                        outcome.text = reader->textData();
                }
                QMetaObject::invokeMethod(reply, [reply, outcome = std::move(outcome)]() mutable {
                    reply->done.complete(std::move(outcome));
                    reply->deleteLater();
                });
            },
            Qt::SingleShotConnection);
        job->start();
    });
    return answer;
}

// Makes a job of type `J` for `key` (writing `text`), called on the keychain thread.
template <typename J>
std::function<QKeychain::Job*()> jobFor(QString service, QString key, QString text = {})
{
    return [service = std::move(service), key = std::move(key),
               text = std::move(text)]() -> QKeychain::Job* {
        auto* job = new J(service);
        job->setKey(key);
        if constexpr (std::is_same_v<J, QKeychain::WritePasswordJob>)
            job->setTextData(text);
        return job;
    };
}

} // namespace

KeychainSecureStore::KeychainSecureStore(QString service)
    : m_service(std::move(service))
{
}

KeychainSecureStore::~KeychainSecureStore() = default;

Task<std::optional<QString>> KeychainSecureStore::read(QString key)
{
    // Nothing made inside an awaited expression: GCC 12 destroys some of its temporaries twice.
    const SharedFuture<JobOutcome> pending
        = run(jobFor<QKeychain::ReadPasswordJob>(m_service, key), true);
    const JobOutcome outcome = co_await pending;
    if (outcome.error == QKeychain::EntryNotFound)
        co_return std::nullopt;
    if (outcome.error != QKeychain::NoError)
        throw failure("read", outcome.error);
    co_return outcome.text;
}

Task<> KeychainSecureStore::write(QString key, QString value)
{
    const SharedFuture<JobOutcome> pending
        = run(jobFor<QKeychain::WritePasswordJob>(m_service, key, value), false);
    const JobOutcome outcome = co_await pending;
    if (outcome.error != QKeychain::NoError)
        throw failure("write", outcome.error);
}

Task<> KeychainSecureStore::remove(QString key)
{
    const SharedFuture<JobOutcome> pending
        = run(jobFor<QKeychain::DeletePasswordJob>(m_service, key), false);
    const JobOutcome outcome = co_await pending;
    // Deleting what is not there leaves the store as asked.
    if (outcome.error != QKeychain::NoError && outcome.error != QKeychain::EntryNotFound)
        throw failure("delete", outcome.error);
}

} // namespace pelican
