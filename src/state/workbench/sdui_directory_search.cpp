/*
 * Runs the searches of one directory kind and holds the loading flag, error and results for a view
 * to read. Opening, typing and Enter all end in `search`, which reports a start, awaits the client
 * and reports the outcome. Overlapping searches share these fields, and the number each one draws
 * from `m_counter` decides which may write its outcome.
 */
#include "state/workbench/sdui_directory_search.h"

#include "core/errors.h"
#include "core/spawn.h"
#include "net/workbench/sdui_client.h"
#include "net/workbench/sdui_request_exception.h"
#include "state/workbench/sdui_directory_cache.h"

#include <QPointer>

namespace pelican {

using namespace Qt::StringLiterals;

SduiDirectorySearch::SduiDirectorySearch(std::shared_ptr<SduiClient> client, QString kind, QObject* parent)
    : ControllerBase(parent)
    , m_client(std::move(client))
    , m_kind(std::move(kind))
{
}

SduiDirectorySearch::~SduiDirectorySearch() = default;

QString SduiDirectorySearch::titleFor(const QString& kind)
{
    if (kind == u"staff"_s)
        return u"选择人员"_s;
    if (kind == u"dept"_s)
        return u"选择部门"_s;
    if (kind == u"customer"_s)
        return u"选择客户"_s;
    return u"选择"_s;
}

void SduiDirectorySearch::start() { spawn(search(QString())); }

void SduiDirectorySearch::setQuery(const QString& text)
{
    if (isDisposed())
        return;
    m_pendingQuery = text;
    const QPointer<SduiDirectorySearch> self(this);
    m_debounce.start(kDebounceMs, [self] {
        if (self && !self->isDisposed())
            spawn(self->search(self->m_pendingQuery.trimmed()));
    });
}

void SduiDirectorySearch::submit(const QString& text)
{
    if (!isDisposed())
        spawn(search(text.trimmed()));
}

void SduiDirectorySearch::choose(const SduiDirectoryEntry& entry) const
{
    SduiDirectoryCache::remember(m_kind, entry);
}

void SduiDirectorySearch::dispose()
{
    m_debounce.cancel();
    ControllerBase::dispose();
}

Task<> SduiDirectorySearch::search(QString query)
{
    if (isDisposed())
        co_return;
    const quint64 mine = ++m_counter;
    const auto life = token();
    m_loading = true;
    m_error.reset();
    notifyChanged();
    std::optional<std::vector<SduiDirectoryEntry>> hits;
    std::optional<QString> failure;
    try {
        // Thrown inside the `try`, so a missing client ends in the same general message as any
        // other unexpected failure.
        if (!m_client)
            throw StateError(u"no workbench client"_s);
        hits = co_await m_client->searchDirectory(m_kind, query);
    } catch (const SduiRequestException& e) {
        failure = e.message();
    } catch (...) {
        failure = u"搜索失败，请重试。"_s;
    }
    // Say searches 1 and 2 overlap: the counter stands at 2, so answer 1 is dropped whenever it
    // comes. It leaves `m_loading` alone, since search 2 owns the flag by then. `life` is tested
    // first because the object may be gone after the await.
    if (!life || isDisposed() || mine != m_counter)
        co_return;
    m_loading = false;
    if (hits)
        m_results = std::move(*hits);
    // A failure keeps the earlier results but shows its message instead of them.
    m_error = failure;
    notifyChanged();
}

} // namespace pelican
