/*
 * Supplies the callbacks a person picker needs from in-memory tables, so pages and models run
 * without a server. A test fills the tables, usually with fillOrganization(), calls inputs() for a
 * mode, adjusts the result and builds its page from it; later it reads the recording lists. Tables
 * are read when a callback runs, so a change made in between shows in the next answer. Recent
 * contacts and direct chats are answered without a record.
 */
#pragma once

#include "auth/signin/identity_api_exception.h"
#include "core/errors.h"
#include "state/directory/person_picker_page_model.h"

#include <QHash>

#include <algorithm>
#include <tuple>

// A host of the person picker answering at once from small tables: people to search, recent
// contacts, a department tree with direct members. Calls are recorded.
namespace pelican::test {

using namespace Qt::StringLiterals;

// Builds a person whose principal is "staff:" and the number, the form resolveDepartmentSelection
// takes apart again. An empty name is filled from the number: pickerStaff(9) gives staff:9 named
// 员工9.
inline ImPersonOption pickerStaff(int id, const QString& name = {}, const QString& department = QStringLiteral("面料部"))
{
    return { QStringLiteral("staff:%1").arg(id), name.isEmpty() ? QStringLiteral("员工%1").arg(id) : name, department,
        std::nullopt };
}

// The callbacks from inputs() capture this object's address, so it must stay where it is and
// outlive every page or task that uses them. Copying the host does not redirect callbacks already
// made.
struct PickerTestHost {
    // Searches answer in this order, and personOf() takes names from here.
    QList<ImPersonOption> people;
    QList<ImPersonOption> recent;
    /// Parent id ("" for the top) → its departments.
    QHash<QString, QList<DirectoryDepartment>> children;
    /// Department id → staff ids of its direct members.
    QHash<QString, QList<int>> members;
    QStringList queries;
    QList<DirectoryDepartmentSearchRequest> departmentSearches;
    QList<DirectorySelectionRequest> resolves;
    // Title and chosen people of both kinds of creation, createConversation and
    // createFromDirectGroup, in call order.
    QList<std::pair<QString, QList<ImPersonOption>>> creates;
    QList<QList<ImPersonOption>> adds;
    /// The Shared Agent directory, one page of `agentPageSize` a cursor.
    QList<ImAgent> agents;
    // Decides the page length in place of the limit the caller asks for, which is only recorded. A
    // small value gives several pages from a short table.
    int agentPageSize = 20;
    // Query, cursor and limit as they were asked, one entry a load.
    QList<std::tuple<QString, std::optional<QString>, int>> agentLoads;
    QList<ImAgent> agentOpens;
    // Filled by createFromDirectGroup alone, with nullopt when no agent was chosen. Its indexes
    // match those of creates only while createConversation is not used.
    QList<std::optional<ImAgent>> createAgents;
    bool agentOpenFails = false;
    // Read when members are submitted; nullopt answers with a default-made outcome.
    std::optional<PersonPickerSubmissionOutcome> addOutcome = PersonPickerSubmissionOutcome { true, {} };

    // Falls back to a generated person, so a department may list numbers that people does not
    // hold.
    ImPersonOption personOf(int id) const
    {
        for (const auto& p : people) {
            if (p.principal == QStringLiteral("staff:%1").arg(id))
                return p;
        }
        return pickerStaff(id);
    }

    // Adds the department's own members, then with descendants those of each sub-department, depth
    // first. In the filled tables d1 gives 1, 2 alone and 1, 2, 3, 4 with descendants. Repeats are
    // kept for the caller to remove, an unknown id adds nothing, and the tree must have no cycle,
    // as visited departments are not tracked.
    void collect(const QString& id, bool descendants, QList<int>& out) const
    {
        out += members.value(id);
        if (!descendants)
            return;
        for (const auto& d : children.value(id))
            collect(d.departmentId, true, out);
    }

    // The result is a plain value the test may alter before use. Without the directory,
    // searchDepartments and resolveDepartmentSelection are left unset.
    PersonPickerPageModel::Inputs inputs(PersonPickerMode mode, bool withDirectory)
    {
        PersonPickerPageModel::Inputs in;
        in.mode = mode;
        in.desktop = true;
        // Parameters are taken by value, as in the other callbacks, so the coroutine owns them. An
        // empty query matches everyone, because each string contains the empty one.
        in.searchPeople = [this](QString query) -> Task<QList<ImPersonOption>> {
            queries.append(query);
            QList<ImPersonOption> found;
            for (const auto& p : people) {
                if (p.name.contains(query))
                    found.append(p);
            }
            co_return found;
        };
        // Ignores cursor and limit: all recents come as one page with no next cursor.
        in.browseRecentPeople = [this](std::optional<QString>, int) -> Task<ImPeoplePage> {
            co_return ImPeoplePage { recent, std::nullopt };
        };
        in.createConversation = [this](QString title, QList<ImPersonOption> chosen) -> Task<QString> {
            creates.append({ title, chosen });
            co_return QStringLiteral("room-new");
        };
        in.createFromDirectGroup = [this](QString title, QList<ImPersonOption> chosen,
                                       std::optional<ImAgent> agent) -> Task<QString> {
            creates.append({ title, chosen });
            createAgents.append(agent);
            co_return QStringLiteral("room-new");
        };
        in.loadSharedAgents = [this](QString query, std::optional<QString> cursor, int limit) -> Task<ImAgentPage> {
            agentLoads.append({ query, cursor, limit });
            QList<ImAgent> found;
            for (const auto& a : agents) {
                if (a.displayName.contains(query))
                    found.append(a);
            }
            // The cursor is an index into the filtered list, so it fits only the query it was
            // given for. Five matches at two a page yield the cursors "2" and "4", then a last
            // page of one.
            const int from = cursor ? cursor->toInt() : 0;
            ImAgentPage page;
            for (int i = from; i < std::min<int>(int(found.size()), from + agentPageSize); ++i)
                page.agents.push_back(found[i]);
            // Strictly less, so a page that ends exactly at the last match has no cursor and no
            // empty page follows.
            if (from + agentPageSize < found.size())
                page.nextCursor = QString::number(from + agentPageSize);
            co_return page;
        };
        in.openAgentChat = [this](ImAgent agent) -> Task<QString> {
            // Recorded before the failure is thrown, so a test can count failed attempts too.
            agentOpens.append(agent);
            if (agentOpenFails)
                throw StateError(QStringLiteral("agent.direct.ensure returned no room id"));
            co_return QStringLiteral("agent-dm-") + agent.agentId;
        };
        in.openDirectChat = [](ImPersonOption person) -> Task<QString> { co_return QStringLiteral("dm-") + person.principal; };
        in.submitMembers = [this](QList<ImPersonOption> chosen, bool) -> Task<PersonPickerSubmissionOutcome> {
            adds.append(chosen);
            co_return addOutcome.value_or(PersonPickerSubmissionOutcome {});
        };
        if (withDirectory) {
            // A query looks through the departments of all levels by name; without one, the
            // children of the given parent are listed. The order across parents follows the hash
            // and is not fixed, so tests should not rely on it.
            in.searchDepartments = [this](DirectoryDepartmentSearchRequest request) -> Task<DirectoryDepartmentPage> {
                departmentSearches.append(request);
                DirectoryDepartmentPage page;
                if (request.query) {
                    for (const auto& list : children) {
                        for (const auto& d : list) {
                            if (d.name.contains(*request.query))
                                page.departments.append(d);
                        }
                    }
                } else {
                    // No parent means the top level, which is stored under the empty key.
                    page.departments = children.value(request.parentDepartmentId.value_or(QString()));
                }
                co_return page;
            };
            // For d1 with descendants, explicit staff:2 and staff:5, and staff:3 excluded, the
            // numbers 1, 2, 3, 4, 2, 5 shrink to 1 to 5, and the snapshot holds 1, 2, 4, 5 with a
            // total of 4.
            in.resolveDepartmentSelection = [this](DirectorySelectionRequest request) -> Task<DirectorySelectionSnapshot> {
                resolves.append(request);
                QList<int> ids;
                for (const auto& d : request.departments)
                    collect(d.departmentId, d.includeDescendants, ids);
                // Cuts off the six characters of "staff:", so staff:12 gives 12.
                for (const auto& p : request.explicitPrincipals)
                    ids.append(p.mid(6).toInt());
                // std::unique drops only neighbouring repeats, so the sort must come first. It
                // also gives the members a fixed order.
                std::sort(ids.begin(), ids.end());
                ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
                DirectorySelectionSnapshot snapshot;
                for (int id : ids) {
                    const auto person = personOf(id);
                    // Checked last, so an exclusion wins over both a department and an explicit
                    // choice.
                    if (!request.excludedPrincipals.contains(person.principal))
                        snapshot.members.append({ person.principal, id, person.name, person.subtitle, false });
                }
                // An empty result is an error, not an empty snapshot, also when the exclusions
                // removed everyone.
                if (snapshot.members.isEmpty())
                    throw IdentityApiException(IdentityApiErrorKind::Rejected, 200, 46006, DirectoryActionErrorCode::EmptySelection);
                snapshot.uniqueTotal = int(snapshot.members.size());
                co_return snapshot;
            };
        }
        return in;
    }

    static ImAgent agent(const QString& id, const QString& name, const QString& kind = QStringLiteral("codex"),
        bool shared = true)
    {
        ImAgent a;
        a.agentId = id;
        a.displayName = name;
        a.runtimeKind = kind;
        a.shared = shared;
        return a;
    }

    /// Two top departments, one with a sub-department; a handful of people.
    void fillOrganization()
    {
        // Appends, so a second call on the same host would list everyone twice, while the
        // department tables would merely be replaced.
        for (int id = 1; id <= 8; ++id)
            people.append(pickerStaff(id, QStringList { u"王芳"_s, u"李雷"_s, u"韩梅梅"_s, u"张伟"_s, u"刘洋"_s,
                                              u"陈静"_s, u"赵磊"_s, u"孙丽"_s }[id - 1]));
        recent = people.mid(0, 3);
        children.insert(QString(), { { u"d1"_s, u"面料部"_s, { u"面料部"_s } }, { u"d2"_s, u"成衣部"_s, { u"成衣部"_s } } });
        children.insert(u"d1"_s, { { u"d11"_s, u"面料采购组"_s, { u"面料部"_s, u"面料采购组"_s } } });
        // Direct members only: staff 3 and 4 reach d1 through d11, and staff 8 is in no
        // department.
        members.insert(u"d1"_s, { 1, 2 });
        members.insert(u"d11"_s, { 3, 4 });
        members.insert(u"d2"_s, { 5, 6, 7 });
        // The third agent is not shared and the fourth is one the shared agent picker leaves out.
        // Standing side by side, they fill the whole second page when the page size is 2.
        agents = { agent(u"a1"_s, u"版型助手"_s, u"codex"_s), agent(u"a2"_s, u"面料助手"_s, u"kimi"_s),
            agent(u"a3"_s, u"私有助手"_s, u"codex"_s, false), agent(u"hub-mini-e2e-v1"_s, u"测试助手"_s),
            agent(u"a4"_s, u"报价助手"_s, u"claude"_s) };
    }
};

} // namespace pelican::test
