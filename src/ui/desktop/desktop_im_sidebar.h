#pragma once

#include "protocol/im/conversation_group.h"
#include "state/im/conversation_list.h"
#include "state/im/conversation_rows.h"
#include "ui/kit/paint/paint_context.h"

#include <QHash>
#include <QMenu>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QLabel;
class QLineEdit;
class QPushButton;
class QStackedWidget;
class QToolButton;

namespace pelican {

/// Keeps a menu open when one of its tick boxes is toggled (click, Enter or Space).
class DesktopKeepMenuOpenOnTick : public QObject {
    Q_OBJECT
public:
    explicit DesktopKeepMenuOpenOnTick(QMenu* menu);
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QMenu* m_menu;
};

class ImPeopleSearchController;
class PaintedListView;
class PaintedPhotos;

QString desktopImRowKey(const QString& id);
QString desktopImUnreadKey(const QString& id);
QString desktopImUnreadDotKey(const QString& id);
QString desktopImNoticeStatusKey(const QString& id);
QString desktopImMentionAllKey(const QString& id);
QString desktopImMentionMeKey(const QString& id);
QString desktopImMuteIconKey(const QString& id);
QString desktopImGroupTagKey(const QString& id);

/// What the list says when filters leave no row.
QString desktopImFilterEmptyText(const QString& query, ConversationReadFilter read, ConversationFilter type);

/// The search and filter state the shell keeps for the sidebar, with its callbacks.
struct DesktopImToolbar {
    /// Given only when people can be searched and a direct chat opened.
    /// The people found for the query; none: the search lists rooms only.
    ImPeopleSearchController* peopleSearch = nullptr;
    /// Absent: a person found does nothing when tapped.
    std::function<void(const QString& principal)> onOpenPerson {};
    /// Absent: the people search's failure line does nothing.
    std::function<void()> onRetryPeopleSearch {};
    bool searchOpen = false;
    /// As typed (untrimmed).
    QString query;
    ConversationFilter typeFilter = ConversationFilter::All;
    ConversationReadFilter readFilter = ConversationReadFilter::All;
    std::optional<QString> groupFilterId;
    std::vector<ConversationGroup> groups;
    QHash<QString, QStringList> groupAssignments;
    /// Given only when the groups have loaded.
    /// Absent: no group filter menu.
    std::function<void(std::optional<QString> groupId)> onGroupFilter {};
    /// Absent: the group menu has no "新增分组".
    std::function<void()> onCreateGroup {};
    /// Absent: the host is not told the group menu opened or closed.
    std::function<void(bool open)> onGroupMenuChanged {};
    /// Absent: typing filters nothing.
    std::function<void(const QString& text)> onSearchChanged {};
    /// Absent: the search field does not open the search.
    std::function<void()> onOpenSearch {};
    /// Absent: the clear button does nothing.
    std::function<void()> onClearSearchText {};
    /// Absent: "取消" does nothing.
    std::function<void()> onCancelSearch {};
    /// Absent: the type filter does nothing.
    std::function<void(ConversationFilter)> onTypeFilter {};
    /// Absent: the read filter tabs do nothing.
    std::function<void(ConversationReadFilter)> onReadFilter {};
    /// Absent: "清除筛选" does nothing.
    std::function<void()> onClearFilters {};

    std::optional<QString> groupFilterName() const;
};

/// The inputs of one build of the sidebar.
struct DesktopImSidebarSpec {
    /// A change to a value above 0 jumps to the next unread conversation.
    int unreadJumpRequest = 0;
    /// Absent: the unread jump does nothing.
    std::function<void()> onUnreadJump {};
    QList<ConversationRow> rows;
    /// The version of `rows` in their store's log: the list then compares only the rows changed
    /// since the ones it shows. None: every row is compared.
    ConversationRowStamp rowStamp;
    std::optional<QString> selectedRowId;
    bool loading = false;
    std::optional<QString> errorText;
    /// Absent: no retry button on a failed list.
    std::function<void()> onRetry {};
    /// Absent: tapping a room does nothing.
    std::function<void(const ConversationRow&)> onSelect {};
    /// Absent (with onComposeGroup): no compose button.
    std::function<void()> onComposeDirect {};
    /// Absent (with onComposeDirect): no compose button.
    std::function<void()> onComposeGroup {};
    /// Absent: the row menu has no pin entry.
    std::function<void(const ConversationRow&, bool pinned)> onPinChanged {};
    /// Absent: the row menu has no mute entry.
    std::function<void(const ConversationRow&, bool muted)> onMuteChanged {};
    /// Absent: the row menu has no "不显示".
    std::function<void(const ConversationRow&)> onHide {};
    /// Absent: the row menu lists no groups to assign.
    std::function<void(const ConversationRow&, const QString& groupId, bool present)>
        onAssignGroup {};
    /// Absent: the row menu has no "新增分组".
    std::function<void(const ConversationRow&)> onCreateGroupWithRow {};
    DesktopImToolbar toolbar;
};

/// The query of the sidebar's list: its search and filters.
ConversationListQuery desktopImListQuery(const DesktopImToolbar& bar);

/// The shown rows as an order over the given rows, as they were shown at one build.
struct DesktopImShownOrder {
    QList<ConversationRow> rows;
    std::vector<int> order;

    const ConversationRow& operator[](qsizetype i) const { return rows.at(order[std::size_t(i)]); }
    qsizetype size() const { return qsizetype(order.size()); }
};

/// Where the parts of one conversation row lie; painting and hit tests both read it.
struct DesktopImRowLayout {
    QRectF card;
    QRectF avatar;
    QRectF title;
    QRectF tag;
    QRectF mute;
    QRectF prefix;
    QRectF preview;
    QRectF time;
    /// The unread badge or dot; empty without unread messages.
    QRectF badge;
    QString prefixText;
    QString badgeText;
    bool badgeIsDot = false;
    /// The row's key part under a point: the row key, or a part key for its marks.
    QString keyAt(QPointF point, const QString& rowId) const;
};
DesktopImRowLayout desktopImRowLayout(const ConversationRow& row, const QRectF& box, const PaintContext& ctx);

/// The conversation column of the messages mode: filters, search and compose, then the list or
/// its loading, error, empty and no-match states; while a search text is typed it lists the
/// people found too. It holds no IM state: everything comes from what the shell sets.
class DesktopImSidebar : public QWidget {
    Q_OBJECT
public:
    enum class Content { PeopleResults, Error, Loading, Empty, List, FilterEmpty };

    explicit DesktopImSidebar(QWidget* parent = nullptr);
    ~DesktopImSidebar() override;

    void setSpec(DesktopImSidebarSpec spec);
    const DesktopImSidebarSpec& spec() const { return m_spec; }

    Content content() const { return m_content; }
    const QList<ConversationRow>& shownRows() const;
    PaintedListView* list() const { return m_list; }
    PaintedPhotos* rowPhotos() const { return m_photos; }
    QLineEdit* searchField() const { return m_searchField; }
    /// The open row, compose or group menu; none while closed.
    QMenu* openMenu() const { return m_menu; }
    /// Opens the row menu of `rowId` at `globalPos` (the list's right click).
    QMenu* openRowMenu(const QString& rowId, QPoint globalPos);
    /// The row id the last unread jump went to.
    const std::optional<QString>& lastJumpTarget() const { return m_lastJumpTarget; }
    /// The list's key under a point of its viewport (row, person, heading or a row's mark).
    QString keyAt(QPoint viewportPos) const;

private:
    struct Entry {
        enum class Kind { Heading, Status, Person, Row, Tail };
        Kind kind;
        QString key;
        QString text;
        int index = -1;
        /// Status: offers "重试"; row: drawn inside the pinned zone.
        bool flag = false;
    };

    void rebuild();
    void rebuildToolbar();
    void rebuildEntries();
    /// The common change, done without building every entry again: the same rooms in the same
    /// given order, the shown order the same but for one row moved up, some rows changed.
    /// False (nothing touched) when the change is any other.
    bool moveRowsInPlace();
    void syncPinZonePart();
    void paintEntry(QPainter& p, const PaintContext& ctx, const QRectF& box, int row) const;
    int entryHeight(int row, int width) const;
    void onEntryClicked(int row, QPointF inRow);
    void startUnreadJump();
    void runUnreadJump(quint64 generation);
    void showMenu(QMenu* menu, QPoint globalPos);
    void openGroupMenu();
    void openComposeMenu();

    DesktopImSidebarSpec m_spec;
    /// Kept between builds: a change the rows' log names reads only the rows it names.
    ConversationShownList m_shown;
    /// `shownRows()` as a list, made when asked for.
    mutable std::optional<QList<ConversationRow>> m_shownList;
    std::vector<Entry> m_entries;
    /// The rows shown at the last build and the list key of each of them (by its place in
    /// `m_lastShown.rows`), made when it was shown.
    DesktopImShownOrder m_lastShown;
    std::optional<QString> m_lastSelectedId;
    qsizetype m_lastSelectedPlace = -1;
    std::vector<QString> m_rowKeys;
    Content m_content = Content::Empty;
    int m_lastJumpRequest = 0;
    quint64 m_jumpGeneration = 0;
    bool m_jumped = false;
    /// How many rows at the top of the shown order are pinned.
    int m_pinnedShown = 0;
    int m_lastPinnedShown = -1;
    std::optional<QString> m_lastJumpTarget;

    QWidget* m_toolbarRow;
    QPushButton* m_groupEntry;
    QToolButton* m_groupClear;
    QPushButton* m_readAll;
    QPushButton* m_readUnread;
    QPushButton* m_searchEntry;
    QLineEdit* m_searchField;
    QToolButton* m_searchClear;
    QPushButton* m_searchCancel;
    QToolButton* m_compose;
    QLabel* m_resultsHeader;
    QStackedWidget* m_stack;
    PaintedListView* m_list;
    PaintedPhotos* m_photos;
    QWidget* m_error;
    QLabel* m_errorLine;
    QPushButton* m_retry;
    QWidget* m_loadingView;
    QLabel* m_emptyView;
    QWidget* m_filterEmpty;
    QLabel* m_filterEmptyText;
    QPointer<QMenu> m_menu;
};

} // namespace pelican
