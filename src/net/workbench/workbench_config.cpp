/*
 * Picks the workbench base address by trying sources in a fixed order and taking the first that
 * passes one shared check. The build settings and the local file go through normalizeBaseUrl(),
 * where an unusable candidate counts as absent and the search moves on. The built-in address ends
 * the chain and is returned as assembled, without that check.
 */
#include "net/workbench/workbench_config.h"

#include "core/files.h"
#include "core/json_object.h"
#include "core/json_read.h"
#include "core/text.h"
#include "core/uri.h"

#include "build_config.h"

namespace pelican {

namespace {

/// Reads a key that must be text or null (absent counts as null); throws otherwise.
std::optional<QString> textOrNull(const Json& object, const char* key)
{
    const auto it = object.find(key);
    if (it == object.end() || it->is_null())
        return std::nullopt;
    // The throw ends in the catch of loadLocal(), so a number under the first key discards the
    // whole file and the second key is not consulted.
    if (!it->is_string())
        throw std::invalid_argument(key);
    return json::stringText(*it);
}

} // namespace

QString WorkbenchConfig::resolve()
{
    if (auto url = fromBuildDefine())
        return *url;
    if (auto url = loadLocal())
        return *url;
    return builtInDefault();
}

std::optional<QString> WorkbenchConfig::fromBuildDefine()
{
    if (auto url = normalizeBaseUrl(QStringLiteral(PELICAN_WORKBENCH_BASE_URL)))
        return url;
    return normalizeBaseUrl(QStringLiteral(PELICAN_WORKFLOW_APP_URL));
}

std::optional<QString> WorkbenchConfig::loadLocal()
{
    const QString home = qEnvironmentVariable("HOME");
    // Without this test an empty HOME would turn the path into one at the file system root.
    if (home.isEmpty())
        return std::nullopt;
    const auto bytes = readFileIfPresent(home + QStringLiteral("/.compass/hub/config.json"));
    if (!bytes)
        return std::nullopt;
    try {
        const auto root = json::parseJson(*bytes);
        if (!root || !root->is_object())
            return std::nullopt;
        if (auto url = normalizeBaseUrl(textOrNull(*root, "workbench_base_url")))
            return url;
        return normalizeBaseUrl(textOrNull(*root, "workflow_app_url"));
    } catch (...) {
        return std::nullopt;
    }
}

std::optional<QString> WorkbenchConfig::normalizeBaseUrl(const std::optional<QString>& value)
{
    if (!value)
        return std::nullopt;
    QString text = unicodeTrim(*value);
    if (text.isEmpty())
        return std::nullopt;
    const auto uri = Uri::tryParse(text);
    if (!uri || !uri->isAbsolute() || (uri->scheme() != u"https" && uri->scheme() != u"http")
        || uri->host().isEmpty() || !uri->userInfo().isEmpty() || uri->hasQuery()
        || uri->hasFragment())
        return std::nullopt;
    while (text.endsWith(u'/'))
        text.chop(1);
    return text;
}

QString WorkbenchConfig::builtInDefault()
{
    return QStringLiteral("https://") + QStringLiteral(PELICAN_AGENT_HUB_HOST)
        + QStringLiteral("/wf");
}

} // namespace pelican
