/*
 * Logs store failures and removes lists of keys in sequence for the credential stores.
 */
#include "auth/credentials/secure_key_set.h"

#include "core/errors.h"
#include "core/secure_store.h"
#include "log/log.h"

using namespace Qt::Literals::StringLiterals;

namespace pelican::secure_key_set {

// Call this inside a catch block: the type name is taken from the exception being handled.
void logFailure(const char* operation)
{
    Log::w(u"auth"_s, QLatin1String(operation) + u" failed type="_s + currentExceptionTypeName());
}

Task<bool> removeAll(SecureStore& store, QStringList names, LifeToken life)
{
    for (const auto& name : std::as_const(names)) {
        co_await store.remove(name);
        // If the token ends during the second of three removals, two keys are gone, the third
        // stays and the result is false.
        if (!life)
            co_return false;
    }
    co_return true;
}

} // namespace pelican::secure_key_set
