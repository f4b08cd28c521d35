/*
 * Runs a debounced people search and opens direct chats, publishing state through change
 * notifications. Each search starts a new generation, and a result is published only if its
 * generation is still the current one when the answer arrives.
 */
#include "state/im/im_people_search_controller.h"

#include "core/errors.h"
#include "core/spawn.h"
#include "core/text.h"
#include "protocol/im/staff_principal.h"

#include <QSet>

using namespace Qt::StringLiterals;

namespace pelican {

ImPeopleSearchController::ImPeopleSearchController(QObject* parent)
    : ControllerBase(parent)
{
}

void ImPeopleSearchController::search(
    const QString& query, SearchPeople searchPeople, std::optional<QString> selfPrincipal)
{
    if (isDisposed())
        return;
    // Makes a search already in flight stale; cancelling the timer stops only one that has not
    // begun.
    bumpGeneration();
    m_debounce.cancel();
    m_results.clear();
    m_error.reset();
    const QString trimmed = unicodeTrim(query);
    // Set before the pause, so the list shows as searching while the timer still waits.
    m_searching = !trimmed.isEmpty() && bool(searchPeople);
    notifyChanged();
    if (!m_searching)
        return;
    m_debounce.start(kDebounceMs,
        [this, trimmed, searchPeople = std::move(searchPeople), self = std::move(selfPrincipal)] {
            spawn(runSearch(trimmed, searchPeople, self));
        });
}

Task<> ImPeopleSearchController::runSearch(
    QString query, SearchPeople searchPeople, std::optional<QString> self)
{
    const auto life = token();
    std::optional<QList<ImPersonOption>> found;
    try {
        auto searching = searchPeople(query);
        found = co_await std::move(searching);
    } catch (...) {
        found.reset();
    }
    if (!life.isCurrent())
        co_return; // a newer search, or disposed
    m_searching = false;
    if (!found) {
        m_error = u"联系人搜索失败，请重试"_s;
    } else {
        QSet<QString> taken;
        for (auto& option : *found) {
            // The set keeps the first option of each principal; without a self principal the
            // comparison with an empty optional excludes nobody.
            if (!canonicalStaffId(option.principal) || option.principal == self
                || taken.contains(option.principal))
                continue;
            taken.insert(option.principal);
            m_results.append(std::move(option));
        }
    }
    notifyChanged();
}

Task<> ImPeopleSearchController::open(QString principal, OpenDirectChat openDirectChat)
{
    // One opening at a time; a second call returns without an error.
    if (isDisposed() || m_opening)
        co_return;
    const auto life = token();
    m_opening = principal;
    notifyChanged();
    bool failed = false;
    try {
        if (!openDirectChat)
            throw StateError(u"no direct chat opener"_s);
        auto opening = openDirectChat(principal);
        co_await std::move(opening);
    } catch (...) {
        failed = true;
    }
    // Checks only that the controller lives, not the generation: a search started meanwhile must
    // not leave m_opening set and block further openings.
    if (!life)
        co_return;
    bool changed = false;
    // A newer search has cleared the error, so an older opening's failure is not written over it.
    if (failed && life.isCurrent()) {
        m_error = u"打开单聊失败，请重试"_s;
        changed = true;
    }
    if (m_opening == principal) {
        m_opening.reset();
        changed = true;
    }
    if (changed)
        notifyChanged();
}

void ImPeopleSearchController::dispose()
{
    if (isDisposed())
        return;
    // Done before the base class disposes, so neither the timer nor a late answer publishes again.
    bumpGeneration();
    m_debounce.cancel();
    ControllerBase::dispose();
}

} // namespace pelican
