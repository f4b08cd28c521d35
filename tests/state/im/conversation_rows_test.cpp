/*
 * Checks how conversation rows are made from the IM store: previews, drafts, notices, flags,
 * avatars and recent people. Tests fill a memory API and cursor sink, load them into a real store,
 * and read rows back through imConversationRows. The store keeps the rows of the last build and a
 * log of the places that changed. The later tests therefore compare kept rows with a build from an
 * emptied cache, and check that lists already handed out do not change under their holders.
 */
#include "core/json_object.h"
#include "state/im/conversation_rows.h"

#include "media/files/room_composer_draft.h"
#include "protocol/im/im_message.h"
#include "state/im/conversation_list.h"
#include "state/im/im_store.h"
#include "state/im/memory_im_api.h"
#include "support/event_loop.h"
#include "support/fake_clock.h"

#include <deque>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace pelican {
namespace {

/// A "/room.list.v2" room in scope: a group chat unless `extra` says otherwise.
Json rowsRoom(const char* id, Json extra = Json::object())
{
    // The head is at sequence 10 and the membership epoch is 1; cursors and messages in the tests
    // are chosen against these numbers. Keys in extra replace the defaults, and a nested value is
    // replaced whole, not merged.
    Json room = { { "room_id", id }, { "title", "面料群" }, { "room_type", "group" }, { "scene", "chat" },
        { "phase", "active" }, { "last_seq", 10 }, { "unread_message_count", 0 },
        { "updated_at", "2026-01-01T10:00:00Z" }, { "muted", false }, { "hidden", false }, { "membership_epoch", 1 } };
    room.update(extra);
    return room;
}

Json rowsDirect(const char* id, const char* peer, Json extra = Json::object())
{
    // extra is applied last, so a caller can override even the title and type set here.
    Json room = rowsRoom(id, { { "room_type", "direct" }, { "title", "王芳" }, { "direct_peer_principal", peer } });
    room.update(extra);
    return room;
}

ImMember rowsMember(const char* principal, const char* name, int status = 0)
{
    return ImMember::fromJson(
        Json { { "principal", principal }, { "role", "team" }, { "status", status }, { "display_name_snapshot", name } });
}

ImMessage rowsText(const char* sender, QString text, qint64 seq = 10)
{
    // The default sequence of 10 equals last_seq in rowsRoom, so the message is the head of its
    // room.
    ImMessage m;
    m.roomSeq = seq;
    m.msgType = u"text"_s;
    m.senderRole = u"team"_s;
    m.createdAt = u"2026-01-01T10:00:00Z"_s;
    m.senderPrincipal = QString::fromLatin1(sender);
    m.content = std::move(text);
    return m;
}

ImMessage rowsNotice(Json notice)
{
    // Starts from a text message for its sequence and time, then turns it into an agent message
    // whose content is JSON in a string: the text beside the notice.
    ImMessage m = rowsText("agent:minutes", QString());
    m.msgType = u"agent"_s;
    m.senderRole = u"agent"_s;
    m.content = QString::fromStdString(Json { { "text", "纪要已生成" }, { "notice", std::move(notice) } }.dump());
    return m;
}

class ConversationRowsTest : public ::testing::Test {
protected:
    // The store is built from api and sink, so it comes last and is destroyed first. Both stay
    // reachable here, so that tests can fill them before a load. The user is "staff:1" throughout.
    test::FakeClock fakeClock;
    std::shared_ptr<test::MemoryImApi> api = std::make_shared<test::MemoryImApi>();
    std::shared_ptr<test::MemoryCursorSink> sink = std::make_shared<test::MemoryCursorSink>();
    std::unique_ptr<ImStore> store = std::make_unique<ImStore>(api, api, sink, u"staff:1"_s, [] {});

    void load(std::vector<Json> rooms)
    {
        // Members, history and cursors have to be set before this call, because the store reads
        // them through api and sink while it loads. A second call brings a new room list to the
        // same store.
        Json body = { { "schema_version", 2 }, { "server_time", "t" }, { "rooms", Json::array() } };
        for (auto& room : rooms)
            body["rooms"].push_back(std::move(room));
        api->list = ImRoomListV2::fromJson(body);
        test::await(store->loadCursors());
        test::await(store->refresh());
    }
    ConversationRow row(const QString& roomId) const
    {
        // Asks for the whole list again on each call, so it shows the store as it is now. A
        // missing room is recorded as a failure and an empty row returned, which lets the test go
        // on to its other checks.
        for (const auto& r : imConversationRows(*store)) {
            if (r->id == u"im:"_s + roomId)
                return r;
        }
        ADD_FAILURE() << "no row for " << roomId.toStdString();
        return {};
    }
    void saveDraft(const QString& roomId, const QString& text, bool withImage, bool withReply)
    {
        // The text marks an image by U+FFFC, and the attachment is added beside it. The draft is
        // saved under the room's membership generation of this moment. A failed assertion leaves
        // only this helper, not the test that called it.
        auto draft = std::make_shared<RoomComposerDraft>();
        draft->value.text = text;
        if (withImage)
            draft->attachments.append(InlineAttachment {});
        if (withReply)
            draft->reply = ImReplyDraft { 3, 3, u"staff:2"_s, u"王芳"_s, u"样衣"_s };
        ASSERT_TRUE(store->saveComposerDraft(roomId, store->membershipGenerationOf(roomId), draft));
    }
};

TEST_F(ConversationRowsTest, PreviewsCarrySenderPrefixesOnlyInGroups)
{
    // The rooms differ in who wrote the last message: a member with a name, someone not among the
    // members, the system agent, or nobody. Only a name that can be resolved becomes a prefix, and
    // the text is trimmed before it is added.
    const std::vector<ImMember> members { rowsMember("staff:1", "我"), rowsMember("staff:2", "王芳") };
    for (const char* id : { "g-member", "g-stranger", "g-system", "g-blank" })
        api->members.insert(QString::fromLatin1(id), members);
    api->history.insert(u"g-member"_s, { rowsText("staff:2", u"  到货了  "_s) });
    api->history.insert(u"g-stranger"_s, { rowsText("staff:9", u" 到货了"_s) });
    api->history.insert(u"g-system"_s, { rowsText("agent:system", u"到货了"_s) });
    api->history.insert(u"d1"_s, { rowsText("staff:2", u"到货了"_s) });
    // Six rooms go in and five rows come out. The direct chat has a sender too, but shows no
    // prefix because it has one other side.
    load({ rowsRoom("g-member"), rowsRoom("g-stranger"), rowsRoom("g-system"), rowsRoom("g-blank", { { "title", "  " } }),
        rowsDirect("d1", "staff:2"), rowsRoom("gone", { { "phase", "disbanded" } }) });

    struct Case {
        const char* room;
        QString preview;
    } const cases[] = {
        { "g-member", u"王芳：到货了"_s },
        { "g-stranger", u"到货了"_s },
        { "g-system", u"系统通知：到货了"_s },
        { "g-blank", QString() },
        { "d1", u"到货了"_s },
    };
    for (const auto& c : cases)
        EXPECT_EQ(row(QString::fromLatin1(c.room))->preview, c.preview) << c.room;

    const auto rows = imConversationRows(*store);
    ASSERT_EQ(rows.size(), 5) << "a disbanded room has no row";
    EXPECT_EQ(row(u"g-blank"_s)->title, u"g-blank"_s) << "a blank title shows the room id";
    EXPECT_EQ(row(u"g-member"_s)->memberAvatarNames, (QStringList { u"我"_s, u"王芳"_s }));
    const auto direct = row(u"d1"_s);
    EXPECT_FALSE(direct->isGroup);
    EXPECT_FALSE(direct->isExternalGroup);
    EXPECT_EQ(direct->kind, ConversationKind::ImRoom);
}

TEST_F(ConversationRowsTest, DraftsReplaceThePreviewAndHideTheNoticeStatus)
{
    for (const char* id : { "text", "reply", "notice" })
        api->history.insert(QString::fromLatin1(id),
            { rowsNotice(Json { { "title", "周会纪要" }, { "status", "已完成" }, { "tone", "success" } }) });
    load({ rowsDirect("text", "staff:2"), rowsDirect("reply", "staff:3"), rowsDirect("notice", "staff:4") });
    // Makes sure that the notice gives a status without a draft; otherwise its absence further
    // down would prove nothing.
    ASSERT_EQ(row(u"notice"_s)->noticeStatus, u"已完成"_s);

    // The line breaks, blanks and tab become single blanks or fall away at the end, and the image
    // mark becomes its label, which gives "看下 [图片] 这款".
    saveDraft(u"text"_s, u"看下\n\n\uFFFC 这款 \t"_s, true, false);
    // A reply without any text still counts as a draft and shows its own label.
    saveDraft(u"reply"_s, u""_s, false, true);
    const auto text = row(u"text"_s);
    EXPECT_EQ(text->preview, u"看下 [图片] 这款"_s);
    EXPECT_TRUE(text->hasDraft);
    EXPECT_FALSE(text->noticeStatus) << "while a draft has content the row carries no notice status";
    EXPECT_EQ(text->noticeTone, ImNoticeTone::Success) << "the tone still follows the preview";
    const auto reply = row(u"reply"_s);
    EXPECT_EQ(reply->preview, u"[回复]"_s);
    EXPECT_TRUE(reply->hasDraft);
    EXPECT_FALSE(row(u"notice"_s)->hasDraft);
}

TEST_F(ConversationRowsTest, NoticeTonesFollowStatusToneToneThenSource)
{
    // Each case leaves out the field that won in the one before. "pending" in status_tone beats
    // "danger" in tone, tone beats a known source, and the source decides only when both are
    // missing, after its blanks are cut.
    struct Case {
        const char* room;
        Json notice;
        ImNoticeTone tone;
    } const cases[] = {
        { "status-tone", { { "title", "t" }, { "status", "s" }, { "tone", "danger" }, { "status_tone", "pending" } },
            ImNoticeTone::Pending },
        { "tone", { { "title", "t" }, { "tone", "neutral" }, { "source", "奥贝笔录" } }, ImNoticeTone::Neutral },
        { "source", { { "title", "t" }, { "source", " 奥贝笔录 " } }, ImNoticeTone::Meeting },
        { "nothing", { { "title", "t" }, { "source", "别的" } }, ImNoticeTone::Info },
    };
    std::vector<Json> rooms;
    // Each room gets its own history entry before the one load below, since the previews come from
    // there.
    for (const auto& c : cases) {
        api->history.insert(QString::fromLatin1(c.room), { rowsNotice(c.notice) });
        rooms.push_back(rowsDirect(c.room, "agent:minutes"));
    }
    rooms.push_back(rowsDirect("plain", "staff:2"));
    load(rooms);
    for (const auto& c : cases)
        EXPECT_EQ(row(QString::fromLatin1(c.room))->noticeTone, c.tone) << c.room;
    EXPECT_EQ(row(u"plain"_s)->noticeTone, ImNoticeTone::Info) << "no preview record";
    EXPECT_FALSE(row(u"plain"_s)->noticeStatus);
}

TEST_F(ConversationRowsTest, FlagsMentionsAndTheUnreadTotal)
{
    // The mention in both me rooms is at sequence 5. A cursor of 5 has reached it and clears the
    // flag; a cursor of 4 has not. In "all", cursor 2 is below the mention at 3. The epochs match
    // the membership epoch of the rooms.
    sink->cursors = { { u"me-at"_s, 5 }, { u"me-below"_s, 4 }, { u"all"_s, 2 } };
    sink->epochs = { { u"me-at"_s, 1 }, { u"me-below"_s, 1 }, { u"all"_s, 1 } };
    // The unread counts are powers of two, so a wrong total would tell which rooms were added: 1,
    // 2 and 4 count, 8 is muted and 16 hidden.
    load({ rowsRoom("me-at", { { "mention_me_unread_seq", 5 }, { "unread_message_count", 1 } }),
        rowsRoom("me-below", { { "mention_me_unread_seq", 5 }, { "unread_message_count", 2 } }),
        rowsRoom("all", { { "mention_all_unread_seq", 3 }, { "unread_message_count", 4 },
                            { "pinned_at", "2026-01-01T00:00:00Z" } }),
        rowsRoom("muted", { { "muted", true }, { "unread_message_count", 8 } }),
        rowsRoom("hidden", { { "hidden", true }, { "unread_message_count", 16 } }),
        rowsDirect("system", " agent:system ", { { "direct_peer_avatar_url", "https://a/s.png" } }),
        rowsRoom("external", { { "has_external_members", true } }) });

    EXPECT_FALSE(row(u"me-at"_s)->mentionMe) << "the cursor reached the mention";
    EXPECT_TRUE(row(u"me-below"_s)->mentionMe);
    EXPECT_TRUE(row(u"all"_s)->mentionAll);
    EXPECT_FALSE(row(u"all"_s)->mentionMe);
    EXPECT_TRUE(row(u"all"_s)->pinned);
    EXPECT_TRUE(row(u"muted"_s)->muted);
    EXPECT_TRUE(row(u"hidden"_s)->hidden) << "a hidden room keeps its row";
    // The peer was given with blanks around it and is still known as the system agent.
    const auto system = row(u"system"_s);
    EXPECT_TRUE(system->isSystem);
    EXPECT_EQ(system->directPeerAvatarUrl, u"https://a/s.png"_s);
    EXPECT_EQ(row(u"external"_s)->isExternalGroup, true);
    EXPECT_FALSE(row(u"external"_s)->isSystem);
    EXPECT_EQ(unreadMessageCount(imConversationRows(*store)), 1 + 2 + 4) << "muted and hidden rooms do not count";

    // A row id needs its "im:" prefix. A bare room id and an id of no room both give nothing.
    EXPECT_EQ(resolveImRow(*store, u"im:all"_s)->roomId, u"all"_s);
    EXPECT_FALSE(resolveImRow(*store, u"all"_s));
    EXPECT_FALSE(resolveImRow(*store, u"im:nowhere"_s));
}

// Rows read each room's facts in one go; every one must say what the store's own query says.
TEST_F(ConversationRowsTest, EveryRowSaysWhatTheStoresQueriesSay)
{
    // In "read" the cursor of 10 equals the head, so the server's count of 3 must come out as 0,
    // both in the row and in the store's own answer.
    sink->cursors = { { u"me-below"_s, 4 }, { u"all"_s, 2 }, { u"read"_s, 10 } };
    sink->epochs = { { u"me-below"_s, 1 }, { u"all"_s, 1 }, { u"read"_s, 1 } };
    api->history.insert(u"group"_s, { rowsText("staff:2", u" 到货了 "_s) });
    api->members.insert(u"group"_s, { rowsMember("staff:2", "王芳") });
    api->history.insert(u"direct"_s, { rowsText("staff:3", u"好的"_s) });
    load({ rowsRoom("me-below", { { "mention_me_unread_seq", 5 }, { "unread_message_count", 2 } }),
        rowsRoom("all", { { "mention_all_unread_seq", 3 }, { "unread_message_count", 4 } }),
        rowsRoom("read", { { "unread_message_count", 3 } }), rowsRoom("hidden", { { "hidden", true } }),
        rowsRoom("group"), rowsDirect("direct", "staff:3") });
    const auto rows = imConversationRows(*store);
    ASSERT_EQ(rows.size(), 6);
    // Both sides are read from the same store state, so a difference can only come from the two
    // ways of reading it. For the avatar tiles just the number is compared.
    for (const auto& r : rows) {
        const QString id = r->id.mid(3);
        EXPECT_EQ(r->unreadCount, store->unreadOf(id)) << id.toStdString();
        EXPECT_EQ(r->mentionMe, store->mentionedMeOf(id)) << id.toStdString();
        EXPECT_EQ(r->mentionAll, store->mentionedAllOf(id)) << id.toStdString();
        EXPECT_EQ(r->hidden, store->isRoomEffectivelyHidden(id)) << id.toStdString();
        EXPECT_EQ(r->noticeStatus, store->noticeStatusOf(id)) << id.toStdString();
        EXPECT_EQ(r->promotedAtMicros, store->recentOpenedAtMicrosOf(id)) << id.toStdString();
        EXPECT_EQ(r->avatarTiles.size(), store->avatarTilesOf(id).size()) << id.toStdString();
    }
    EXPECT_EQ(row(u"group"_s)->preview, u"王芳：到货了"_s);
    EXPECT_EQ(row(u"direct"_s)->preview, u"好的"_s);
    EXPECT_EQ(row(u"read"_s)->unreadCount, 0) << "the cursor reached the head";
}

TEST_F(ConversationRowsTest, AvatarTilesForRenderFallBackToMemberNames)
{
    ConversationRow r;
    // Names stand in only while the row has no tiles of its own; each becomes a tile without an
    // image address. Once tiles are set, the names are ignored.
    r.edit().memberAvatarNames = { u"王芳"_s, u"李雷"_s };
    EXPECT_EQ(r.avatarTilesForRender(),
        (QList<ImAvatarTile> { { u"王芳"_s, std::nullopt, false }, { u"李雷"_s, std::nullopt, false } }));
    r.edit().avatarTiles = { { u"A"_s, u"https://a/1.png"_s, true } };
    EXPECT_EQ(r.avatarTilesForRender(), r->avatarTiles);
}

TEST_F(ConversationRowsTest, RecentDirectChatsComePinnedFirstAndSkipHiddenGroupsAndStrangers)
{
    // The rooms whose updated_at is not given lie at 10:00, between d-new at 11:00 and d-old at
    // 08:00. The pinned room has the oldest time of all, 01:00, so only its pin can bring it to
    // the front.
    load({ rowsDirect("d-old", "staff:2", { { "updated_at", "2026-01-01T08:00:00Z" } }),
        rowsDirect("d-pinned", "staff:3",
            { { "updated_at", "2026-01-01T01:00:00Z" }, { "pinned_at", "2026-01-01T00:00:00Z" } }),
        rowsDirect("d-new", "staff:2", { { "updated_at", "2026-01-01T11:00:00Z" } }),
        rowsDirect("d-hidden", "staff:4", { { "hidden", true } }),
        rowsDirect("d-agent", "agent:bot"), rowsDirect("d-me", "staff:1"), rowsDirect("d-external", "ext:7"),
        rowsDirect("d-unknown", "", { { "updated_at", "2026-01-01T07:00:00Z" } }), rowsRoom("g1") });

    // The limit is taken literally: zero gives an empty list, not an unlimited one.
    EXPECT_TRUE(recentDirectChatCandidates(*store, 0).isEmpty());
    const auto two = recentDirectChatCandidates(*store, 2);
    ASSERT_EQ(two.size(), 2);
    EXPECT_EQ(two[0].roomId, u"d-pinned"_s);
    EXPECT_EQ(two[0].peerPrincipal, u"staff:3"_s);
    EXPECT_EQ(two[1].roomId, u"d-new"_s);
    for (const auto& c : recentDirectChatCandidates(*store)) {
        EXPECT_NE(c.roomId, u"d-hidden"_s);
        EXPECT_NE(c.roomId, u"g1"_s);
    }

    // The peer of d-unknown is empty in the room itself, and the map passed in supplies it.
    // "staff:2" has two rooms and is listed once, at the place of the newer one, which gives
    // staff:3, staff:2, staff:5 for 01:00 pinned, 11:00 and 07:00.
    const auto people = recentDirectChatPeople(*store, { { u"d-unknown"_s, u"staff:5"_s } });
    QStringList principals;
    for (const auto& p : people)
        principals.append(p.principal);
    EXPECT_EQ(principals, (QStringList { u"staff:3"_s, u"staff:2"_s, u"staff:5"_s }))
        << "each person once, never the user, agents or external people";
    EXPECT_EQ(people[1].name, u"王芳"_s);
}

TEST_F(ConversationRowsTest, KeptRowsEqualAFreshBuildThroughEveryKindOfStoreChange)
{
    const std::vector<ImMember> members { rowsMember("staff:1", "我"), rowsMember("staff:2", "王芳") };
    for (const char* id : { "g1", "g2", "g3" })
        api->members.insert(QString::fromLatin1(id), members);
    api->history.insert(u"g1"_s, { rowsText("staff:2", u"到货了"_s) });
    api->history.insert(u"d1"_s, { rowsText("staff:2", u"明天见"_s) });
    load({ rowsRoom("g1"), rowsRoom("g2", { { "updated_at", "2026-01-01T09:00:00Z" } }), rowsRoom("g3"),
        rowsDirect("d1", "staff:2"), rowsDirect("d2", "staff:3", { { "unread_message_count", 3 }, { "last_seq", 12 } }) });

    // Rows built from the store now, past the kept ones, which stay as they were.
    const auto fresh = [&] {
        // The cache is put back after the build. If it stayed empty or kept the fresh rows, the
        // next step would no longer test the rows carried over from the step before.
        const auto kept = store->conversationRowCache();
        store->conversationRowCache() = {};
        auto rows = imConversationRows(*store);
        store->conversationRowCache() = kept;
        return rows;
    };
    // The mention names "staff:1", the user of this store, so the message sets the row's own
    // mention flag. At sequence 11 it lies past the loaded head, and the read step after it goes
    // up to 11.
    const auto mention = [](qint64 seq) {
        ImMessage m = rowsText("staff:2", u"@我 看下"_s, seq);
        m.mentions.push_back(ImMention { u"person"_s, u"staff:1"_s, std::nullopt });
        return m;
    };
    // The steps run in this order on one store, and each starts from what the ones before it left.
    // Reading d1 needs the mention, and removing the draft needs the draft.
    const std::vector<std::pair<const char*, std::function<void()>>> steps = {
        { "first build", [] {} },
        { "live message", [&] { store->applyLiveMessage(u"g2"_s, rowsText("staff:2", u"新样衣"_s, 11)); } },
        { "live mention", [&] { store->applyLiveMessage(u"d1"_s, mention(11)); } },
        { "read", [&] { test::await(store->markRead(u"d1"_s, 11)); } },
        { "read result", [&] { store->applyRoomReadResult(ImRoomReadResult { u"d2"_s, 12, 0, std::nullopt, std::nullopt },
                                   store->mentionRevisionOf(u"d2"_s)); } },
        { "draft", [&] { saveDraft(u"g1"_s, u"稍后回复"_s, false, false); } },
        { "draft removed", [&] { store->saveComposerDraft(u"g1"_s, store->membershipGenerationOf(u"g1"_s), nullptr); } },
        { "title", [&] { store->applyAuthoritativeRoomTitle(u"g3"_s, u"新面料群"_s, 50); } },
        { "promotion", [&] { store->promoteRoomInRecent(u"d2"_s); } },
        // The fake server refuses settings: the store rolls them back.
        { "pin and mute refused", [&] { EXPECT_ANY_THROW(test::await(store->setRoomSetting(u"g3"_s, true, true))); } },
        { "hiding refused", [&] { EXPECT_ANY_THROW(test::await(store->setRoomHidden(u"g2"_s, true))); } },
        { "hidden locally", [&] { store->hideRoomLocally(u"d1"_s); } },
        { "a new list: one room gone, one disbanded, one new", [&] {
             // g3 is missing from this list, g1 has ended and d3 is new, so rows leave and arrive
             // in one change. Together with g2, d1 and d2 that makes four rows; d1 is hidden and
             // keeps its row.
             load({ rowsRoom("g1", { { "terminal", { { "terminal_event_id", "te-1" }, { "kind", "disbanded" } } } }),
                 rowsRoom("g2", { { "pinned_at", "2026-01-01T00:00:00Z" }, { "muted", true } }),
                 rowsDirect("d1", "staff:2", { { "hidden", true } }),
                 rowsDirect("d2", "staff:3", { { "unread_message_count", 3 }, { "last_seq", 12 } }),
                 rowsDirect("d3", "staff:5", { { "updated_at", "2026-01-02T09:00:00Z" } }) });
         } },
        { "live message after the new list", [&] { store->applyLiveMessage(u"d3"_s, rowsText("staff:5", u"你好"_s, 11)); } },
    };
    // Both start empty. In the first step the stamp has no log, so no places are asked for and the
    // whole list counts as new.
    QList<ConversationRow> rows;
    ConversationRowStamp stamp;
    QStringList namedPlaces;
    for (const auto& [name, change] : steps) {
        SCOPED_TRACE(name);
        const QList<ConversationRow> before = rows;
        // before shares its row data with the lists it was copied from. Only values copied out of
        // the rows can show that a held row was written to in place.
        std::vector<ConversationRowData> beforeValues;
        for (const auto& row : before)
            beforeValues.push_back(*row);
        change();
        rows = imConversationRows(*store);
        EXPECT_EQ(rows, fresh());
        // The kept rows' search texts and order keys are theirs: a search and the order over
        // them equal those over rows that answer from their fields alone.
        QList<ConversationRow> byFields;
        for (const auto& row : rows) {
            ConversationRow copy;
            // Assigning through edit() makes a row that answers from its fields, so search texts
            // or order keys left over in the kept rows would show as a difference.
            copy.edit() = *row;
            byFields.append(copy);
        }
        EXPECT_EQ(recentFirstConversations(rows), recentFirstConversations(byFields));
        for (const QString& query : { QString(), u"到货"_s, u"新"_s, u"G"_s })
            EXPECT_EQ(searchImConversations(rows, query), searchImConversations(byFields, query)) << query.toStdString();
        for (qsizetype r = 0; r < before.size(); ++r)
            EXPECT_EQ(*before[r], beforeValues[std::size_t(r)]) << "a held row changed under its holder " << r;
        // The log names every place whose row changed, or says every row may have.
        const auto now = conversationRowStampOf(*store);
        ASSERT_TRUE(now.log);
        // Versions are compared only within one log. Without places any row may have changed, and
        // the equality with a fresh build above is then the check.
        if (const auto places = stamp.log == now.log ? now.log->changedSince(stamp.version) : std::nullopt) {
            namedPlaces.append(QString::fromLatin1(name));
            ASSERT_EQ(before.size(), rows.size());
            for (qsizetype r = 0; r < rows.size(); ++r) {
                EXPECT_EQ(before[r]->id, rows[r]->id) << r;
                // Naming too many places is allowed; missing one is not, because a list that
                // patches only named places would keep showing the old row.
                const bool named = std::find(places->begin(), places->end(), r) != places->end();
                if (!(before[r] == rows[r])) {
                    EXPECT_TRUE(named) << "unnamed place " << r;
                }
                // The rows of rooms not written are the held rows themselves, not copies.
                if (!named) {
                    // Compares addresses, not values: a row nobody named must be the very same
                    // block, or the store did work for a room that had not changed.
                    EXPECT_EQ(&*before[r], &*rows[r]) << "a row built again " << r;
                }
            }
        }
        stamp = now;
        // Asking twice must not make a new version, or a viewer would take an idle store for a
        // changed one.
        EXPECT_EQ(imConversationRows(*store), rows) << "asked again without a change";
        EXPECT_EQ(conversationRowStampOf(*store).version, now.version) << "nothing new to name";
    }
    EXPECT_EQ(rows.size(), 4) << "g1 disbanded, g3 gone, d3 new";
    // Guards against a test that passes without checking: if the log never named places, the block
    // above would not run at all. A changed set of rooms, on the other hand, must not be reported
    // as places.
    EXPECT_TRUE(namedPlaces.contains(u"live message"_s)) << namedPlaces.join(u", "_s).toStdString();
    EXPECT_FALSE(namedPlaces.contains(u"a new list: one room gone, one disbanded, one new"_s));
}

TEST_F(ConversationRowsTest, ListsViewersStillHoldAreNeverWrittenAgain)
{
    // The store writes the rows of an earlier version again once nobody holds them; viewers that
    // lag one, two or three versions behind see their lists as they were given.
    qint64 seq = 10;
    // lag is how many of the latest lists the viewers still hold. With 1, the list before the
    // latest is let go after each message, so the store may soon write into it; with 3 it has to
    // leave more versions alone.
    for (const std::size_t lag : { 1, 2, 3 }) {
        SCOPED_TRACE(lag);
        // Each round starts from an empty cache and a new load. seq goes on rising over the
        // rounds, so no message repeats an earlier sequence.
        store->conversationRowCache() = {};
        load({ rowsRoom("g1"), rowsRoom("g2"), rowsRoom("g3"), rowsDirect("d1", "staff:2") });
        // Builds the first version, so that even the first message below changes kept rows rather
        // than causing a first build.
        imConversationRows(*store);
        std::deque<std::pair<QList<ConversationRow>, std::vector<ConversationRowData>>> held;
        // The order brings a room back after one message for another, twice in a row, and after a
        // long pause, so the same row is rewritten at different distances between versions.
        const char* rooms[] = { "g2", "d1", "g2", "g3", "g1", "g1", "d1" };
        for (const char* room : rooms) {
            ++seq;
            store->applyLiveMessage(QString::fromLatin1(room), rowsText("staff:2", u"第 %1 条"_s.arg(seq), seq));
            const QList<ConversationRow> rows = imConversationRows(*store);
            // The cache is set aside for a build from nothing and then put back, as rows must go
            // on being reused for the messages that follow.
            const auto kept = store->conversationRowCache();
            store->conversationRowCache() = {};
            EXPECT_EQ(rows, imConversationRows(*store)) << room;
            store->conversationRowCache() = kept;
            const auto stamp = conversationRowStampOf(*store);
            // Asks for the last version's changes alone. One message must name exactly one place,
            // and that place must be its room.
            const auto places = stamp.log->changedSince(stamp.version - 1);
            ASSERT_TRUE(places && places->size() == 1) << room << ": the message changed its row alone";
            EXPECT_EQ(rows[places->front()]->id, u"im:"_s + QString::fromLatin1(room));
            // Copied by value, because rows in a held list may share their data with the store's,
            // and a wrong write would then change both sides of the comparison.
            std::vector<ConversationRowData> values;
            for (const auto& row : rows)
                values.push_back(*row);
            held.emplace_back(rows, std::move(values));
            // Dropping the oldest list is what gives the store rows nobody holds any more. It
            // happens before the check, so the check covers just the lists still held.
            if (held.size() > lag)
                held.pop_front();
            for (const auto& [list, values] : held) {
                ASSERT_EQ(list.size(), qsizetype(values.size()));
                for (qsizetype r = 0; r < list.size(); ++r)
                    EXPECT_EQ(*list[r], values[std::size_t(r)]) << room << " place " << r;
            }
        }
    }
}

TEST_F(ConversationRowsTest, RecentPeopleStopAtFifty)
{
    std::vector<Json> rooms;
    std::vector<std::string> ids;
    // The ids get their own list first, since rowsDirect takes plain character pointers.
    for (int i = 0; i < 60; ++i)
        ids.push_back("d" + std::to_string(i));
    // Sixty rooms with sixty different people, staff:100 to staff:159. No two can merge into one
    // entry, so only the limit can bring the result down to 50.
    for (int i = 0; i < 60; ++i)
        rooms.push_back(rowsDirect(ids[size_t(i)].c_str(), ("staff:" + std::to_string(100 + i)).c_str()));
    load(rooms);
    EXPECT_EQ(recentDirectChatPeople(*store, {}).size(), 50);
}

} // namespace
} // namespace pelican
