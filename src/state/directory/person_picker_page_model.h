#pragma once

#include "core/clock.h"
#include "core/controller_base.h"
#include "core/task.h"
#include "protocol/im/im_agent.h"
#include "protocol/im/im_person_option.h"
#include "state/directory/person_picker_directory_controller.h"

#include <QList>
#include <QSet>
#include <QSize>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <variant>

namespace pelican {

enum class PersonPickerMode { Direct, Group, FromDirect, ManagementAdd, Pick };

/// The first page of a host's recent contacts; the picker reads only the people.
struct ImPeoplePage {
    QList<ImPersonOption> people;
    std::optional<QString> nextCursor;
};

/// The source direct chat changed before or while a group was made from it; the message is
/// ready to show.
class FromDirectSourceChangedException : public std::exception {
public:
    explicit FromDirectSourceChangedException(QString message)
        : m_message(std::move(message))
        , m_utf8(m_message.toUtf8())
    {
    }
    const QString& message() const { return m_message; }
    const char* what() const noexcept override { return m_utf8.constData(); }

private:
    QString m_message;
    QByteArray m_utf8;
};

/// What a finished picker hands back: a room id (direct, group and from-direct hosts keep
/// richer outcomes themselves), true after a confirmed member add, or the people picked.
using PersonPickerResult = std::variant<QString, bool, QList<ImPersonOption>>;

/// The title a new group gets: the typed text, else up to three member names joined by "、"
/// (with "等N人" past three), cut to whole graphemes of at most 80 code points; "群聊" when empty.
QString resolvePersonPickerGroupTitle(const QString& typed, const QList<ImPersonOption>& members);

/// The dialog content box of an opening in a window: `preferred` shrunk to the window less
/// 32 on each side, never below `minimum` unless the window is smaller still.
QSize personPickerDialogSize(QSize window, QSize preferred, QSize minimum = {});

/// The headless state of one open person picker: search, recent contacts, the selection and
/// how each mode finishes. Screens render it; every server access is a host callback. UI thread.
class PersonPickerPageModel : public ControllerBase {
    Q_OBJECT
public:
    using SearchPeople = std::function<Task<QList<ImPersonOption>>(QString query)>;
    using BrowseRecent = std::function<Task<ImPeoplePage>(std::optional<QString> cursor, int limit)>;
    using OpenPerson = std::function<Task<QString>(ImPersonOption person)>;
    using OpenOrganizationPerson = std::function<Task<>(ImPersonOption person)>;
    using CreateGroup = std::function<Task<QString>(QString title, QList<ImPersonOption> people)>;
    using SubmitMembers = std::function<Task<PersonPickerSubmissionOutcome>(
        QList<ImPersonOption> people, bool shareRecentHistory)>;
    /// The agent goes apart from the people: neither it nor the locked peer is in `people`.
    using CreateFromDirectGroup = std::function<Task<QString>(
        QString title, QList<ImPersonOption> people, std::optional<ImAgent> agent)>;
    using LoadSharedAgents = std::function<Task<ImAgentPage>(
        QString query, std::optional<QString> cursor, int limit)>;
    using OpenAgent = std::function<Task<QString>(ImAgent agent)>;

    static constexpr qint64 kSearchDebounceMs = 300;
    static constexpr int kBrowsePageSize = 50;
    static constexpr int kWideMinWidth = 760;
    static constexpr int kTitleMaxCodePoints = 80;
    static constexpr qint64 kAgentSearchDebounceMs = 300;
    static constexpr int kAgentPageSize = 20;

    struct Inputs {
        PersonPickerMode mode = PersonPickerMode::Direct;
        SearchPeople searchPeople;
        BrowseRecent browseRecentPeople;
        OpenPerson openDirectChat;
        /// The Shared Agent list; with `openAgentChat` (direct) or `createFromDirectGroup`
        /// (from-direct) an agent can be chosen.
        LoadSharedAgents loadSharedAgents;
        OpenAgent openAgentChat;
        CreateGroup createConversation;
        /// Used in from-direct; its failure may be a `FromDirectSourceChangedException`.
        CreateFromDirectGroup createFromDirectGroup;
        SubmitMembers submitMembers;
        PersonPickerDirectoryController::SearchDepartments searchDepartments;
        PersonPickerDirectoryController::ResolveSelection resolveDepartmentSelection;
        QSet<QString> hiddenPrincipals;
        QSet<QString> existingPrincipals;
        /// From the direct chat a group is made from.
        std::optional<ImPersonOption> lockedPerson;
        QList<ImPersonOption> initialSelection;
        std::optional<ImPersonOption> selfOption;
        std::optional<QString> selfDepartmentId;
        std::optional<int> maxSelection;
        bool autoSubmitWhenFull = false;
        bool allowEmptySubmit = false;
        std::optional<QString> title;
        bool desktop = false;
        OpenOrganizationPerson openOrganizationPerson;
    };

    explicit PersonPickerPageModel(Inputs inputs, QObject* parent = nullptr);
    ~PersonPickerPageModel() override;

    /// Loads the recent contacts; separate from construction so hosts can listen first.
    void start();

    const Inputs& inputs() const { return m_in; }
    PersonPickerMode mode() const { return m_in.mode; }
    bool isSelectionMode() const { return m_in.mode != PersonPickerMode::Direct; }
    bool isOrganizationList() const { return bool(m_in.openOrganizationPerson); }
    PersonPickerDirectoryController* directory() const { return m_directory.get(); }

    /// Two panes: a desktop selection mode with at least 760 of width.
    bool wideLayoutFor(int width) const;
    QString titleFor(bool wide) const;

    // Search and recent contacts.
    const QString& query() const { return m_query; }
    void setQuery(const QString& text);
    void retrySearch();
    const QList<ImPersonOption>& results() const { return m_results; }
    bool isSearching() const { return m_searching; }
    bool searchFailed() const { return m_searchFailed; }
    bool searchDone() const { return m_searchDone; }
    QList<ImPersonOption> recentPeople() const { return m_recent; }
    bool browseLoading() const { return m_browseLoading; }
    bool browseFailed() const { return m_browseFailed; }
    bool browseLoaded() const { return m_browseLoaded; }
    void retryBrowse();

    // The selection.
    /// In selection order: `_picked`, or the directory's resolved people.
    QList<ImPersonOption> selectedPeople() const;
    bool isPicked(const QString& principal) const;
    bool isExisting(const QString& principal) const;
    bool atPickCapacity() const;
    bool overPickCapacity() const;
    /// Greyed and inert.
    bool isRowDisabled(const QString& principal) const;
    /// "已在群聊" for members outside pick, else empty.
    QString rowStatus(const QString& principal) const;
    std::optional<QString> addFailure(const QString& principal) const;
    void tapPerson(const ImPersonOption& person);
    void removePicked(const QString& principal);
    const std::optional<QString>& pickNotice() const { return m_pickNotice; }
    bool pickNoticeDanger() const { return m_pickNoticeDanger; }
    /// The banner under the list in pick: the notice, else the at-capacity text.
    std::optional<QString> pickStatus() const;
    QString countLabel() const;

    // Department browsing (only with a directory controller).
    bool isDepartmentDrill() const { return m_drill; }
    const QList<DirectoryDepartment>& departmentPath() const { return m_path; }
    /// Crumbs, depth 0 "通讯录" first.
    QStringList breadcrumbs() const;
    /// Loads the top-level departments (the organisation list also enters the view).
    void startDirectory();
    void enterDepartmentDrill();
    void drillIntoDepartment(const DirectoryDepartment& department);
    void jumpToDepartmentDepth(int depth);
    /// One level up; at the top level leaves the view (never in the organisation list).
    void departmentBack();
    void exitDepartmentDrill();
    void retryDepartmentMembers();
    const QList<ImPersonOption>& departmentMembers() const { return m_deptMembers; }
    bool departmentMembersLoading() const { return m_deptMembersLoading; }
    bool departmentMembersFailed() const { return m_deptMembersFailed; }
    const std::optional<qint64>& departmentMembersTooLarge() const { return m_deptMembersTooLarge; }
    bool departmentQueryRejected() const { return m_departmentQueryRejected; }
    /// Escape or back: leaves the sub-view when one is on, else reports whether to close.
    bool handleEscape();

    // The Shared Agent choice.
    /// Direct with `openAgentChat`, or from-direct with `createFromDirectGroup`, and a loader.
    bool canPickAgent() const;
    /// The agent list is shown in place of the people.
    bool isAgentView() const { return m_agentView; }
    void enterAgentView();
    void exitAgentView();
    /// Direct: opens the chat with `agent`; from-direct: takes it for the new group. Only
    /// shared agents with an id count.
    void tapAgent(const ImAgent& agent);
    const std::optional<ImAgent>& chosenAgent() const { return m_chosenAgent; }
    void removeChosenAgent();
    /// The chosen agent as a member of the new group's title.
    static ImPersonOption agentAsPerson(const ImAgent& agent);
    /// The selected people plus the chosen agent.
    qsizetype additionalSelectionCount() const;
    /// Everyone in the new group: the additions, the locked peer and the user.
    qsizetype participantCount() const;

    // Choosing whole departments.
    struct DepartmentChip {
        QString departmentId;
        QString name;
    };
    /// Departments are checkable: a selection mode other than a single pick.
    bool isDepartmentSelectionMode() const;
    bool isDepartmentChecked(const QString& departmentId) const;
    /// Chooses or un-chooses `department` with its sub-departments; in pick its members are
    /// resolved at once.
    void toggleDepartmentSelection(const DirectoryDepartment& department);
    /// The chosen departments shown as chips, in the order chosen.
    QList<DepartmentChip> selectedDepartmentChips() const;
    void removeSelectedDepartment(const QString& departmentId);
    bool pickDepartmentLoading() const { return m_pickDepartmentLoading; }
    /// "清空" is active.
    bool canClearSelection() const;
    void clearSelection();

    // Finishing.
    void setGroupTitle(const QString& text);
    bool shareRecentHistory() const { return m_shareRecentHistory; }
    void setShareRecentHistory(bool on);
    bool canCreateGroup() const;
    bool canAddMembers() const;
    bool canSubmitPick() const;
    /// Enter: confirm in pick, create a group elsewhere (unless an input method is composing).
    void activateDefault(bool composing = false);
    void createGroup();
    void addMembers();
    void submitPick();
    bool isSubmitting() const { return m_submitting; }
    bool isSubmissionLocked() const { return m_submissionLocked; }
    const std::optional<QString>& error() const { return m_error; }
    /// Escape, back and close: refused while busy; the organisation list never closes.
    bool canLeave() const;
    const std::optional<PersonPickerResult>& result() const { return m_result; }

    void dispose() override;

Q_SIGNALS:
    /// The mode's finishing action succeeded; `result()` holds the answer.
    void finished();

private:
    QString keyOf(const QString& principal) const;
    void seedSelection();
    void resetSearch();
    Task<> runSearch(QString query, quint64 generation);
    Task<> loadBrowse();
    Task<> openPerson(ImPersonOption person);
    Task<> openAgent(ImAgent agent);
    Task<> runCreate(QString title, QList<ImPersonOption> people);
    Task<> runAdd(QList<ImPersonOption> people, bool share);
    void togglePick(const ImPersonOption& person);
    void finish(PersonPickerResult result);
    DirectoryDepartmentSearchRequest departmentRequest(std::optional<QString> query) const;
    void refreshDepartmentView();
    void loadCurrentDepartment();
    void clearDepartmentMembers();
    Task<> loadDepartmentMembers();
    void setPickNotice(std::optional<QString> text, bool danger = false);
    bool directoryReady() const;
    bool isBlocked() const { return m_submitting || m_submissionLocked; }
    Task<> pickDepartment(DirectoryDepartment department);
    /// A person left the pick: departments lose the contribution, and go with their last one.
    void dropPickContribution(const QString& principal);
    void removePickedDepartment(const QString& departmentId);

    Inputs m_in;
    std::unique_ptr<PersonPickerDirectoryController> m_directory;
    QString m_query;
    Timer m_searchTimer;
    quint64 m_searchGeneration = 0;
    QList<ImPersonOption> m_results;
    bool m_searching = false;
    bool m_searchFailed = false;
    bool m_searchDone = false;
    QList<ImPersonOption> m_recent;
    quint64 m_browseGeneration = 0;
    bool m_browseLoading = false;
    bool m_browseFailed = false;
    bool m_browseLoaded = false;
    /// The selection without a directory controller (and always in pick), in order.
    QList<ImPersonOption> m_picked;
    QHash<QString, QString> m_addFailures;
    QString m_groupTitle;
    bool m_submitting = false;
    bool m_shareRecentHistory = true;
    bool m_submissionLocked = false;
    std::optional<QString> m_error;
    std::optional<QString> m_pickNotice;
    bool m_pickNoticeDanger = false;
    std::optional<PersonPickerResult> m_result;
    bool m_drill = false;
    QList<DirectoryDepartment> m_path;
    bool m_departmentQueryRejected = false;
    quint64 m_deptMembersGeneration = 0;
    QList<ImPersonOption> m_deptMembers;
    bool m_deptMembersLoading = false;
    bool m_deptMembersFailed = false;
    std::optional<qint64> m_deptMembersTooLarge;

    /// A department picked whole in pick: its choosable members and the people it added.
    struct PickedDepartment {
        QString departmentId;
        QString name;
        QSet<QString> members;
        QSet<QString> contributed;
    };
    QList<PickedDepartment> m_pickedDepartments;
    quint64 m_pickDepartmentGeneration = 0;
    bool m_pickDepartmentLoading = false;
    bool m_agentView = false;
    std::optional<ImAgent> m_chosenAgent;
};

} // namespace pelican
