/*
 * Checks that a projection turns stored room messages, and the state around them, into the right
 * chat rows. A test fills a world of inputs, calls rebuild() and reads rows(), presentationsFor()
 * or keptPrefix() from the result. The later tests keep one projection alive over many changes and
 * compare it with one built from nothing, so that a stale cached row shows up as a difference.
 * Rows are compared by value for correctness and by address for reuse.
 */
#include "state/room/room_timeline_projection.h"

#include "protocol/im/im_file_url_policy.h"
#include "room_chat_fixture.h"

using namespace Qt::StringLiterals;

namespace pelican {
namespace {

using test::roomChatText;

/// The inputs of one projection, owned together.
struct RoomProjectionWorld {
    RoomMessageMap messages;
    QHash<qint64, ImRecallInfo> recalls;
    QSet<qint64> recalledByMe;
    QSet<qint64> ownSeqs;
    QSet<qint64> drafts;
    std::vector<ImMember> members;
    quint64 membersRevision = 0;
    std::optional<QString> me = u"staff:1"_s;
    std::vector<RoomPendingEcho> echoes;
    std::optional<RoomTerminalState> terminal;
    QSet<qint64> deleted;
    quint64 revision = 0;

    RoomProjectionInputs inputs() const
    {
        // The values are matched to the fields by position, so their order must follow the
        // declaration of RoomProjectionInputs. unchangedBelow is not given here and keeps its
        // default; tracked() is what sets it.
        return { messages, recalls, recalledByMe, ownSeqs, drafts, members, membersRevision, me, echoes, terminal,
            deleted };
    }
    /// The lowest seq stored since `tracked` was last taken, as the controller keeps it.
    std::optional<qint64> storedSince;

    /// The inputs with what was stored since the last rebuild, so that one can read on.
    RoomProjectionInputs tracked()
    {
        RoomProjectionInputs in = inputs();
        // Without a new store the bound lies just past the last message: with 24 as the highest
        // seq it is 25, so all stored messages count as unchanged. After seq 3 is stored again it
        // is 3. An empty map gives 1.
        in.unchangedBelow = storedSince.value_or(messages.empty() ? 1 : messages.rbegin()->first + 1);
        // Taking the inputs starts a new tracking span, so each tracked() call must be followed by
        // a rebuild of the long-lived projection. Otherwise the stores before it would go
        // unreported.
        storedSince.reset();
        return in;
    }
    void put(ImMessage m)
    {
        // The seq is read first because the message is moved into the map below.
        const qint64 seq = m.roomSeq;
        storedSince = std::min(storedSince.value_or(seq), seq);
        // Storing a seq again replaces the message and gives it a new revision, even when its
        // content is the same.
        messages[seq] = RoomStoredMessage { std::move(m), ++revision };
    }
    /// A projection made from nothing, for comparison with a long-lived one.
    RoomChatRows fresh() const
    {
        // The projection is local, so the row list is copied out before it is destroyed. Using
        // inputs() leaves storedSince alone, so a comparison does not disturb the tracking.
        RoomTimelineProjection p;
        p.rebuild(inputs());
        return *p.rows();
    }
};

// Copies the rows themselves out of their pointers. Two projections hold different row objects, so
// comparing the pointer lists would fail even when the contents agree.
std::vector<RoomChatRow> roomRowValues(const RoomChatRows& rows)
{
    std::vector<RoomChatRow> out;
    for (const auto& row : rows)
        out.push_back(*row);
    return out;
}

// One message and the row expected from it. When hasRow is false the fields after it are not
// looked at.
struct RoomKindCase {
    const char* name;
    std::function<ImMessage()> make;
    bool hasRow;
    QString msgType;
    QString text;
    std::optional<QString> eventType;
};

TEST(RoomTimelineProjection, ProjectsEachMessageKind)
{
    // The host is built from the first entry of the document domain list, so the link follows the
    // URL policy instead of a domain fixed in the test.
    const QString fileContent = uR"({"doc_id":"d1","url":"https://cdn.%1/f/1","name":"报价单.xlsx","size":2048,"mime":"application/vnd.ms-excel"})"_s
                                    .arg(imDocumentDomains().value(0));
    const std::vector<RoomKindCase> cases = {
        { "text is trimmed", [] { return roomChatText(1, u"  到货了 "_s); }, true, u"text"_s, u"到货了"_s, {} },
        { "restricted text keeps its row without text",
            [] {
                auto m = roomChatText(1, u"秘密"_s);
                // The flag hides the content but keeps the row, unlike the "restricted" message
                // type in the next case, which yields no row at all.
                m.restricted = true;
                return m;
            },
            true, u"text"_s, u""_s, {} },
        { "restricted frame without event has no row",
            [] {
                auto m = roomChatText(1, u""_s);
                m.msgType = u"restricted"_s;
                return m;
            },
            false, {}, {}, {} },
        { "undecodable management event has no row",
            [] {
                auto m = roomChatText(1, u""_s);
                // managementEvent stays unset, which stands for an event that could not be
                // decoded.
                m.msgType = u"management_event"_s;
                return m;
            },
            false, {}, {}, {} },
        { "management event keeps its event",
            [] {
                auto m = roomChatText(1, u""_s);
                m.msgType = u"management_event"_s;
                m.managementEvent = ImManagementEvent {};
                m.managementEvent->eventId = u"ev-1"_s;
                m.managementEvent->eventType = u"member_joined"_s;
                return m;
            },
            true, u"management_event"_s, u""_s, u"member_joined"_s },
        { "recall event has no row",
            [] {
                auto m = roomChatText(1, u""_s);
                m.msgType = u"system"_s;
                // A recall acts on another message, here id 900, so the message that carries it
                // gets no row. How it changes its target is tested further down.
                m.recall = ImRecallInfo { 900, 0, u"staff:2"_s, u"李雷"_s, u"staff:2"_s, u"李雷"_s };
                return m;
            },
            false, {}, {}, {} },
        { "agent profile change has no row",
            [] {
                auto m = roomChatText(1, u""_s);
                m.msgType = u"system"_s;
                m.agentProfile = ImAgentProfileChange { u"a1"_s, 2, false, {}, {} };
                return m;
            },
            false, {}, {}, {} },
        { "agent membership change becomes an event row",
            [] {
                auto m = roomChatText(4, u""_s);
                m.msgType = u"system"_s;
                // The row's event type is the incoming one without its "system." prefix:
                // "system.agent_added" becomes "agent_added". The row's message type also changes,
                // from "system" to "management_event".
                m.agentMembership = ImAgentMembershipChange { u"system.agent_added"_s, u"staff:2"_s, u"李雷"_s,
                    { ImAgentMembershipTarget { u"agent:a1"_s, u"小鹈"_s, {}, {}, {} } } };
                return m;
            },
            true, u"management_event"_s, u""_s, u"agent_added"_s },
        { "agent command becomes an event row",
            [] {
                auto m = roomChatText(5, u"@小鹈 /create --tpl=报价"_s);
                // The command case supplies the agent as a structured mention as well as in the
                // text.
                m.mentions.push_back(ImMention { u"agent"_s, u"a1"_s, u"小鹈"_s });
                return m;
            },
            true, u"management_event"_s, u""_s, u"agent_provision_create"_s },
        { "agent envelope shows its text",
            [] {
                // The body is a JSON envelope. The row shows its text field, trimmed: " 好的 "
                // becomes "好的".
                auto m = roomChatText(1, uR"({"text":" 好的 "})"_s);
                m.msgType = u"agent"_s;
                return m;
            },
            true, u"agent"_s, u"好的"_s, {} },
        { "file carries its metadata",
            [fileContent] {
                auto m = roomChatText(1, fileContent);
                m.msgType = u"file"_s;
                return m;
            },
            true, u"file"_s, {}, {} },
    };
    for (const auto& c : cases) {
        RoomProjectionWorld world;
        world.put(c.make());
        RoomTimelineProjection projection;
        projection.rebuild(world.inputs());
        const auto& rows = *projection.rows();
        // A wrong count ends the whole test here, because rows[0] below would not exist.
        ASSERT_EQ(rows.size(), c.hasRow ? 1u : 0u) << c.name;
        if (!c.hasRow)
            continue;
        EXPECT_EQ(rows[0]->msgType, c.msgType) << c.name;
        // A case that gives no text, such as the file one, leaves the row's text unchecked.
        if (!c.text.isNull()) {
            EXPECT_EQ(rows[0]->text, c.text) << c.name;
        }
        if (c.eventType) {
            ASSERT_TRUE(rows[0]->managementEvent) << c.name;
            EXPECT_EQ(rows[0]->managementEvent->eventType, *c.eventType) << c.name;
        }
        if (c.msgType == u"file"_s) {
            EXPECT_TRUE(rows[0]->fileMeta) << c.name;
            EXPECT_EQ(rows[0]->mediaKind, ImMediaPresentationKind::File) << c.name;
        }
    }
}

TEST(RoomTimelineProjection, CommandRowNamesItsTemplateAndActor)
{
    RoomProjectionWorld world;
    auto m = roomChatText(5, u"@小鹈 /create --tpl=报价"_s);
    m.mentions.push_back(ImMention { u"agent"_s, u"a1"_s, u"小鹈"_s });
    world.put(m);
    ImMember sender;
    sender.principal = u"staff:2"_s;
    sender.displayNameSnapshot = u"李雷"_s;
    world.members.push_back(sender);
    RoomTimelineProjection projection;
    projection.rebuild(world.inputs());
    // This reference points into the current row. The check after the second rebuild therefore
    // goes through rows() again instead of using it.
    const auto& event = *projection.rows()->at(0)->managementEvent;
    // The event has no id of its own, so one is made from the message's seq: 5 gives "command:5".
    // The target likewise comes from the option, --tpl=报价 giving "template:报价".
    EXPECT_EQ(event.eventId, u"command:5"_s);
    EXPECT_EQ(event.actor.displayNameSnapshot, u"李雷"_s);
    ASSERT_EQ(event.targets.size(), 1u);
    EXPECT_EQ(event.targets[0].principal, u"template:报价"_s);
    EXPECT_FALSE(projection.rows()->at(0)->mine);

    // A new member list renames the actor of the cached row.
    world.members[0].displayNameSnapshot = u"李雷2"_s;
    // Editing the list does not change its revision, so the world has to raise it by hand along
    // with the new name.
    ++world.membersRevision;
    projection.rebuild(world.inputs());
    EXPECT_EQ(projection.rows()->at(0)->managementEvent->actor.displayNameSnapshot, u"李雷2"_s);
}

TEST(RoomTimelineProjection, RecallsFoldIntoTheirTargetsInEitherOrder)
{
    RoomProjectionWorld world;
    auto quoted = roomChatText(3, u"报价"_s, u"staff:1"_s);
    auto quoting = roomChatText(4, u"收到"_s);
    quoting.reply = ImReplyRef { 1003, 3, u"staff:1"_s, u"我"_s, u"报价"_s, false, false, false };
    // The quoting message, seq 4, is stored and projected before the one it quotes, seq 3. Its row
    // is thus already cached when the recall comes in and has to be redone, although the message
    // itself is not stored again.
    world.put(quoting);
    RoomTimelineProjection projection;
    projection.rebuild(world.inputs());
    EXPECT_EQ(projection.rows()->at(0)->reply->excerpt, u"报价"_s);

    // The recall is known before the recalled message arrives.
    world.recalls.insert(1003, ImRecallInfo { 1003, 3, u"staff:1"_s, u"我"_s, u"staff:1"_s, u"我"_s });
    world.put(quoted);
    projection.rebuild(world.inputs());
    const auto rows = roomRowValues(*projection.rows());
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_TRUE(rows[0].recall);
    // The world's recalledByMe set is empty here. The flag follows from the recall, which names
    // staff:1, the current user.
    EXPECT_TRUE(rows[0].recalledByMe);
    EXPECT_TRUE(rows[0].mine);
    EXPECT_EQ(rows[0].text, u""_s);
    // The recall also reaches the reply that quotes the message, since its excerpt would otherwise
    // still show the recalled text.
    EXPECT_TRUE(rows[1].reply->excerptRecalled);
    EXPECT_EQ(rows[1].reply->excerpt, u""_s);
    EXPECT_EQ(rows, roomRowValues(world.fresh()));
}

TEST(RoomTimelineProjection, StatusLinesKeepTheHighestAttemptAndDropDismissed)
{
    RoomProjectionWorld world;
    world.put(roomChatText(1, u"@小鹈 查库存"_s));
    // Stores a status message that belongs to the message with seq 1. Such messages have no row of
    // their own, which is why the list below holds one row after five stores.
    const auto status = [&](qint64 seq, QString invocation, qint64 attempt, QString state, bool dismissed) {
        auto m = roomChatText(seq, u""_s, u"agent:system"_s);
        m.msgType = u"system"_s;
        m.agentStatus = ImAgentPresentationStatus { invocation, attempt, u"a1"_s, {}, 1, state, dismissed };
        world.put(m);
    };
    status(2, u"inv-1"_s, 2, u"done"_s, false);
    // Attempt 1 arrives after attempt 2 of the same invocation and must not replace it, so the
    // later seq does not win.
    status(3, u"inv-1"_s, 1, u"thinking"_s, false);
    status(4, u"inv-2"_s, 1, u"thinking"_s, false);
    // A dismissal of the same attempt takes the whole line of inv-2 away, which leaves inv-1
    // alone.
    status(5, u"inv-2"_s, 1, u"failed"_s, true);
    RoomTimelineProjection projection;
    projection.rebuild(world.inputs());
    EXPECT_EQ(projection.rows()->size(), 1u);
    const auto lines = projection.presentationsFor(1);
    ASSERT_EQ(lines.size(), 1);
    EXPECT_EQ(lines[0].invocationId, u"inv-1"_s);
    EXPECT_EQ(lines[0].state, u"done"_s);
    // Lines are looked up by the message they belong to, not by the seq of the status message,
    // which is 2 for the first one.
    EXPECT_TRUE(projection.presentationsFor(2).isEmpty());
}

TEST(RoomTimelineProjection, EchoesFollowStoredRowsAndEndStateShowsOnce)
{
    RoomProjectionWorld world;
    world.put(roomChatText(10, u"新的"_s));
    RoomPendingEcho echo;
    echo.clientMsgId = u"mobile-1-1"_s;
    echo.text = u"https://example.com/a"_s;
    echo.msgType = u"text"_s;
    world.echoes.push_back(echo);
    // Stored after seq 10 but expected before it: rows follow the seq, not the order of arrival.
    world.put(roomChatText(2, u"更早的"_s));
    world.terminal = RoomTerminalState { u"kicked"_s, u"te-1"_s, std::nullopt, 4, 10, u"2026-01-01T12:00:00Z"_s, false };

    RoomTimelineProjection projection;
    projection.rebuild(world.inputs());
    auto rows = roomRowValues(*projection.rows());
    ASSERT_EQ(rows.size(), 4u);
    EXPECT_EQ(rows[0].seq, 2);
    EXPECT_EQ(rows[1].seq, 10);
    EXPECT_EQ(rows[2].pendingId, u"mobile-1-1"_s);
    EXPECT_TRUE(rows[2].link);
    // The echo was given no sender, so its row takes the current user's principal.
    EXPECT_EQ(rows[2].senderPrincipal, u"staff:1"_s);
    ASSERT_TRUE(rows[3].managementEvent);
    // No stored message has the id "te-1", so a row is made from the end state: "kicked" becomes
    // "member_removed", and the 4 reappears as the target's membership epoch.
    EXPECT_EQ(rows[3].managementEvent->eventType, u"member_removed"_s);
    EXPECT_EQ(rows[3].managementEvent->actor.principal, u"system:room"_s);
    EXPECT_EQ(rows[3].managementEvent->targets.at(0).membershipEpoch, 4);

    // With the event itself held, no fallback; hidden on this device, neither shows.
    auto event = roomChatText(11, u""_s);
    event.msgType = u"management_event"_s;
    event.managementEvent = ImManagementEvent {};
    event.managementEvent->eventId = u"te-1"_s;
    event.managementEvent->eventType = u"member_removed"_s;
    world.put(event);
    projection.rebuild(world.inputs());
    EXPECT_EQ(projection.rows()->size(), 4u);
    // The stored event takes its place by seq, before the echo, while the made-up row at the end
    // is gone. The total stays at four.
    EXPECT_EQ(projection.rows()->at(2)->seq, 11);
    // Deletions go by message id, which in this fixture is 1000 plus the seq, so 1011 is the event
    // at seq 11.
    world.deleted.insert(1011);
    projection.rebuild(world.inputs());
    EXPECT_EQ(projection.rows()->size(), 3u);
    EXPECT_EQ(roomRowValues(*projection.rows()), roomRowValues(world.fresh()));
}

TEST(RoomTimelineProjection, CachedRowsMatchAFreshProjectionAfterEveryChange)
{
    RoomProjectionWorld world;
    // Every third message comes from staff:1, the current user, so both own and foreign rows are
    // covered.
    for (qint64 seq = 1; seq <= 30; ++seq)
        world.put(roomChatText(seq, u"第%1条"_s.arg(seq), seq % 3 ? u"staff:2"_s : u"staff:1"_s));
    RoomTimelineProjection projection;
    projection.rebuild(world.inputs());
    // Holding the pointer keeps the old row alive, so a newly made row cannot get the same address
    // and pass for it at the end.
    const RoomChatRowPtr untouched = projection.rows()->at(0);

    const std::vector<std::function<void()>> changes = {
        [&] { world.put(roomChatText(7, u"改过了"_s)); },
        [&] { world.ownSeqs.insert(8); },
        [&] { world.recalls.insert(1009, ImRecallInfo { 1009, 9, u"staff:2"_s, {}, u"staff:2"_s, {} }); },
        [&] { world.recalledByMe.insert(1009); },
        [&] { world.drafts.insert(1009); },
        [&] { world.messages.erase(12); },
        [&] { world.deleted.insert(1013); },
    };
    for (std::size_t i = 0; i < changes.size(); ++i) {
        changes[i]();
        // The changes add up, and the same projection is rebuilt after each. inputs() is used
        // because most of them bypass put(), so storedSince would not know of them.
        projection.rebuild(world.inputs());
        EXPECT_EQ(roomRowValues(*projection.rows()), roomRowValues(world.fresh())) << "change " << i;
    }
    // Rows whose inputs did not change are the same objects.
    EXPECT_EQ(projection.rows()->at(0).get(), untouched.get());
}

TEST(RoomTimelineProjection, ReadingOnAfterNewMessagesMatchesAFreshProjection)
{
    RoomProjectionWorld world;
    for (qint64 seq = 1; seq <= 20; ++seq)
        world.put(roomChatText(seq, u"第%1条"_s.arg(seq), seq % 3 ? u"staff:2"_s : u"staff:1"_s));
    RoomTimelineProjection projection;
    projection.rebuild(world.tracked());
    EXPECT_EQ(projection.keptPrefix(), 0);
    // Here the message the status belongs to is a parameter and the invocation is fixed, so a
    // second call with a higher attempt updates the same line.
    const auto status = [&](qint64 seq, qint64 trigger, qint64 attempt, bool dismissed) {
        auto m = roomChatText(seq, u""_s, u"agent:system"_s);
        m.msgType = u"system"_s;
        m.agentStatus = ImAgentPresentationStatus { u"inv-1"_s, attempt, u"a1"_s, {}, trigger, u"done"_s, dismissed };
        world.put(m);
    };
    RoomPendingEcho echo;
    echo.clientMsgId = u"c1"_s;
    echo.text = u"发出去了"_s;
    echo.msgType = u"text"_s;
    struct Step {
        const char* name;
        std::function<void()> change;
        /// Rows of the stored messages that stay as they were.
        qsizetype kept;
    };
    // The steps share one world and one projection, so each count builds on the ones before.
    // Messages 1 to 21 give 21 rows; the status messages 22 and 23 add none, nor does the echo
    // count; 24 makes it 22. Inserting or reordering a step shifts the later numbers.
    const std::vector<Step> steps = {
        { "a live message", [&] { world.put(roomChatText(21, u"新的"_s)); }, 20 },
        { "a status line of an earlier message", [&] { status(22, 5, 1, false); }, 21 },
        { "a later attempt of it", [&] { status(23, 5, 2, false); }, 21 },
        { "an echo", [&] { world.echoes.push_back(echo); }, 21 },
        { "own message confirmed", [&] {
             world.echoes.clear();
             world.ownSeqs.insert(24);
             world.put(roomChatText(24, u"发出去了"_s, u"staff:1"_s));
         }, 21 },
        { "nothing new", [] {}, 22 },
        { "an old message stored again", [&] { world.put(roomChatText(3, u"改过了"_s)); }, 0 },
        { "a recall of an old message", [&] {
             // Only seq 25 is stored, so the tracked bound is 25, yet nothing may be kept: the
             // recall changes the row of seq 9, far below it.
             world.recalls.insert(1009, ImRecallInfo { 1009, 9, u"staff:2"_s, {}, u"staff:2"_s, {} });
             world.put(roomChatText(25, u"又一条"_s));
         }, 0 },
        { "an end state", [&] {
             RoomTerminalState end;
             end.kind = u"kicked"_s;
             end.terminalEventId = u"ev-end"_s;
             // Nothing is stored in this step, so the bound alone would let all rows stay. The
             // changed end state still forces a full rebuild, and the next step reads on again
             // from 23 rows.
             world.terminal = end;
         }, 0 },
        { "a message after it", [&] { world.put(roomChatText(26, u"最后"_s)); }, 23 },
        // Only command rows show a member's name: without one a new roster keeps every row.
        { "a new roster", [&] {
             ImMember sender;
             sender.principal = u"staff:2"_s;
             sender.displayNameSnapshot = u"李雷"_s;
             world.members.push_back(sender);
             ++world.membersRevision;
             world.put(roomChatText(27, u"又来了"_s));
         }, 24 },
        { "a command row", [&] {
             auto m = roomChatText(28, u"@小鹈 /create --tpl=报价"_s, u"staff:2"_s);
             m.mentions.push_back(ImMention { u"agent"_s, u"a1"_s, u"小鹈"_s });
             world.put(m);
         }, 25 },
        { "a roster that renames its actor", [&] {
             // This is the same kind of change as the new roster above, but now a command row
             // shows the name, so the prefix cannot be kept.
             world.members[0].displayNameSnapshot = u"李雷2"_s;
             ++world.membersRevision;
             world.put(roomChatText(29, u"改名了"_s));
         }, 0 },
    };
    for (const Step& step : steps) {
        step.change();
        // The list is copied before the rebuild so that the old row objects stay available for the
        // address check below.
        const RoomChatRows before = *projection.rows();
        projection.rebuild(world.tracked());
        EXPECT_EQ(roomRowValues(*projection.rows()), roomRowValues(world.fresh())) << step.name;
        // fresh() returns just the rows, so a second projection is needed to compare the keys and
        // the status lines.
        RoomTimelineProjection fresh;
        fresh.rebuild(world.inputs());
        EXPECT_EQ(projection.keys(), fresh.keys()) << step.name;
        EXPECT_EQ(projection.presentationsFor(5), fresh.presentationsFor(5)) << step.name;
        EXPECT_EQ(projection.keptPrefix(), step.kept) << step.name;
        // Equal values are not enough for the kept prefix: its rows must be the very objects from
        // before the rebuild.
        for (qsizetype i = 0; i < projection.keptPrefix(); ++i)
            EXPECT_EQ(projection.rows()->at(std::size_t(i)).get(), before.at(std::size_t(i)).get()) << step.name;
    }
}

} // namespace
} // namespace pelican
