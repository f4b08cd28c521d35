#include "state/directory/person_picker_page_model.h"

#include "core/errors.h"
#include "core/spawn.h"
#include "core/text.h"
#include "protocol/im/staff_direct_group_source.h"

#include <QTextBoundaryFinder>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace pelican {

namespace {

qsizetype indexOfPrincipal(const QList<ImPersonOption>& people, const QString& principal)
{
    for (qsizetype i = 0; i < people.size(); ++i) {
        if (people[i].principal == principal)
            return i;
    }
    return -1;
}

/// Stores `person` under its trimmed principal; a repeat keeps its place and takes the later
/// person.
void putPerson(QList<ImPersonOption>& people, ImPersonOption person, const QString& key)
{
    person.principal = key;
    const qsizetype at = indexOfPrincipal(people, key);
    if (at >= 0)
        people[at] = std::move(person);
    else
        people.append(std::move(person));
}

bool selfMatchesQuery(const ImPersonOption& self, const QString& query)
{
    const QString t = unicodeTrim(query).toLower();
    if (t.isEmpty())
        return false;
    if (self.displayName().toLower().contains(t))
        return true;
    const QString principal = unicodeTrim(self.principal).toLower();
    if (principal == t)
        return true;
    const qsizetype colon = principal.indexOf(u':');
    return colon >= 0 && colon + 1 < principal.size() && principal.mid(colon + 1) == t;
}

QString cutToCodePoints(const QString& text, int maxCodePoints)
{
    QTextBoundaryFinder clusters(QTextBoundaryFinder::Grapheme, text);
    qsizetype end = 0;
    int codePoints = 0;
    qsizetype from = 0;
    while (true) {
        const qsizetype next = clusters.toNextBoundary();
        if (next < 0)
            break;
        const int count = int(QStringView(text).mid(from, next - from).toUcs4().size());
        if (codePoints + count > maxCodePoints)
            break;
        codePoints += count;
        end = next;
        from = next;
    }
    return text.left(end);
}

} // namespace

QString resolvePersonPickerGroupTitle(const QString& typed, const QList<ImPersonOption>& members)
{
    QString title = unicodeTrim(typed);
    if (title.isEmpty()) {
        QStringList names;
        for (qsizetype i = 0; i < std::min<qsizetype>(3, members.size()); ++i) {
            const QString name = unicodeTrim(members[i].displayName());
            if (!name.isEmpty())
                names.append(name);
        }
        title = names.join(u"、"_s);
        if (members.size() > 3)
            title += u"等%1人"_s.arg(members.size());
    }
    title = cutToCodePoints(title, PersonPickerPageModel::kTitleMaxCodePoints);
    return title.isEmpty() ? u"群聊"_s : title;
}

QSize personPickerDialogSize(QSize window, QSize preferred, QSize minimum)
{
    const int room = 32 * 2;
    const QSize available(std::max(0, window.width() - room), std::max(0, window.height() - room));
    QSize size = preferred.boundedTo(available);
    size = size.expandedTo(minimum.boundedTo(available));
    return size;
}

PersonPickerPageModel::PersonPickerPageModel(Inputs inputs, QObject* parent)
    : ControllerBase(parent)
    , m_in(std::move(inputs))
{
    seedSelection();
    if (m_in.searchDepartments && m_in.resolveDepartmentSelection) {
        // Only canonical staff can be excluded; anything else ("staff:007") is no one the
        // directory could answer and would make the controller refuse the whole picker.
        const QStringList locked = canonicalStaffPrincipals(
            m_in.hiddenPrincipals + m_in.existingPrincipals);
        const int maxMembers = m_in.mode == PersonPickerMode::FromDirect ? 49 : 50;
        m_directory = std::make_unique<PersonPickerDirectoryController>(
            m_in.searchDepartments, locked, maxMembers, m_in.resolveDepartmentSelection);
        connect(m_directory.get(), &ChangeNotifier::changed, this, [this] { notifyChanged(); });
    }
}

PersonPickerPageModel::~PersonPickerPageModel() { dispose(); }

void PersonPickerPageModel::start()
{
    if (m_in.browseRecentPeople)
        spawn(loadBrowse());
}

void PersonPickerPageModel::seedSelection()
{
    if (m_in.mode != PersonPickerMode::Pick)
        return;
    int leftOut = 0;
    for (const ImPersonOption& entry : m_in.initialSelection) {
        const QString key = unicodeTrim(entry.principal);
        if (key.isEmpty() || m_in.hiddenPrincipals.contains(key) || isExisting(key))
            continue;
        if (m_in.maxSelection && indexOfPrincipal(m_picked, key) < 0
            && m_picked.size() >= *m_in.maxSelection) {
            ++leftOut;
            continue;
        }
        putPerson(m_picked, entry, key);
    }
    if (leftOut > 0) {
        const int cap = *m_in.maxSelection;
        setPickNotice(u"已有选择超过上限 %1 人，已保留前 %1 人（%2 人未纳入）"_s.arg(cap).arg(leftOut),
            true);
    }
}

QString PersonPickerPageModel::keyOf(const QString& principal) const { return unicodeTrim(principal); }

bool PersonPickerPageModel::wideLayoutFor(int width) const
{
    return m_in.desktop && isSelectionMode() && width >= kWideMinWidth;
}

QString PersonPickerPageModel::titleFor(bool wide) const
{
    if (isOrganizationList())
        return u"组织架构"_s;
    if (!wide && m_drill && m_directory)
        return u"按部门选择"_s;
    if (!wide && m_agentView && canPickAgent())
        return u"选择 Shared Agent"_s;
    switch (m_in.mode) {
    case PersonPickerMode::Direct:
        return u"发起单聊"_s;
    case PersonPickerMode::Group:
    case PersonPickerMode::FromDirect:
        return u"发起群聊"_s;
    case PersonPickerMode::ManagementAdd:
        return u"添加成员"_s;
    case PersonPickerMode::Pick:
        break;
    }
    return m_in.title.value_or(u"选择联系人"_s);
}

void PersonPickerPageModel::resetSearch()
{
    m_searchTimer.cancel();
    ++m_searchGeneration;
    m_results.clear();
    m_searching = false;
    m_searchFailed = false;
    m_searchDone = false;
    m_departmentQueryRejected = false;
}

void PersonPickerPageModel::setQuery(const QString& text)
{
    if (isDisposed() || text == m_query)
        return;
    m_query = text;
    resetSearch();
    const QString trimmed = unicodeTrim(text);
    if (trimmed.isEmpty() && m_drill)
        refreshDepartmentView();
    if (!trimmed.isEmpty() && m_in.searchPeople) {
        m_searchTimer.start(kSearchDebounceMs, [this, trimmed] {
            const quint64 generation = ++m_searchGeneration;
            m_searching = true;
            if (m_drill && m_directory) {
                try {
                    spawn(m_directory->searchDepartments(departmentRequest(trimmed)));
                } catch (...) {
                    m_departmentQueryRejected = true; // the people search still runs
                }
            }
            notifyChanged();
            spawn(runSearch(trimmed, generation));
        });
    }
    notifyChanged();
}

void PersonPickerPageModel::retrySearch()
{
    const QString trimmed = unicodeTrim(m_query);
    if (isDisposed() || trimmed.isEmpty() || !m_in.searchPeople)
        return;
    resetSearch();
    m_searching = true;
    notifyChanged();
    spawn(runSearch(trimmed, m_searchGeneration));
}

Task<> PersonPickerPageModel::runSearch(QString query, quint64 generation)
{
    const auto life = token();
    std::optional<QList<ImPersonOption>> found;
    try {
        auto searching = m_in.searchPeople(query);
        found = co_await std::move(searching);
    } catch (...) {
        found.reset();
    }
    if (!life || generation != m_searchGeneration)
        co_return;
    m_searching = false;
    m_searchDone = true;
    if (!found) {
        m_searchFailed = true;
    } else {
        QList<ImPersonOption> people;
        for (const ImPersonOption& person : *found) {
            const QString key = keyOf(person.principal);
            if (key.isEmpty() || m_in.hiddenPrincipals.contains(key))
                continue;
            putPerson(people, person, key);
        }
        if (m_in.selfOption) {
            const QString self = keyOf(m_in.selfOption->principal);
            if (!self.isEmpty() && !m_in.hiddenPrincipals.contains(self)
                && selfMatchesQuery(*m_in.selfOption, query)) {
                ImPersonOption first = *m_in.selfOption;
                first.principal = self;
                const qsizetype at = indexOfPrincipal(people, self);
                if (at >= 0)
                    first = people.takeAt(at);
                people.prepend(first);
            }
        }
        m_results = std::move(people);
    }
    notifyChanged();
}

void PersonPickerPageModel::retryBrowse()
{
    if (m_in.browseRecentPeople && !m_browseLoading)
        spawn(loadBrowse());
}

Task<> PersonPickerPageModel::loadBrowse()
{
    if (isDisposed() || m_browseLoading)
        co_return;
    const auto life = token();
    const quint64 generation = ++m_browseGeneration;
    m_browseLoading = true;
    m_browseFailed = false;
    notifyChanged();
    std::optional<ImPeoplePage> page;
    try {
        auto loading = m_in.browseRecentPeople(std::nullopt, kBrowsePageSize);
        page = co_await std::move(loading);
        if (page->people.size() > kBrowsePageSize)
            page.reset(); // "invalid people browse page"
    } catch (...) {
        page.reset();
    }
    if (!life || generation != m_browseGeneration)
        co_return;
    m_browseLoading = false;
    m_browseLoaded = true;
    if (!page) {
        m_browseFailed = true;
    } else {
        const bool dropExisting = m_in.mode == PersonPickerMode::ManagementAdd
            || m_in.mode == PersonPickerMode::Pick;
        QList<ImPersonOption> recent;
        for (const ImPersonOption& person : page->people) {
            const QString key = keyOf(person.principal);
            if (key.isEmpty() || m_in.hiddenPrincipals.contains(key)
                || (dropExisting && isExisting(key)))
                continue;
            putPerson(recent, person, key);
        }
        m_recent = std::move(recent);
        m_browseFailed = false;
    }
    notifyChanged();
}

QList<ImPersonOption> PersonPickerPageModel::selectedPeople() const
{
    if (m_in.mode == PersonPickerMode::Pick || !m_directory)
        return m_picked;
    QList<ImPersonOption> people;
    for (const auto& resolved : m_directory->resolvedPeople()) {
        const auto& p = resolved.principal;
        people.append({ p.principal, p.name, p.subtitle, std::nullopt });
    }
    return people;
}

bool PersonPickerPageModel::isPicked(const QString& principal) const
{
    return indexOfPrincipal(selectedPeople(), keyOf(principal)) >= 0;
}

bool PersonPickerPageModel::isExisting(const QString& principal) const
{
    if (m_in.mode != PersonPickerMode::ManagementAdd && m_in.mode != PersonPickerMode::Pick)
        return false;
    return m_in.existingPrincipals.contains(principal)
        || (m_in.mode == PersonPickerMode::Pick && m_in.existingPrincipals.contains(keyOf(principal)));
}

bool PersonPickerPageModel::atPickCapacity() const
{
    return m_in.mode == PersonPickerMode::Pick && m_in.maxSelection && *m_in.maxSelection != 1
        && m_picked.size() >= *m_in.maxSelection;
}

bool PersonPickerPageModel::overPickCapacity() const
{
    return m_in.mode == PersonPickerMode::Pick && m_in.maxSelection
        && m_picked.size() > *m_in.maxSelection;
}

bool PersonPickerPageModel::isRowDisabled(const QString& principal) const
{
    const bool full = !isPicked(principal) && atPickCapacity();
    return isExisting(principal) || full
        || (isSelectionMode() && (m_submitting || m_submissionLocked));
}

QString PersonPickerPageModel::rowStatus(const QString& principal) const
{
    return isExisting(principal) && m_in.mode != PersonPickerMode::Pick ? u"已在群聊"_s : QString();
}

std::optional<QString> PersonPickerPageModel::addFailure(const QString& principal) const
{
    const QString key = keyOf(principal);
    if (m_addFailures.contains(key))
        return m_addFailures.value(key);
    if (m_directory) {
        for (const auto& r : m_directory->resolvedPeople()) {
            if (r.principal.principal == key)
                return r.failureCode;
        }
    }
    return std::nullopt;
}

void PersonPickerPageModel::tapPerson(const ImPersonOption& person)
{
    if (isDisposed())
        return;
    if (m_in.mode == PersonPickerMode::Direct) {
        if ((m_in.openOrganizationPerson || m_in.openDirectChat) && !m_submitting
            && !m_submissionLocked)
            spawn(openPerson(person));
        return;
    }
    if (m_submitting || m_submissionLocked || isExisting(person.principal))
        return;
    if (m_in.mode == PersonPickerMode::Pick) {
        togglePick(person);
        return;
    }
    const QString key = keyOf(person.principal);
    if (m_directory) {
        const auto& explicitPeople = m_directory->explicitPeople();
        const bool isExplicit = std::any_of(explicitPeople.begin(), explicitPeople.end(),
            [&](const PersonPickerPrincipal& p) { return p.principal == key; });
        if (isPicked(key))
            m_directory->excludeResolved(key);
        else if (isExplicit)
            m_directory->removeExplicit(key);
        else if (isCanonicalStaffPrincipal(key))
            m_directory->selectExplicit(
                PersonPickerPrincipal::make(key, person.displayName(), person.subtitle));
        m_error.reset();
        notifyChanged();
        return;
    }
    const qsizetype at = indexOfPrincipal(m_picked, key);
    if (at >= 0) {
        m_picked.removeAt(at);
    } else if (m_in.mode == PersonPickerMode::Group && m_picked.size() >= 50) {
        m_error = u"群聊最多选择 50 人"_s;
        notifyChanged();
        return;
    } else if (m_in.mode == PersonPickerMode::FromDirect && m_picked.size() >= 49) {
        m_error = u"除当前会话成员外，最多再选择 49 人"_s;
        notifyChanged();
        return;
    } else {
        putPerson(m_picked, person, key);
    }
    m_addFailures.remove(key);
    m_error.reset();
    notifyChanged();
}

void PersonPickerPageModel::togglePick(const ImPersonOption& person)
{
    const QString key = keyOf(person.principal);
    if (key.isEmpty())
        return;
    const qsizetype at = indexOfPrincipal(m_picked, key);
    if (at >= 0) {
        m_picked.removeAt(at);
        dropPickContribution(key);
        setPickNotice(std::nullopt);
        notifyChanged();
        return;
    }
    if (m_in.maxSelection == 1) {
        m_picked.clear();
        m_pickedDepartments.clear();
    } else if (m_in.maxSelection && m_picked.size() >= *m_in.maxSelection) {
        setPickNotice(u"最多选择 %1 人，取消部分选择后可继续"_s.arg(*m_in.maxSelection), true);
        notifyChanged();
        return;
    }
    putPerson(m_picked, person, key);
    setPickNotice(std::nullopt);
    notifyChanged();
    if (m_in.autoSubmitWhenFull && m_in.maxSelection && m_picked.size() >= *m_in.maxSelection)
        submitPick();
}

void PersonPickerPageModel::removePicked(const QString& principal)
{
    const QString key = keyOf(principal);
    if (isDisposed() || m_submitting || m_submissionLocked
        || (m_in.lockedPerson && keyOf(m_in.lockedPerson->principal) == key))
        return;
    if (m_in.mode == PersonPickerMode::Pick) {
        const qsizetype at = indexOfPrincipal(m_picked, key);
        if (at >= 0)
            m_picked.removeAt(at);
        dropPickContribution(key);
        setPickNotice(std::nullopt);
    } else if (m_directory) {
        m_directory->excludeResolved(key);
        m_error.reset();
    } else {
        const qsizetype at = indexOfPrincipal(m_picked, key);
        if (at >= 0)
            m_picked.removeAt(at);
        m_addFailures.remove(key);
        m_error.reset();
    }
    notifyChanged();
}

void PersonPickerPageModel::setPickNotice(std::optional<QString> text, bool danger)
{
    m_pickNoticeDanger = text && danger;
    m_pickNotice = std::move(text);
}

std::optional<QString> PersonPickerPageModel::pickStatus() const
{
    if (m_pickDepartmentLoading)
        return u"正在加载部门成员，现有选择已保留"_s;
    if (m_pickNotice)
        return m_pickNotice;
    if (atPickCapacity())
        return u"已选满 %1 人，取消部分选择后可继续"_s.arg(*m_in.maxSelection);
    return std::nullopt;
}

QString PersonPickerPageModel::countLabel() const
{
    const qsizetype n = selectedPeople().size();
    if (m_in.mode == PersonPickerMode::FromDirect)
        return u"新增 %1 位 · 共 %2 位"_s.arg(additionalSelectionCount()).arg(participantCount());
    if (m_in.mode == PersonPickerMode::Pick && m_in.maxSelection)
        return u"已选 %1/%2 人"_s.arg(n).arg(*m_in.maxSelection);
    return u"已选 %1 人"_s.arg(n);
}

void PersonPickerPageModel::setGroupTitle(const QString& text)
{
    if (m_submitting || text == m_groupTitle)
        return;
    m_groupTitle = text;
    m_error.reset();
    notifyChanged();
}

void PersonPickerPageModel::setShareRecentHistory(bool on)
{
    if (m_submitting || m_submissionLocked)
        return;
    m_shareRecentHistory = on;
    m_error.reset();
    notifyChanged();
}

bool PersonPickerPageModel::directoryReady() const
{
    return !m_directory || m_directory->resolvePhase() == PersonPickerResolvePhase::Ready;
}

bool PersonPickerPageModel::canCreateGroup() const
{
    if (m_in.mode != PersonPickerMode::Group && m_in.mode != PersonPickerMode::FromDirect)
        return false;
    const bool anything = m_in.mode == PersonPickerMode::FromDirect ? additionalSelectionCount() > 0
                                                                     : !selectedPeople().isEmpty();
    // With an agent alone the directory has nothing to resolve: it stays idle, never ready.
    const bool nothingToResolve = m_directory && !m_directory->hasIntent() && selectedPeople().isEmpty();
    return !m_submitting && anything && (directoryReady() || nothingToResolve);
}

bool PersonPickerPageModel::canAddMembers() const
{
    return m_in.mode == PersonPickerMode::ManagementAdd && !m_submitting
        && !selectedPeople().isEmpty() && directoryReady();
}

bool PersonPickerPageModel::canSubmitPick() const
{
    return m_in.mode == PersonPickerMode::Pick && !m_submitting && !overPickCapacity()
        && (!m_picked.isEmpty() || m_in.allowEmptySubmit);
}

void PersonPickerPageModel::activateDefault(bool composing)
{
    if (m_in.mode == PersonPickerMode::Pick)
        submitPick();
    else if (!composing)
        createGroup();
}

void PersonPickerPageModel::createGroup()
{
    const bool fromDirect = m_in.mode == PersonPickerMode::FromDirect;
    if (isDisposed() || !canCreateGroup()
        || !(fromDirect ? bool(m_in.createFromDirectGroup) : bool(m_in.createConversation)))
        return;
    const QList<ImPersonOption> people = selectedPeople();
    QList<ImPersonOption> members;
    if (m_in.lockedPerson)
        members.append(*m_in.lockedPerson);
    members.append(people);
    if (fromDirect && m_chosenAgent)
        members.append(agentAsPerson(*m_chosenAgent));
    spawn(runCreate(resolvePersonPickerGroupTitle(m_groupTitle, members), people));
}

Task<> PersonPickerPageModel::runCreate(QString title, QList<ImPersonOption> people)
{
    const auto life = token();
    m_submitting = true;
    m_error.reset();
    notifyChanged();
    std::optional<QString> roomId;
    QString failure = u"创建群聊失败，请重试"_s;
    try {
        auto creating = m_in.mode == PersonPickerMode::FromDirect
            ? m_in.createFromDirectGroup(title, people, m_chosenAgent)
            : m_in.createConversation(title, people);
        roomId = co_await std::move(creating);
    } catch (const FromDirectSourceChangedException& e) {
        failure = e.message();
    } catch (...) {
    }
    if (!life)
        co_return;
    if (roomId) {
        finish(*roomId);
        co_return;
    }
    m_submitting = false;
    m_error = failure;
    notifyChanged();
}

Task<> PersonPickerPageModel::openPerson(ImPersonOption person)
{
    const auto life = token();
    m_submitting = true;
    m_error.reset();
    notifyChanged();
    bool ok = false;
    std::optional<QString> roomId;
    try {
        if (m_in.openOrganizationPerson) {
            auto opening = m_in.openOrganizationPerson(person);
            co_await std::move(opening);
        } else {
            auto opening = m_in.openDirectChat(person);
            roomId = co_await std::move(opening);
        }
        ok = true;
    } catch (...) {
    }
    if (!life)
        co_return;
    if (ok && roomId) {
        finish(*roomId);
        co_return;
    }
    m_submitting = false;
    if (!ok)
        m_error = u"发起会话失败，请重试"_s;
    notifyChanged();
}

void PersonPickerPageModel::addMembers()
{
    if (isDisposed() || !canAddMembers() || !m_in.submitMembers)
        return;
    spawn(runAdd(selectedPeople(), m_shareRecentHistory));
}

Task<> PersonPickerPageModel::runAdd(QList<ImPersonOption> people, bool share)
{
    const auto life = token();
    m_submitting = true;
    m_error.reset();
    notifyChanged();
    std::optional<PersonPickerSubmissionOutcome> outcome;
    try {
        auto adding = m_in.submitMembers(people, share);
        outcome = co_await std::move(adding);
    } catch (...) {
    }
    if (!life)
        co_return;
    m_submitting = false;
    const auto lock = [this](QString text) {
        m_submissionLocked = true;
        m_error = std::move(text);
    };
    if (!outcome) {
        lock(u"添加成员失败，请重试"_s);
    } else if (m_directory) {
        m_directory->applyMemberAddOutcome(*outcome);
        switch (m_directory->submissionPhase()) {
        case PersonPickerSubmissionPhase::FinalizedSuccess:
            m_submissionLocked = false;
            finish(true);
            co_return;
        case PersonPickerSubmissionPhase::FinalizedWithFailures:
            m_submissionLocked = false;
            m_error = u"部分成员添加失败，请重试"_s;
            break;
        default:
            lock(u"正在处理，请稍候后重试"_s);
        }
    } else {
        QSet<QString> failed;
        bool consistent = outcome->finalized;
        for (const auto& f : outcome->failures) {
            if (indexOfPrincipal(m_picked, f.principal) < 0 || failed.contains(f.principal))
                consistent = false;
            failed.insert(f.principal);
        }
        if (!consistent) {
            lock(u"正在处理，请稍候后重试"_s);
        } else if (failed.isEmpty()) {
            m_submissionLocked = false;
            finish(true);
            co_return;
        } else {
            m_submissionLocked = false;
            m_picked.removeIf([&](const ImPersonOption& p) { return !failed.contains(p.principal); });
            m_addFailures.clear();
            for (const auto& f : outcome->failures)
                m_addFailures.insert(f.principal, f.code);
            m_error = u"部分成员添加失败，请重试"_s;
        }
    }
    notifyChanged();
}

void PersonPickerPageModel::submitPick()
{
    if (isDisposed() || m_in.mode != PersonPickerMode::Pick || m_submitting)
        return;
    if (overPickCapacity()) {
        setPickNotice(u"最多选择 %1 人，请先取消部分选择"_s.arg(*m_in.maxSelection), true);
        notifyChanged();
        return;
    }
    if (canSubmitPick())
        finish(m_picked);
}

bool PersonPickerPageModel::canLeave() const
{
    return !isOrganizationList() && !m_submitting && !m_submissionLocked;
}

void PersonPickerPageModel::finish(PersonPickerResult result)
{
    m_result = std::move(result);
    m_submitting = false;
    notifyChanged();
    Q_EMIT finished();
}

QStringList PersonPickerPageModel::breadcrumbs() const
{
    QStringList crumbs { u"通讯录"_s };
    for (const auto& d : m_path)
        crumbs.append(d.name);
    return crumbs;
}

DirectoryDepartmentSearchRequest PersonPickerPageModel::departmentRequest(
    std::optional<QString> query) const
{
    if (query && !query->isEmpty())
        return DirectoryDepartmentSearchRequest::make(query);
    if (m_path.isEmpty())
        return DirectoryDepartmentSearchRequest::make();
    return DirectoryDepartmentSearchRequest::make(std::nullopt, m_path.back().departmentId);
}

void PersonPickerPageModel::startDirectory()
{
    if (!m_directory || isDisposed())
        return;
    if (isOrganizationList()) {
        m_drill = true;
        refreshDepartmentView();
    } else {
        loadCurrentDepartment();
    }
    notifyChanged();
}

void PersonPickerPageModel::loadCurrentDepartment()
{
    if (m_directory)
        spawn(m_directory->searchDepartments(departmentRequest(std::nullopt)));
}

void PersonPickerPageModel::refreshDepartmentView()
{
    loadCurrentDepartment();
    spawn(loadDepartmentMembers());
}

void PersonPickerPageModel::clearDepartmentMembers()
{
    ++m_deptMembersGeneration;
    m_deptMembers.clear();
    m_deptMembersLoading = false;
    m_deptMembersFailed = false;
    m_deptMembersTooLarge.reset();
}

void PersonPickerPageModel::enterDepartmentDrill()
{
    if (!m_directory || m_submitting || m_submissionLocked)
        return;
    m_agentView = false;
    m_drill = true;
    m_path.clear();
    m_query.clear();
    resetSearch();
    clearDepartmentMembers();
    loadCurrentDepartment();
    notifyChanged();
}

void PersonPickerPageModel::drillIntoDepartment(const DirectoryDepartment& department)
{
    if (!m_directory || !m_drill || m_submitting || m_submissionLocked)
        return;
    m_path.append(department);
    m_query.clear();
    resetSearch();
    refreshDepartmentView();
    notifyChanged();
}

void PersonPickerPageModel::jumpToDepartmentDepth(int depth)
{
    if (!m_drill || m_submitting || m_submissionLocked || depth < 0 || depth > m_path.size())
        return;
    m_path.resize(depth);
    m_query.clear();
    resetSearch();
    if (m_path.isEmpty()) {
        clearDepartmentMembers();
        loadCurrentDepartment();
    } else {
        refreshDepartmentView();
    }
    notifyChanged();
}

void PersonPickerPageModel::departmentBack()
{
    if (!m_drill || m_submitting || m_submissionLocked)
        return;
    if (!m_path.isEmpty())
        jumpToDepartmentDepth(int(m_path.size()) - 1);
    else if (!isOrganizationList())
        exitDepartmentDrill();
}

void PersonPickerPageModel::exitDepartmentDrill()
{
    if (!m_drill)
        return;
    m_drill = false;
    m_path.clear();
    m_query.clear();
    resetSearch();
    clearDepartmentMembers();
    notifyChanged();
}

bool PersonPickerPageModel::handleEscape()
{
    if (m_submitting || m_submissionLocked)
        return false;
    if (m_agentView) {
        exitAgentView();
        return false;
    }
    if (m_drill) {
        departmentBack();
        return false;
    }
    return canLeave();
}

bool PersonPickerPageModel::canPickAgent() const
{
    if (!m_in.loadSharedAgents)
        return false;
    return (m_in.mode == PersonPickerMode::Direct && m_in.openAgentChat)
        || (m_in.mode == PersonPickerMode::FromDirect && m_in.createFromDirectGroup);
}

void PersonPickerPageModel::enterAgentView()
{
    if (isDisposed() || isBlocked() || !canPickAgent() || m_agentView)
        return;
    if (m_drill)
        exitDepartmentDrill(); // one sub-view at a time
    m_agentView = true;
    notifyChanged();
}

void PersonPickerPageModel::exitAgentView()
{
    if (!m_agentView || isBlocked())
        return;
    m_agentView = false;
    notifyChanged();
}

void PersonPickerPageModel::tapAgent(const ImAgent& agent)
{
    // The list leaves out unshared agents already; a stray answer must not get one in.
    if (isDisposed() || m_submitting || !canPickAgent() || !agent.shared
        || unicodeTrim(agent.agentId).isEmpty())
        return;
    if (m_in.mode == PersonPickerMode::FromDirect) {
        if (m_submissionLocked)
            return;
        m_chosenAgent = agent;
        m_agentView = false;
        m_error.reset();
        notifyChanged();
        return;
    }
    spawn(openAgent(agent));
}

Task<> PersonPickerPageModel::openAgent(ImAgent agent)
{
    const auto life = token();
    m_submitting = true;
    m_error.reset();
    notifyChanged();
    std::optional<QString> roomId;
    try {
        auto opening = m_in.openAgentChat(agent);
        roomId = co_await std::move(opening);
    } catch (...) {
        roomId.reset();
    }
    if (!life)
        co_return;
    if (roomId && !roomId->isEmpty()) {
        finish(*roomId);
        co_return;
    }
    m_submitting = false;
    m_error = u"发起 Agent 会话失败，请重试"_s;
    notifyChanged();
}

void PersonPickerPageModel::removeChosenAgent()
{
    if (isDisposed() || isBlocked() || !m_chosenAgent)
        return;
    m_chosenAgent.reset();
    m_error.reset();
    notifyChanged();
}

ImPersonOption PersonPickerPageModel::agentAsPerson(const ImAgent& agent)
{
    return { u"agent:"_s + agent.agentId, agent.displayName, u"Agent"_s, agent.avatarUrl };
}

qsizetype PersonPickerPageModel::additionalSelectionCount() const
{
    return selectedPeople().size() + (m_chosenAgent ? 1 : 0);
}

qsizetype PersonPickerPageModel::participantCount() const
{
    return additionalSelectionCount() + (m_in.lockedPerson ? 1 : 0) + 1;
}

void PersonPickerPageModel::retryDepartmentMembers() { spawn(loadDepartmentMembers()); }

Task<> PersonPickerPageModel::loadDepartmentMembers()
{
    if (isDisposed())
        co_return;
    if (!m_in.resolveDepartmentSelection || m_path.isEmpty() || !unicodeTrim(m_query).isEmpty()) {
        clearDepartmentMembers();
        notifyChanged();
        co_return;
    }
    const auto life = token();
    const quint64 generation = ++m_deptMembersGeneration;
    m_deptMembersLoading = true;
    m_deptMembersFailed = false;
    m_deptMembersTooLarge.reset();
    notifyChanged();
    // Only canonical staff can be excluded and a request takes 50: any other hidden person is
    // dropped from the answer here.
    const QStringList excluded
        = canonicalStaffPrincipals(m_in.hiddenPrincipals, DirectorySelectionRequest::kMaxPrincipals);
    std::optional<QList<ImPersonOption>> members;
    std::exception_ptr failure;
    try {
        auto request = DirectorySelectionRequest::make(DirectorySelectionRequest::kMaxMembers,
            { DirectoryDepartmentSelection::make(m_path.back().departmentId, false) }, {}, excluded);
        auto resolving = m_in.resolveDepartmentSelection(std::move(request));
        const DirectorySelectionSnapshot snapshot = co_await std::move(resolving);
        QList<ImPersonOption> people;
        for (const auto& m : snapshot.members) {
            if (!m_in.hiddenPrincipals.contains(m.principal))
                people.append({ m.principal, m.name, m.depName, std::nullopt });
        }
        members = std::move(people);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!life || generation != m_deptMembersGeneration)
        co_return;
    m_deptMembersLoading = false;
    m_deptMembers.clear();
    const auto withSelf = [this](QList<ImPersonOption> people) {
        if (!m_in.selfOption || !m_in.selfDepartmentId || m_path.isEmpty()
            || *m_in.selfDepartmentId != m_path.back().departmentId)
            return people;
        const QString self = keyOf(m_in.selfOption->principal);
        if (self.isEmpty() || m_in.hiddenPrincipals.contains(self)
            || indexOfPrincipal(people, self) >= 0)
            return people;
        ImPersonOption first = *m_in.selfOption;
        first.principal = self;
        people.prepend(first);
        return people;
    };
    if (members) {
        m_deptMembers = withSelf(std::move(*members));
    } else {
        const auto safe = PersonPickerDirectoryController::safeDirectoryError(failure);
        if (safe.code == DirectoryActionErrorCode::SelectionTooLarge) {
            if (safe.uniqueTotal && *safe.uniqueTotal >= 1)
                m_deptMembersTooLarge = safe.uniqueTotal;
        } else if (safe.code == DirectoryActionErrorCode::EmptySelection) {
            m_deptMembers = withSelf({});
        } else {
            m_deptMembersFailed = true;
        }
    }
    notifyChanged();
}

bool PersonPickerPageModel::isDepartmentSelectionMode() const
{
    return isSelectionMode() && !(m_in.mode == PersonPickerMode::Pick && m_in.maxSelection == 1);
}

bool PersonPickerPageModel::isDepartmentChecked(const QString& departmentId) const
{
    if (m_in.mode == PersonPickerMode::Pick) {
        for (const auto& d : m_pickedDepartments) {
            if (d.departmentId != departmentId)
                continue;
            if (d.members.isEmpty())
                return false;
            for (const auto& principal : d.members) {
                if (indexOfPrincipal(m_picked, principal) < 0)
                    return false;
            }
            return true;
        }
        return false;
    }
    if (!m_directory)
        return false;
    const auto& chosen = m_directory->selectedDepartments();
    return std::any_of(chosen.begin(), chosen.end(),
        [&](const PersonPickerDepartmentIntent& d) { return d.departmentId == departmentId; });
}

void PersonPickerPageModel::toggleDepartmentSelection(const DirectoryDepartment& department)
{
    if (isDisposed() || isBlocked() || !isDepartmentSelectionMode())
        return;
    if (m_in.mode == PersonPickerMode::Pick) {
        spawn(pickDepartment(department));
        return;
    }
    if (!m_directory)
        return;
    if (isDepartmentChecked(department.departmentId)) {
        m_directory->removeDepartment(department.departmentId);
        return;
    }
    try {
        m_directory->selectDepartment(PersonPickerDepartmentIntent::fromDirectory(department));
    } catch (const StateError&) {
        m_error = u"最多选择 20 个部门，请先移除部分已选部门"_s;
    } catch (const ArgumentError&) {
        m_error = u"该部门无法选择"_s;
    }
    notifyChanged();
}

Task<> PersonPickerPageModel::pickDepartment(DirectoryDepartment department)
{
    if (!m_in.resolveDepartmentSelection)
        co_return;
    const QString id = department.departmentId;
    const QString name = department.name;
    if (isDepartmentChecked(id)) {
        removePickedDepartment(id);
        setPickNotice(std::nullopt);
        notifyChanged();
        co_return;
    }
    if (m_pickDepartmentLoading)
        co_return;
    const auto life = token();
    const quint64 generation = ++m_pickDepartmentGeneration;
    m_pickDepartmentLoading = true;
    setPickNotice(std::nullopt);
    notifyChanged();
    // A request takes at most 50 canonical exclusions; the rest are dropped from the answer.
    const QStringList excluded = canonicalStaffPrincipals(
        m_in.hiddenPrincipals + m_in.existingPrincipals, DirectorySelectionRequest::kMaxPrincipals);
    std::optional<DirectorySelectionSnapshot> snapshot;
    std::exception_ptr failure;
    try {
        auto request = DirectorySelectionRequest::make(DirectorySelectionRequest::kMaxMembers,
            { DirectoryDepartmentSelection::make(id, true) }, {}, excluded);
        auto resolving = m_in.resolveDepartmentSelection(std::move(request));
        snapshot = co_await std::move(resolving);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!life || generation != m_pickDepartmentGeneration)
        co_return;
    m_pickDepartmentLoading = false;
    if (!snapshot) {
        const auto safe = PersonPickerDirectoryController::safeDirectoryError(failure);
        if (safe.code == DirectoryActionErrorCode::SelectionTooLarge) {
            if (safe.uniqueTotal && *safe.uniqueTotal >= 1)
                setPickNotice(u"「%1」（含子部门）共 %2 人，超过单次整选上限 50 人；请钻入子部门，或搜索后逐个选择"_s
                                  .arg(name).arg(*safe.uniqueTotal),
                    true);
            else
                setPickNotice(
                    u"「%1」（含子部门）超过单次整选上限 50 人；请钻入子部门，或搜索后逐个选择"_s.arg(name), true);
        } else if (safe.code == DirectoryActionErrorCode::EmptySelection) {
            setPickNotice(u"「%1」暂无可选成员"_s.arg(name));
        } else {
            setPickNotice(u"「%1」成员加载失败，请重试"_s.arg(name), true);
        }
        notifyChanged();
        co_return;
    }
    QSet<QString> members;
    QList<ImPersonOption> fresh;
    for (const auto& m : snapshot->members) {
        const QString key = keyOf(m.principal);
        if (key.isEmpty() || m_in.hiddenPrincipals.contains(key) || m_in.existingPrincipals.contains(key))
            continue;
        members.insert(key);
        if (indexOfPrincipal(m_picked, key) < 0 && indexOfPrincipal(fresh, key) < 0)
            fresh.append({ key, m.name, m.depName, std::nullopt });
    }
    if (m_in.maxSelection && m_picked.size() + fresh.size() > *m_in.maxSelection) {
        setPickNotice(u"「%1」还有 %2 人未选，整选后会超过上限 %3 人，已保留现有选择；请逐个选择或先取消部分选择"_s
                          .arg(name)
                          .arg(fresh.size())
                          .arg(*m_in.maxSelection),
            true);
        notifyChanged();
        co_return;
    }
    auto at = std::find_if(m_pickedDepartments.begin(), m_pickedDepartments.end(),
        [&](const PickedDepartment& d) { return d.departmentId == id; });
    if (at == m_pickedDepartments.end()) {
        m_pickedDepartments.append({ id, name, {}, {} });
        at = m_pickedDepartments.end() - 1;
    }
    at->name = name;
    at->members = members;
    for (const auto& person : fresh) {
        m_picked.append(person);
        at->contributed.insert(person.principal);
    }
    if (fresh.isEmpty())
        setPickNotice(u"「%1」没有新增可选成员"_s.arg(name));
    notifyChanged();
    if (!fresh.isEmpty() && m_in.autoSubmitWhenFull && m_in.maxSelection
        && m_picked.size() >= *m_in.maxSelection)
        submitPick();
}

void PersonPickerPageModel::dropPickContribution(const QString& principal)
{
    for (qsizetype i = m_pickedDepartments.size() - 1; i >= 0; --i) {
        auto& d = m_pickedDepartments[i];
        if (d.contributed.remove(principal) && d.contributed.isEmpty())
            m_pickedDepartments.removeAt(i);
    }
}

void PersonPickerPageModel::removePickedDepartment(const QString& departmentId)
{
    for (qsizetype i = 0; i < m_pickedDepartments.size(); ++i) {
        if (m_pickedDepartments[i].departmentId != departmentId)
            continue;
        const QSet<QString> contributed = m_pickedDepartments[i].contributed;
        m_pickedDepartments.removeAt(i);
        m_picked.removeIf([&](const ImPersonOption& p) { return contributed.contains(p.principal); });
        for (const auto& principal : contributed)
            dropPickContribution(principal);
        return;
    }
}

QList<PersonPickerPageModel::DepartmentChip> PersonPickerPageModel::selectedDepartmentChips() const
{
    QList<DepartmentChip> chips;
    if (m_in.mode == PersonPickerMode::Pick) {
        for (const auto& d : m_pickedDepartments) {
            if (isDepartmentChecked(d.departmentId))
                chips.append({ d.departmentId, d.name });
        }
    } else if (m_directory) {
        for (const auto& d : m_directory->selectedDepartments())
            chips.append({ d.departmentId, d.name });
    }
    return chips;
}

void PersonPickerPageModel::removeSelectedDepartment(const QString& departmentId)
{
    if (isDisposed() || isBlocked())
        return;
    if (m_in.mode == PersonPickerMode::Pick) {
        removePickedDepartment(departmentId);
        setPickNotice(std::nullopt);
        notifyChanged();
    } else if (m_directory) {
        m_directory->removeDepartment(departmentId);
    }
}

bool PersonPickerPageModel::canClearSelection() const
{
    return !isBlocked()
        && ((m_directory && m_directory->hasIntent()) || !m_picked.isEmpty()
            || !m_pickedDepartments.isEmpty() || m_chosenAgent);
}

void PersonPickerPageModel::clearSelection()
{
    if (isDisposed() || isBlocked())
        return;
    if (m_in.mode != PersonPickerMode::Pick && m_directory)
        m_directory->clearSelection();
    m_picked.clear();
    m_pickedDepartments.clear();
    setPickNotice(std::nullopt);
    m_addFailures.clear();
    m_chosenAgent.reset();
    m_error.reset();
    notifyChanged();
}

void PersonPickerPageModel::dispose()
{
    if (isDisposed())
        return;
    m_searchTimer.cancel();
    ++m_searchGeneration;
    ++m_browseGeneration;
    ++m_pickDepartmentGeneration;
    if (m_directory)
        m_directory->dispose();
    ControllerBase::dispose();
}

} // namespace pelican
