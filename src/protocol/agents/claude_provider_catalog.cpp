/*
 * Parses a list of Claude provider ids with an optional default, and writes it back. tryParse()
 * admits a catalog only as a whole: the version, the list length, each id and the default must all
 * hold, or the answer is none. The list and the default share validId(), which puts a JSON type
 * test before isValidId().
 */
#include "protocol/agents/claude_provider_catalog.h"

#include "core/json_object.h"
#include "core/json_read.h"

#include <QSet>

namespace pelican {

namespace {

std::optional<QString> validId(const Json& value)
{
    if (!value.is_string())
        return std::nullopt;
    QString id = json::stringText(value);
    if (!ClaudeProviderCatalogDTO::isValidId(id))
        return std::nullopt;
    return id;
}

} // namespace

bool ClaudeProviderCatalogDTO::isValidId(const QString& id)
{
    if (id.isEmpty() || id.size() > 24)
        return false;
    return std::all_of(id.cbegin(), id.cend(),
        [](QChar c) { return (c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9') || c == u'-'; });
}

std::optional<ClaudeProviderCatalogDTO> ClaudeProviderCatalogDTO::tryParse(const Json& value)
{
    if (!value.is_object())
        return std::nullopt;
    const auto version = value.find("version");
    // The type test comes first because get() would throw on a text value; it also refuses a float
    // such as 1.0.
    if (version == value.end() || !version->is_number_integer()
        || version->get<std::int64_t>() != kVersion)
        return std::nullopt;
    const auto ids = value.find("ids");
    // An oversized list is refused before any element is examined.
    if (ids == value.end() || !ids->is_array() || qsizetype(ids->size()) > kMaxIds)
        return std::nullopt;

    ClaudeProviderCatalogDTO catalog;
    QSet<QString> seen;
    for (const Json& element : *ids) {
        auto id = validId(element);
        // A repeated id is not skipped but rejects the catalog: "a", "b", "a" gives none.
        if (!id || seen.contains(*id))
            return std::nullopt;
        seen.insert(*id);
        catalog.ids.append(std::move(*id));
    }
    // Absent and null both mean no default, while an invalid value rejects the catalog. The
    // default need not occur in the list.
    if (const auto fallback = value.find("default_provider");
        fallback != value.end() && !fallback->is_null()) {
        catalog.defaultProvider = validId(*fallback);
        if (!catalog.defaultProvider)
            return std::nullopt;
    }
    return catalog;
}

Json ClaudeProviderCatalogDTO::toJson() const
{
    Json out = Json::object();
    out["version"] = version;
    // Left out when unset, which tryParse() reads back as no default.
    if (defaultProvider)
        out["default_provider"] = defaultProvider->toStdString();
    Json list = Json::array();
    for (const QString& id : ids)
        list.push_back(id.toStdString());
    out["ids"] = std::move(list);
    return out;
}

} // namespace pelican
