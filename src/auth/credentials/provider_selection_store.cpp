/*
 * Keeps one wire code in a small JSON file and reads it back. `save()` queues `writeSelection()`
 * on `m_writes`, while `load()` reads the file directly, so a load during a pending save can still
 * return the earlier choice. Neither raises: a failed write is logged, and a failed read looks the
 * same as no remembered provider.
 */
#include "auth/credentials/provider_selection_store.h"

#include "core/errors.h"
#include "core/files.h"
#include "core/json_file.h"
#include "core/json_read.h"
#include "core/platform_paths.h"
#include "log/log.h"

using namespace Qt::Literals::StringLiterals;

namespace pelican {

namespace {

Task<> writeSelection(BusinessProviderCode code)
{
    try {
        Json json = Json::object();
        json["last_provider"] = json::toStd(wireCode(code));
        // A failure can come back as false or as an exception; both end in a warning and a task
        // that completes normally.
        if (!writeJsonFileAtomic(ProviderSelectionStore::filePath(), json))
            Log::w(u"auth"_s, u"provider selection write failed"_s);
    } catch (...) {
        // Remembering the provider is a convenience; a failed write must not disturb sign-in.
        Log::w(u"auth"_s, u"provider selection write failed type="_s + currentExceptionTypeName());
    }
    co_return;
}

} // namespace

QString ProviderSelectionStore::filePath()
{
    return PlatformPaths::documentsDir() + u'/' + QLatin1String(kFileName);
}

std::optional<BusinessProviderCode> ProviderSelectionStore::load() const
{
    try {
        const auto bytes = readFileIfPresent(filePath());
        if (!bytes)
            return std::nullopt;
        const auto json = json::parseJson(*bytes);
        if (!json || !json->is_object())
            return std::nullopt;
        const auto it = json->find("last_provider");
        if (it == json->end() || !it->is_string())
            return std::nullopt;
        const QString code = json::toQString(it->get<std::string>());
        if (code.isEmpty())
            return std::nullopt;
        return businessProviderFromWireCode(code);
    } catch (...) {
        return std::nullopt;
    }
}

Task<> ProviderSelectionStore::save(BusinessProviderCode code)
{
    // The job copies the code and does not capture `this`, so a queued write uses no member of the
    // store.
    return m_writes.run<void>([code] { return writeSelection(code); });
}

} // namespace pelican
