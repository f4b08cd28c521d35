/*
 * Keeps a single route table for the process and looks page ids up in it. install() replaces owner
 * and routes together, so the latest client wins, and open() picks a handler by the first segment
 * but passes it the whole id.
 */
#include "state/workbench/app_page_routes.h"

using namespace Qt::StringLiterals;

namespace pelican {

namespace {

struct PageRouteTable {
    const SduiClient* owner = nullptr;
    AppPageRoutes::Routes routes;
};

PageRouteTable& pageRouteTable()
{
    static PageRouteTable table;
    return table;
}

} // namespace

void AppPageRoutes::install(const SduiClient* client, Routes routes)
{
    auto& table = pageRouteTable();
    table.owner = client;
    table.routes = std::move(routes);
}

void AppPageRoutes::clearIf(const SduiClient* client)
{
    auto& table = pageRouteTable();
    // A client already replaced by a later install() must not wipe the newer routes when it goes
    // away.
    if (table.owner != client)
        return;
    table.owner = nullptr;
    table.routes.clear();
}

std::optional<bool> AppPageRoutes::open(QObject* context, const QString& pageId)
{
    const qsizetype slash = pageId.indexOf(u'/');
    const QString first = slash < 0 ? pageId : pageId.left(slash);
    // A copy: the handler may install or clear routes while it runs.
    const Routes routes = pageRouteTable().routes;
    for (const auto& [segment, handler] : routes) {
        // An entry with an empty handler is skipped, so a later entry for the same segment can
        // still answer.
        if (segment == first && handler)
            return handler(context, pageId);
    }
    if (first == u"scribe.detail"_s)
        return false;
    return std::nullopt;
}

std::optional<QString> AppPageRoutes::scribeNativeRouteFromPageId(const QString& pageId)
{
    static const QString prefix = u"scribe.detail/"_s;
    if (!pageId.startsWith(prefix))
        return std::nullopt;
    const QStringView digits = QStringView(pageId).mid(prefix.size());
    // Turns away an empty rest, "0", "007" and "-3".
    if (digits.isEmpty() || digits.front() < u'1' || digits.front() > u'9')
        return std::nullopt;
    for (const QChar c : digits)
        if (c < u'0' || c > u'9')
            return std::nullopt;
    bool ok = false;
    const qint64 number = digits.toLongLong(&ok);
    // Digits alone can still overflow: 9223372036854775808 fails here, while "scribe.detail/42"
    // gives "scribe/detail/42".
    if (!ok)
        return std::nullopt;
    return u"scribe/detail/"_s + QString::number(number);
}

const SduiClient* AppPageRoutes::owner() { return pageRouteTable().owner; }

} // namespace pelican
