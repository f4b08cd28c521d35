/*
 * Loads a department tree branch by branch, turns its current state into a tree of tiles and
 * computes where those tiles lie. Loads run as coroutines that write into a branch through a raw
 * pointer, and a generation raised by a reset or dispose tells them when that pointer may no
 * longer be used. Each finished load notifies, after which the tiles can be projected again from
 * the branches. Layout works on the projected tiles alone: it measures sizes from the leaves up,
 * then assigns positions from the root down.
 */
#include "state/directory/organization_tree.h"

#include "core/spawn.h"
#include "protocol/im/staff_direct_group_source.h"

#include <algorithm>
#include <cmath>

using namespace Qt::StringLiterals;

namespace pelican {

namespace {

constexpr qreal kMargin = 48;
constexpr qreal kGap = 16;
constexpr qreal kColumnGap = 180;

OrganizationTile statusTile(QString key, QString label, OrganizationTile::Action action, bool busy = false)
{
    OrganizationTile t;
    t.key = std::move(key);
    t.label = std::move(label);
    t.action = action;
    t.busy = busy;
    return t;
}

// Sets the tile's width from its label, held between 32 and 240 for nodes or 300 for status tiles,
// plus fixed extras. A collapsed department with a label 100 wide gets 100 + 16 + 52 + 40 = 208; a
// status tile with a label 20 wide gets 32 + 16 = 48.
void measure(OrganizationTile& tile, const std::function<qreal(const QString&, qreal)>& labelWidth)
{
    const bool node = tile.isNode();
    qreal w = std::clamp(labelWidth(tile.label, node ? 16 : 13), 32.0, node ? 240.0 : 300.0) + 16;
    if (node)
        w += 52;
    if (tile.branch && !tile.branch->expanded)
        w += 40;
    tile.width = w;
}

// Measures the tile and everything below it, and stores the height of the band they need. Three
// leaves of height 56 need 3 * 56 + 2 * 16 = 200. It must run before `place`, which reads the
// widths and band heights set here.
qreal subtree(OrganizationTile& tile, qreal h, const std::function<qreal(const QString&, qreal)>& labelWidth)
{
    measure(tile, labelWidth);
    if (tile.children.empty()) {
        tile.subtreeHeight = h;
        return h;
    }
    qreal sum = 0;
    for (auto& c : tile.children)
        sum += subtree(c, h, labelWidth);
    sum += kGap * qreal(tile.children.size() - 1);
    // A parent with one small child still needs its own tile height.
    tile.subtreeHeight = std::max(h, sum);
    return tile.subtreeHeight;
}

void place(OrganizationTile& tile, qreal x, qreal bandTop, qreal h, qreal& maxRight)
{
    // Centres the tile in its band: a tile 56 high in a band of 200 starts 72 below the top. The
    // children then share the same band from its top downwards.
    tile.position = QPointF(x, bandTop + (tile.subtreeHeight - h) / 2);
    maxRight = std::max(maxRight, x + tile.width + kMargin);
    qreal top = bandTop;
    for (auto& c : tile.children) {
        place(c, x + tile.width + kColumnGap, top, h, maxRight);
        top += c.subtreeHeight + kGap;
    }
}

} // namespace

bool OrganizationBranch::hasChild(const QString& id) const
{
    return std::any_of(children.begin(), children.end(),
        [&](const auto& c) { return c->departmentId == id; });
}

OrganizationTreeLayout layoutOrganizationTree(OrganizationTile& root,
    const std::function<qreal(const QString& text, qreal px)>& labelWidth, qreal textHeight16)
{
    OrganizationTreeLayout layout;
    // Grows with the user's text scale but not below 56: a text height of 16 gives 56, one of 20
    // gives 70.
    layout.tileHeight = std::max<qreal>(56, 3.5 * textHeight16);
    const qreal h = layout.tileHeight;
    subtree(root, h, labelWidth);
    qreal maxRight = 0;
    place(root, kMargin, kMargin, h, maxRight);
    // `maxRight` already includes both side margins, as the root starts at one and `place` adds
    // the other; the height still needs its two.
    layout.contentSize = QSizeF(maxRight, root.subtreeHeight + 2 * kMargin);
    layout.rootAnchor = root.position + QPointF(0, h / 2);
    return layout;
}

qreal OrganizationZoom::clamp(qreal scale) { return std::clamp(scale, kMin, kMax); }

std::optional<qreal> OrganizationZoom::fitScale(QSizeF viewport, QSizeF content)
{
    if (viewport.isEmpty() || content.isEmpty())
        return std::nullopt;
    // 48 is taken off both widths, and the floor of 1 keeps the divisor above zero. A viewport of
    // 1048 by 600 and content of 2048 by 800 give 0.5 by width and 0.75 by height, so 0.5 wins.
    const qreal byWidth = std::max<qreal>(1, viewport.width() - 48) / std::max<qreal>(1, content.width() - 48);
    const qreal byHeight = viewport.height() / content.height();
    // The 1.0 keeps fitting from enlarging small content. The clamp can raise the result to
    // `kMin`, so very large content may still exceed the viewport.
    return clamp(std::min({ byWidth, byHeight, 1.0 }));
}

QString OrganizationZoom::percentText(qreal scale)
{
    return u"%1%"_s.arg(qRound(scale * 100));
}

OrganizationTreeModel::OrganizationTreeModel(
    PersonPickerDirectoryController::SearchDepartments searchDepartments,
    PersonPickerDirectoryController::ResolveSelection resolveSelection,
    QSet<QString> excludedPrincipals, QObject* parent)
    : ControllerBase(parent)
    , m_search(std::move(searchDepartments))
    , m_resolve(std::move(resolveSelection))
{
    reset(std::move(excludedPrincipals));
}

void OrganizationTreeModel::reset(QSet<QString> excludedPrincipals)
{
    if (isDisposed())
        return;
    // Raised before the old root is destroyed below: loads still waiting hold pointers into it and
    // must find themselves outdated when they resume.
    bumpGeneration();
    m_excluded = std::move(excludedPrincipals);
    m_root = std::make_unique<OrganizationBranch>();
    m_root->name = u"企业通讯录"_s;
    m_root->expanded = true;
    // The root's load starts right here, so a later `toggle` of the root must not start it again.
    m_root->requested = true;
    loadDepartments(*m_root);
}

void OrganizationTreeModel::toggle(OrganizationBranch& branch)
{
    branch.expanded = !branch.expanded;
    // `requested` stays set even if a load fails. Collapsing and expanding again therefore does
    // not retry; that takes a direct call of the load methods.
    if (branch.expanded && !branch.requested) {
        branch.requested = true;
        loadDepartments(branch);
        loadMembers(branch);
    }
    notifyChanged();
}

void OrganizationTreeModel::loadDepartments(OrganizationBranch& branch)
{
    // One department load per branch at a time: two would ask for the same cursor and both write
    // the result.
    if (isDisposed() || branch.loadingDepartments)
        return;
    branch.loadingDepartments = true;
    branch.departmentError.reset();
    spawn(runDepartments(&branch));
}

Task<> OrganizationTreeModel::runDepartments(OrganizationBranch* branch)
{
    const auto life = token();
    // Copied before the wait, to be compared with the cursor that comes back.
    const std::optional<QString> cursor = branch->departmentCursor;
    std::optional<DirectoryDepartmentPage> page;
    try {
        auto request = DirectoryDepartmentSearchRequest::make(std::nullopt, branch->departmentId, cursor);
        auto loading = m_search(std::move(request));
        page = co_await std::move(loading);
    } catch (...) {
        page.reset();
    }
    // A reset replaced every branch: the pointer is only good while the generation holds.
    if (!life.isCurrent())
        co_return;
    if (page) {
        for (const auto& d : page->departments) {
            if (d.departmentId == branch->departmentId || branch->ancestors.contains(d.departmentId)
                || branch->hasChild(d.departmentId))
                continue; // a cycle or a repeat would grow the tree without end
            auto child = std::make_unique<OrganizationBranch>();
            child->departmentId = d.departmentId;
            child->name = d.name;
            // The child's ancestors are the parent's plus the parent itself: in A > B > C, C holds
            // A and B, so an answer listing A under C is dropped. The root has no id to add.
            child->ancestors = branch->ancestors;
            if (branch->departmentId)
                child->ancestors.insert(*branch->departmentId);
            branch->children.push_back(std::move(child));
        }
        branch->departmentCursor = page->nextCursor;
        // The same cursor again would offer the same page without end. It is dropped, so a retry
        // starts at the first page, where `hasChild` skips the departments already present.
        if (cursor && page->nextCursor == cursor) {
            branch->departmentCursor.reset();
            branch->departmentError = u"目录分页异常，请切换列表重试"_s;
        }
    } else {
        // The cursor is left as it was, so a retry asks for the page that failed.
        branch->departmentError = u"部门加载失败，点击重试"_s;
    }
    branch->loadingDepartments = false;
    notifyChanged();
}

void OrganizationTreeModel::loadMembers(OrganizationBranch& branch)
{
    // The root has no id to resolve members for, so it leaves here.
    if (isDisposed() || !branch.departmentId || branch.loadingMembers)
        return;
    branch.loadingMembers = true;
    branch.memberError.reset();
    spawn(runMembers(&branch));
}

Task<> OrganizationTreeModel::runMembers(OrganizationBranch* branch)
{
    const auto life = token();
    // Only canonical staff can be excluded, 50 at most; the rest is filtered below.
    const QStringList excluded
        = canonicalStaffPrincipals(m_excluded, DirectorySelectionRequest::kMaxPrincipals);
    std::optional<DirectorySelectionSnapshot> snapshot;
    std::exception_ptr failure;
    try {
        auto request = DirectorySelectionRequest::make(DirectorySelectionRequest::kMaxMembers,
            { DirectoryDepartmentSelection::make(*branch->departmentId, false) }, {}, excluded);
        auto resolving = m_resolve(std::move(request));
        snapshot = co_await std::move(resolving);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!life.isCurrent())
        co_return;
    // Cleared on failure too: an error tile does not stand beside members of an earlier load.
    branch->members.clear();
    if (snapshot) {
        QSet<QString> seen;
        for (const auto& m : snapshot->members) {
            if (m_excluded.contains(m.principal) || seen.contains(m.principal))
                continue;
            seen.insert(m.principal);
            branch->members.append({ m.principal, m.name, m.depName, std::nullopt });
        }
    } else {
        // An empty selection is no error here: the branch just has no members, and `projectBranch`
        // shows the empty tile if nothing else is there.
        const auto safe = PersonPickerDirectoryController::safeDirectoryError(failure);
        if (safe.code == DirectoryActionErrorCode::SelectionTooLarge)
            branch->memberError = u"直属成员超过浏览上限，请在列表中搜索"_s;
        else if (safe.code != DirectoryActionErrorCode::EmptySelection)
            branch->memberError = u"成员加载失败，点击重试"_s;
    }
    branch->loadingMembers = false;
    notifyChanged();
}

OrganizationTile OrganizationTreeModel::project() { return projectBranch(*m_root); }

// Builds the tile of one branch and, when it is expanded, of all below it. The keys of people and
// status tiles include the branch id, so one person in two departments gets two keys. Tiles point
// at the live branches, so they must not be used after a reset.
OrganizationTile OrganizationTreeModel::projectBranch(OrganizationBranch& b)
{
    using Action = OrganizationTile::Action;
    const QString id = b.departmentId.value_or(u"root"_s);
    OrganizationTile tile;
    tile.key = u"department:"_s + id;
    tile.label = b.name;
    tile.branch = &b;
    tile.action = Action::ToggleDepartment;
    if (!b.expanded)
        return tile;
    for (auto& child : b.children)
        tile.children.push_back(projectBranch(*child));
    for (const auto& m : b.members) {
        OrganizationTile person;
        person.key = u"person:%1:%2"_s.arg(id, m.principal);
        person.label = m.displayName();
        person.person = m;
        person.action = Action::OpenPerson;
        tile.children.push_back(std::move(person));
    }
    if (b.loadingDepartments || b.loadingMembers)
        tile.children.push_back(statusTile(u"loading:"_s + id, u"加载中…"_s, Action::None, true));
    // An error hides the tile for more departments, even when a cursor is held; the retry uses
    // that cursor.
    if (b.departmentError)
        tile.children.push_back(statusTile(u"department-error:"_s + id, *b.departmentError, Action::RetryDepartments));
    else if (b.departmentCursor && !b.loadingDepartments)
        tile.children.push_back(statusTile(u"more:"_s + id, u"加载更多部门"_s, Action::MoreDepartments));
    if (b.memberError) {
        // The action is chosen by the wording: only the message for too many members set in
        // `runMembers` contains this word. A change to that text must keep it, or the tile turns
        // into a retry.
        tile.children.push_back(statusTile(u"member-error:"_s + id, *b.memberError,
            b.memberError->contains(u"上限"_s) ? Action::ShowList : Action::RetryMembers));
    }
    // Reached with no children only when nothing is loading, failed or left to fetch.
    if (tile.children.empty()) {
        tile.children.push_back(statusTile(u"empty:"_s + id,
            b.departmentId ? u"暂无下级部门或可见直属成员"_s : u"暂无可见部门"_s, Action::None));
    }
    return tile;
}

void OrganizationTreeModel::dispose()
{
    if (isDisposed())
        return;
    bumpGeneration();
    ControllerBase::dispose();
}

} // namespace pelican
