#pragma once

#include "protocol/im/im_avatar_tile.h"
#include "protocol/im/im_system_notice.h"

#include <QHash>
#include <QList>
#include <QSharedData>
#include <QSharedDataPointer>
#include <QString>
#include <QStringList>

#include <array>
#include <deque>
#include <memory>
#include <optional>
#include <vector>

namespace pelican {

class ImStore;
struct ImRoomSummary;

/// The only kind of conversation this client lists.
enum class ConversationKind { ImRoom };

/// What one conversation list row shows, projected from the room list at the moment of the call.
struct ConversationRowData {
    /// "im:" followed by the room id: the row's identity in selections, groups and list keys.
    QString id;
    ConversationKind kind = ConversationKind::ImRoom;
    QString title;
    QString preview;
    bool hasDraft = false;
    qint64 updatedAtSeconds = 0;
    std::optional<qint64> promotedAtMicros;
    qint64 unreadCount = 0;
    bool mentionMe = false;
    bool mentionAll = false;
    bool isGroup = false;
    /// Groups only.
    std::optional<bool> isExternalGroup;
    QStringList memberAvatarNames;
    /// Direct chats only.
    std::optional<QString> directPeerAvatarUrl;
    QList<ImAvatarTile> avatarTiles;
    bool pinned = false;
    bool muted = false;
    bool hidden = false;
    /// The system notice conversation.
    bool isSystem = false;
    /// None while a draft has content.
    std::optional<QString> noticeStatus;
    ImNoticeTone noticeTone = ImNoticeTone::Info;

    bool operator==(const ConversationRowData&) const = default;
};

/// One conversation list row: an immutable value shared by every list that holds it, so a list
/// of thousands of rows is copied, filtered and sorted as a list of pointers. Fields are read
/// through `->`; `edit` gives a row of its own to write.
class ConversationRow {
public:
    ConversationRow() = default;
    ConversationRow(ConversationRowData data);

    const ConversationRowData* operator->() const { return d ? &d->data : &empty(); }
    const ConversationRowData& operator*() const { return *operator->(); }
    /// The fields to write, copied first when another list shares them.
    ConversationRowData& edit();

    /// `avatarTiles`, or one plain tile per member name when the store had none.
    QList<ImAvatarTile> avatarTilesForRender() const;
    bool operator==(const ConversationRow& o) const { return d == o.d || **this == *o; }

    /// `pinned`, read where the order's other keys are.
    bool pinnedFirst() const { return d && d->settled ? d->pinned : (**this).pinned; }
    /// Server time in microseconds, or a later local promotion: what the display order sorts by.
    qint64 recencyMicros() const;
    /// Whether the lower-cased title or the lower-cased preview holds `lowerNeedle`.
    bool lowerTextContains(QStringView lowerNeedle) const;
    /// The first 16 code units of the id, four to a word with the first in the high bits: the
    /// words compare as the units do, and a shorter id (zeros after its end) comes first.
    std::array<quint64, 4> idHead() const;
    /// Where a list walk reads the row, to be asked for ahead.
    const void* hotAddress() const { return d.constData(); }
    const void* searchTextAddress() const { return d && d->settled ? d->lowerView().data() : nullptr; }

private:
    struct Shared : QSharedData {
        // What lists read of every row, computed once when the row is made and next to the
        // reference count: searches and sorts over thousands of rows then read one place of
        // each. A short search text lies in the block itself. `edit` unsettles them; the row
        // then answers from its fields.
        static constexpr int kInlineUnits = 36;
        bool settled = false;
        bool pinned = false;
        int lowerTitleSize = 0;
        int lowerSize = 0;
        qint64 recency = 0;
        std::array<quint64, 4> head {};
        char16_t lowerInline[kInlineUnits] {};
        QString lowerText;
        QStringView lowerView() const
        {
            return lowerSize <= kInlineUnits ? QStringView(lowerInline, lowerSize) : QStringView(lowerText);
        }
        ConversationRowData data;
    };
    static const ConversationRowData& empty();
    QSharedDataPointer<Shared> d;
};

/// "im:" followed by the room id.
QString conversationRowIdOf(const QString& roomId);

/// What changed between the results of `imConversationRows` over one store: the places of the
/// rows whose content changed, while every place kept its room. A viewer holding the rows of an
/// earlier version compares only those places.
class ConversationRowLog {
public:
    quint64 version() const { return m_version; }
    /// Places changed after version `since`, in no order and possibly repeated; none when every
    /// row may have changed (places moved, or the steps since were dropped).
    std::optional<std::vector<qsizetype>> changedSince(quint64 since) const;
    void noteAll();
    void noteChanged(std::vector<qsizetype> places);

private:
    quint64 m_version = 0;
    quint64 m_allAt = 0;
    std::deque<std::pair<quint64, std::vector<qsizetype>>> m_steps;
};

/// The version of the rows last returned for a store, in its log.
struct ConversationRowStamp {
    std::shared_ptr<const ConversationRowLog> log;
    quint64 version = 0;
};

/// One row per room of `store.rooms()` that is not disbanded, in the store's order. Hidden
/// rooms are listed with `hidden` set.
QList<ConversationRow> imConversationRows(const ImStore& store);
/// The stamp of the rows `imConversationRows(store)` returned last.
ConversationRowStamp conversationRowStampOf(const ImStore& store);

/// Unread messages of the rows that are neither muted nor hidden.
qint64 unreadMessageCount(const QList<ConversationRow>& rows);

/// The first room whose row id is `rowId`.
std::optional<ImRoomSummary> resolveImRow(const ImStore& store, const QString& rowId);

struct RecentDirectChatCandidate {
    QString roomId;
    QString title;
    std::optional<QString> peerPrincipal;
    std::optional<QString> avatarUrl;
    bool operator==(const RecentDirectChatCandidate&) const = default;
};

struct RecentChatPerson {
    QString principal;
    QString name;
    std::optional<QString> avatarUrl;
    bool operator==(const RecentChatPerson&) const = default;
};

/// Direct chats that are not hidden, in display order; at most `limit` when one is given.
QList<RecentDirectChatCandidate> recentDirectChatCandidates(
    const ImStore& store, std::optional<int> limit = std::nullopt);

/// Up to 50 staff people of the recent direct chats, each once, never the user. `peersByRoomId`
/// names the peer of rooms whose row carries none.
QList<RecentChatPerson> recentDirectChatPeople(const ImStore& store, const QHash<QString, QString>& peersByRoomId);

} // namespace pelican
