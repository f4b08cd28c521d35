/*
 * Lets the user choose staff in a person picker and turns the choice into staff ids with names.
 * Inside the picker a staff id travels as a text principal, "staff:" plus the number: the
 * preselection, the search results and the user's own entry are written that way, and the answer
 * is parsed back from it. Before the picker opens, the user's own entry is looked up through a
 * cache keyed by client, so openings that overlap wait for the same lookup. That entry is
 * optional: when the lookup gives none, the picker opens without it.
 */
#include "ui/scribe/scribe_people_picker.h"

#include "auth/signin/vantor_identity_api.h"
#include "core/json_object.h"
#include "core/json_read.h"
#include "core/life_guard.h"
#include "protocol/directory/directory_department_search_request.h"
#include "scribe/scribe_client.h"
#include "scribe/scribe_readers.h"
#include "ui/pickers/person_picker_page.h"

#include <QHash>
#include <QPointer>
#include <QWidget>

using namespace Qt::Literals::StringLiterals;

namespace pelican {
namespace {

const QString kPeopleStaffPrefix = u"staff:"_s;

// The completer is shared by the cache, the running lookup and later callers; erasing an entry
// does not take the result from those who already wait for it.
struct PeopleSeedEntry {
    LifeToken clientLife;
    std::shared_ptr<Completer<std::optional<ScribeSelfSeed>>> lookup;
};

// The self-seed lookups by client object; an entry whose client died is dropped on the next
// access (a new client at the same address never sees it).
QHash<const ScribeClient*, PeopleSeedEntry>& peopleSeedCache()
{
    static QHash<const ScribeClient*, PeopleSeedEntry> cache;
    return cache;
}

// Works in up to three steps: who the user is, a department search by name, and the client's own
// "identity" answer when the name does not settle the id. The client may die or close during each
// wait, so it is checked after each one, with `life` tested first because `client` is a reference
// that may no longer be valid.
Task<std::optional<ScribeSelfSeed>> peopleLoadSelfSeed(ScribeClient& client, VantorIdentityApi& identity)
{
    const LifeToken life = client.lifeToken();
    try {
        client.requireActive();
        auto asking = identity.me();
        const Me me = co_await std::move(asking);
        if (!life || !client.isActive())
            co_return std::nullopt;
        const Principal& principal = me.principal;
        // Without a staff id no principal can be built, and another account's entry must not be
        // offered as the user's own.
        if (!principal.staffId || principal.sub != client.sub())
            co_return std::nullopt;
        ScribeSelfSeed seed;
        seed.option.principal = kPeopleStaffPrefix + QString::number(*principal.staffId);
        const QString name = principal.name.value_or(QString()).trimmed();
        seed.option.name = name.isEmpty() ? u"我"_s : name;
        const QString department = principal.depName.value_or(QString()).trimmed();
        seed.option.subtitle = department;
        // With no department name there is nothing to search for; the entry is still good without
        // a department id.
        if (department.isEmpty())
            co_return seed;
        auto searching = identity.departmentSearch(DirectoryDepartmentSearchRequest::make(department));
        const DirectoryDepartmentPage page = co_await std::move(searching);
        if (!life || !client.isActive())
            co_return std::nullopt;
        QList<DirectoryDepartment> kept;
        // Only departments with exactly the user's department name count, whatever else the search
        // returned.
        for (const DirectoryDepartment& d : page.departments) {
            if (d.name == department)
                kept.append(d);
        }
        // A single match settles it only when there is no further page, where a namesake could
        // follow. Two departments of the same name, or one plus a next page, lead on to the
        // question below.
        if (kept.size() == 1 && !page.nextCursor) {
            seed.departmentId = kept.first().departmentId;
            co_return seed;
        }
        auto asked = client.call(u"identity"_s, Json::object());
        const Json data = co_await std::move(asked);
        if (!life || !client.isActive())
            co_return std::nullopt;
        // The answered id is used only if it is among the matches of this page. Otherwise the
        // entry goes out without a department id, which counts as a success and stays cached.
        const QString depId = scribeText(json::fieldOrNull(data, "depId"));
        for (const DirectoryDepartment& d : kept) {
            if (d.departmentId == depId) {
                seed.departmentId = d.departmentId;
                break;
            }
        }
        co_return seed;
    } catch (const std::exception&) {
        // The caller takes none for a failed lookup and forgets it, so an error here is not
        // remembered.
        co_return std::nullopt;
    }
}

} // namespace

// Reads back what the other functions here write: "staff:12" gives 12, while "staff:0", "staff:x"
// and a principal with another prefix are skipped.
QList<ScribeParticipant> scribeStaffSelection(const QList<ImPersonOption>& options)
{
    ScribeParticipants selection;
    for (const ImPersonOption& option : options) {
        const QString principal = option.principal.trimmed();
        if (!principal.startsWith(kPeopleStaffPrefix))
            continue;
        bool ok = false;
        // `ok` turns false for text that is no number and for one too large for 64 bits.
        const qint64 id = principal.mid(kPeopleStaffPrefix.size()).toLongLong(&ok);
        if (!ok || id < 1)
            continue;
        selection.set(id, option.displayName());
    }
    return selection.list();
}

// The reverse of `scribeStaffSelection`: id 12 becomes "staff:12", so a selection handed to the
// picker and submitted unchanged keeps its ids.
QList<ImPersonOption> scribePreselectedPeople(const QList<ScribeParticipant>& selection)
{
    QList<ImPersonOption> options;
    for (const ScribeParticipant& p : selection)
        options.append({ kPeopleStaffPrefix + QString::number(p.staffId), p.name, QString(), std::nullopt });
    return options;
}

Task<QList<ImPersonOption>> scribeSearchStaff(VantorIdentityApi& identity, QString query)
{
    auto searching = identity.directorySearch(query);
    const QList<DirectoryPerson> people = co_await std::move(searching);
    QList<ImPersonOption> options;
    for (const DirectoryPerson& person : people) {
        const QString id = QString::number(person.staffId);
        const QString name = person.name.value_or(QString()).trimmed();
        // A person without a name, or with a blank one, is shown by number, such as "员工 12", so
        // that the row can still be told apart.
        options.append({ kPeopleStaffPrefix + id, name.isEmpty() ? u"员工 "_s + id : name,
            person.depName.value_or(QString()), std::nullopt });
    }
    co_return options;
}

SharedFuture<std::optional<ScribeSelfSeed>> scribeSelfSeed(ScribeClient& client, VantorIdentityApi& identity)
{
    auto& cache = peopleSeedCache();
    // `erase` gives the iterator after the removed entry, so the loop steps on by itself only when
    // nothing was erased.
    for (auto it = cache.begin(); it != cache.end();) {
        if (!it->clientLife)
            it = cache.erase(it);
        else
            ++it;
    }
    const auto found = cache.constFind(&client);
    if (found != cache.constEnd())
        return found->lookup->future();
    auto lookup = std::make_shared<Completer<std::optional<ScribeSelfSeed>>>();
    // Stored before the lookup starts, so that its failure path finds the entry to remove even
    // when it ends at once.
    cache.insert(&client, { client.lifeToken(), lookup });
    // The pointers and the completer are parameters, not captures: a coroutine keeps its
    // parameters in its own frame, while captures would go with this temporary lambda.
    [](ScribeClient* client, VantorIdentityApi* identity,
        std::shared_ptr<Completer<std::optional<ScribeSelfSeed>>> lookup) -> Task<> {
        auto loading = peopleLoadSelfSeed(*client, *identity);
        const std::optional<ScribeSelfSeed> seed = co_await std::move(loading);
        if (!seed) {
            // Only this same lookup goes, so that the next opening tries again.
            auto& cache = peopleSeedCache();
            // `client` serves only as a key here and may be dead by now. A new client at the same
            // address could own the entry, hence the comparison of the completers.
            const auto at = cache.constFind(client);
            if (at != cache.constEnd() && at->lookup == lookup)
                cache.erase(at);
        }
        // Completed after the erase, so a waiter that gets none and asks again starts a new lookup
        // instead of meeting the failed one.
        lookup->complete(seed);
    }(&client, &identity, lookup);
    return lookup->future();
}

Task<std::optional<QList<ScribeParticipant>>> showScribePeoplePicker(
    QWidget* context, ScribeClient& client, VantorIdentityApi& identity, ScribePeoplePickerOptions options)
{
    // `context` may be destroyed while the own entry is being looked up; the guarded pointer then
    // reads null.
    const QPointer<QWidget> guard(context);
    const SharedFuture<std::optional<ScribeSelfSeed>> seeding = scribeSelfSeed(client, identity);
    const std::optional<ScribeSelfSeed> seed = co_await seeding;
    if (!guard)
        co_return std::nullopt;
    PersonPickerPageModel::Inputs inputs;
    inputs.mode = PersonPickerMode::Pick;
    inputs.allowEmptySubmit = options.allowEmptySubmit;
    inputs.browseRecentPeople = options.browseRecentPeople;
    inputs.desktop = options.desktop;
    inputs.maxSelection = options.maxSelection;
    inputs.title = options.title;
    inputs.initialSelection = scribePreselectedPeople(options.selected);
    // The callbacks below hold this bare pointer, so the identity service must live as long as the
    // picker can call them.
    VantorIdentityApi* api = &identity;
    inputs.resolveDepartmentSelection = [api](DirectorySelectionRequest request) {
        return api->selectionResolve(std::move(request));
    };
    inputs.searchDepartments = [api](DirectoryDepartmentSearchRequest request) {
        return api->departmentSearch(std::move(request));
    };
    inputs.searchPeople = [api](QString query) { return scribeSearchStaff(*api, std::move(query)); };
    if (seed) {
        inputs.selfOption = seed->option;
        inputs.selfDepartmentId = seed->departmentId;
    }
    auto picking = showPersonPickerSelectionPage(guard, std::move(inputs));
    const std::optional<QList<ImPersonOption>> chosen = co_await std::move(picking);
    // None means closed without a choice; a submitted empty selection comes back as an empty list
    // instead, and callers can tell the two apart.
    if (!chosen)
        co_return std::nullopt;
    co_return scribeStaffSelection(*chosen);
}

} // namespace pelican
