#include "core/keychain_secure_store.h"

#include "core/completer.h"

#include <qt6keychain/keychain.h>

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

// Starts the job and answers when it finishes. The job deletes itself after `finished`; the
// outcome is copied out first, so nothing here depends on the store staying alive.
SharedFuture<JobOutcome> run(QKeychain::Job* job, bool wantsText)
{
    Completer<JobOutcome> done;
    job->setAutoDelete(true);
    job->setInsecureFallback(false);
    QObject::connect(
        job, &QKeychain::Job::finished, job,
        [done, wantsText](QKeychain::Job* finished) mutable {
            JobOutcome outcome;
            outcome.error = finished->error();
            if (wantsText && outcome.error == QKeychain::NoError) {
                if (auto* reader = qobject_cast<QKeychain::ReadPasswordJob*>(finished))
                    outcome.text = reader->textData();
            }
            done.complete(std::move(outcome));
        },
        Qt::SingleShotConnection);
    job->start();
    return done.future();
}

} // namespace

KeychainSecureStore::KeychainSecureStore(QString service)
    : m_service(std::move(service))
{
}

KeychainSecureStore::~KeychainSecureStore() = default;

Task<std::optional<QString>> KeychainSecureStore::read(QString key)
{
    auto* job = new QKeychain::ReadPasswordJob(m_service);
    job->setKey(key);
    const JobOutcome outcome = co_await run(job, true);
    if (outcome.error == QKeychain::EntryNotFound)
        co_return std::nullopt;
    if (outcome.error != QKeychain::NoError)
        throw failure("read", outcome.error);
    co_return outcome.text;
}

Task<> KeychainSecureStore::write(QString key, QString value)
{
    auto* job = new QKeychain::WritePasswordJob(m_service);
    job->setKey(key);
    job->setTextData(value);
    const JobOutcome outcome = co_await run(job, false);
    if (outcome.error != QKeychain::NoError)
        throw failure("write", outcome.error);
}

Task<> KeychainSecureStore::remove(QString key)
{
    auto* job = new QKeychain::DeletePasswordJob(m_service);
    job->setKey(key);
    const JobOutcome outcome = co_await run(job, false);
    // Deleting what is not there leaves the store as asked.
    if (outcome.error != QKeychain::NoError && outcome.error != QKeychain::EntryNotFound)
        throw failure("delete", outcome.error);
}

} // namespace pelican
