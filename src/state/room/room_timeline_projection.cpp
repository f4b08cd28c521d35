/*
 * Projects a room's stored messages, recalls, pending sends and end state onto an ordered list of
 * immutable rows with a parallel list of keys, and collects agent statuses by the message that
 * triggered them. `rebuild` chooses between appending to the previous result and reading
 * everything again; either way `readMessages` produces the stored rows and `finish` adds the
 * echoes and a possible end row. `m_cache` reuses a row while the inputs it was built from are
 * unchanged. `m_seen` remembers the inputs of the last run and decides whether appending is
 * allowed, so a new input that affects stored rows must be added to both comparisons.
 */
#include "state/room/room_timeline_projection.h"

#include "core/clock.h"
#include "core/text.h"
#include "protocol/im/im_agent_command.h"
#include "protocol/im/im_agent_membership_change.h"

using namespace Qt::StringLiterals;

namespace pelican {

// The row of one stored message together with the inputs it was made from. `readMessages` compares
// these with the current ones and builds the row again when one differs.
struct RoomTimelineProjection::CacheEntry {
    quint64 revision = 0;
    std::optional<ImRecallInfo> recall;
    bool mine = false;
    bool recalledByMe = false;
    bool draft = false;
    bool replyRecalled = false;
    /// Only a command row names a member.
    bool usesMembers = false;
    quint64 membersRevision = 0;
    /// None when the message shows no row of its own.
    RoomChatRowPtr row;
    // Made once from the room seq and kept when the row is rebuilt, so a changed message keeps its
    // identity in the list.
    QString key;
    // Marks entries met during a full read; `rebuild` drops the unmarked ones.
    bool visited = false;
};

namespace {

// The result points into `in.recalls`, so it is valid only as long as the inputs are. A message
// without an id cannot be matched to a recall.
const ImRecallInfo* roomProjectionRecallOf(const ImMessage& message, const RoomProjectionInputs& in)
{
    if (!message.msgId)
        return nullptr;
    const auto it = in.recalls.constFind(*message.msgId);
    return it == in.recalls.constEnd() ? nullptr : &*it;
}

bool roomProjectionRecalledByMe(const ImRecallInfo& recall, const RoomProjectionInputs& in)
{
    // The id set covers recalls known to be mine even when the principal is unknown. An empty
    // principal is not compared, as it would match a recall with an empty actor.
    return in.recalledByMe.contains(recall.targetMessageId)
        || (in.myPrincipal && !in.myPrincipal->isEmpty() && *in.myPrincipal == recall.actorPrincipal);
}

/// Messages folded into other state: status lines, recall events and agent profile changes.
bool roomProjectionHasNoRow(const ImMessage& message)
{
    return message.agentStatus || message.recall || message.agentProfile;
}

void roomProjectionCopySender(const ImMessage& message, RoomChatRow& row)
{
    row.seq = message.roomSeq;
    row.msgId = message.msgId;
    row.senderRole = message.senderRoleKind();
    row.senderPrincipal = message.senderPrincipal;
    row.createdAtSeconds = message.createdAtEpochSeconds();
}

RoomChatRow roomProjectionEventRow(const ImMessage& message, ImManagementEvent event)
{
    RoomChatRow row;
    roomProjectionCopySender(message, row);
    row.msgType = u"management_event"_s;
    // The time is taken from the carrying message, so it replaces whatever the event held.
    event.occurredAt = message.createdAt;
    event.audienceVersion = 0;
    row.managementEvent = std::move(event);
    return row;
}

} // namespace

// `m_rows` points to an empty list from the start, and `clear` does the same, so `rebuild` can
// copy from it without a null check.
RoomTimelineProjection::RoomTimelineProjection()
    : m_rows(std::make_shared<const RoomChatRows>())
    , m_cache(std::make_unique<QHash<qint64, CacheEntry>>())
{
}

// Defined here, where `CacheEntry` is complete, so the cache behind the pointer can be destroyed.
RoomTimelineProjection::~RoomTimelineProjection() = default;

void RoomTimelineProjection::clear()
{
    m_rows = std::make_shared<const RoomChatRows>();
    m_keys.clear();
    m_presentations.clear();
    m_cache->clear();
    // Counts the cached rows that use the roster, so it has to go to zero together with the cache.
    m_memberRows = 0;
    m_statusSeqs.clear();
    m_filed.clear();
    m_storedRows = 0;
    m_terminalEventShown = false;
    // Without remembered inputs the next `rebuild` reads all messages.
    m_seen.reset();
    m_keptPrefix = 0;
}

bool RoomTimelineProjection::isMine(const ImMessage& message, const RoomProjectionInputs& in)
{
    // Either proof is enough: a seq recorded for an own send, or equal principals. Both principals
    // must be present, so two missing ones do not count as a match.
    return in.ownSeqs.contains(message.roomSeq)
        || (in.myPrincipal && message.senderPrincipal && *in.myPrincipal == *message.senderPrincipal);
}

RoomChatRow RoomTimelineProjection::rowOfMessage(const ImMessage& message, const RoomProjectionInputs& in)
{
    // Comes before all other cases, so a recalled message gets a row with sender, type and recall
    // data but no text, file, link or mentions, whatever it carried.
    if (const ImRecallInfo* recall = roomProjectionRecallOf(message, in)) {
        RoomChatRow row;
        roomProjectionCopySender(message, row);
        row.restricted = message.restricted;
        row.msgType = message.msgType;
        row.mine = isMine(message, in);
        row.recall = *recall;
        row.recalledByMe = roomProjectionRecalledByMe(*recall, in);
        row.hasReEditDraft = in.reEditDraftIds.contains(*message.msgId);
        return row;
    }
    if (message.agentMembership) {
        const ImAgentMembershipChange& change = *message.agentMembership;
        ImManagementEvent event;
        // The event has no id of its own here, so one is formed from the room seq: seq 12 gives
        // "system:12".
        event.eventId = u"system:"_s + QString::number(message.roomSeq);
        // Any type other than "system.agent_added" is shown as a removal.
        event.eventType = change.eventType == "system.agent_added"_L1 ? u"agent_added"_s : u"agent_removed"_s;
        event.actor = ImPrincipalSnapshot { change.actorPrincipal, change.actorDisplay };
        for (const auto& target : change.targets)
            event.targets.push_back(ImManagementEventTarget { target.principal, target.display, 0 });
        event.targetCount = qint64(change.targets.size());
        return roomProjectionEventRow(message, std::move(event));
    }
    if (const auto command = message.agentCommand()) {
        ImManagementEvent event;
        // `readMessages` recognises rows that depend on the roster by this "command:" prefix.
        // Changing it there or here alone would leave actor names outdated after a member change.
        event.eventId = u"command:"_s + QString::number(message.roomSeq);
        const bool bind = command->kind == ImAgentCommand::Kind::Bind;
        event.eventType = bind ? u"agent_provision_bind"_s : u"agent_provision_create"_s;
        event.actor.principal = message.senderPrincipal.value_or(QString());
        // Takes the first member with the sender's principal. Without one the display name is not
        // filled in, and a later roster revision builds the row again.
        for (const auto& member : in.members) {
            if (message.senderPrincipal && member.principal == *message.senderPrincipal) {
                event.actor.displayNameSnapshot = member.displayNameSnapshot;
                break;
            }
        }
        // Just a create command with a template name gets a target: the template "x" becomes the
        // principal "template:x" shown as "x".
        if (!bind && command->templateName) {
            event.targets.push_back(ImManagementEventTarget {
                u"template:"_s + *command->templateName, *command->templateName, 0 });
            event.targetCount = 1;
        }
        return roomProjectionEventRow(message, std::move(event));
    }

    RoomChatRow row;
    roomProjectionCopySender(message, row);
    row.msgType = message.msgType;
    row.restricted = message.restricted;
    row.mentions = message.mentions;
    row.managementEvent = message.managementEvent;
    row.mine = isMine(message, in);
    const bool restricted = message.restricted;
    const auto agentText = restricted ? std::nullopt : message.decodedAgentText();
    if (!restricted) {
        // Rich text keeps its outer white space, all other text is trimmed. Decoded agent text
        // takes precedence over the display text, and a restricted message keeps an empty `text`.
        if (message.msgType == "rich"_L1)
            row.text = message.displayText();
        else
            row.text = unicodeTrim(agentText ? *agentText : message.displayText());
    }
    row.agentText = agentText.has_value();
    row.reply = message.reply;
    // The quote is stored with the reply and does not change when the original is recalled later,
    // so the recall is applied here. `replyRecalled` in the cache entry makes sure the row is
    // rebuilt when that happens.
    if (row.reply && !row.reply->excerptRecalled && in.recalls.contains(row.reply->msgId))
        row.reply = row.reply->asRecalled();
    row.link = message.linkPresentation();
    if (message.msgType == "file"_L1 && !restricted && !message.recalled) {
        row.fileMeta = message.fileMeta();
        if (const auto facts = message.filePresentationFacts())
            row.mediaKind = facts->kind;
    }
    if (!restricted && !message.recalled)
        row.richBody = message.richBody;
    if (!restricted) {
        row.reportRef = message.reportRef();
        row.systemNotice = message.systemNotice();
        row.voiceTranscript = message.voiceTranscript;
        row.voiceListened = message.listened;
        if (message.msgType == "forward_bundle"_L1)
            row.bundlePreview = message.bundlePreview;
    }
    return row;
}

RoomChatRow RoomTimelineProjection::echoRow(const RoomPendingEcho& echo, const RoomProjectionInputs& in)
{
    RoomChatRow row;
    // An echo has no room seq or message id yet; the client id identifies it instead.
    row.pendingId = echo.clientMsgId;
    row.state = echo.state;
    row.mine = true;
    row.senderPrincipal = in.myPrincipal;
    row.msgType = echo.msgType;
    if (echo.msgType == "rich"_L1) {
        // Content that cannot be parsed as rich text still gives a visible row, with a fixed
        // placeholder as its text.
        row.richBody = ImRichBody::fromContent(echo.text);
        row.text = row.richBody ? row.richBody->fallbackText() : u"[图文消息]"_s;
    } else {
        row.text = echo.text;
    }
    if (echo.replyTo) {
        const ImReplyDraft& draft = *echo.replyTo;
        ImReplyRef reply;
        reply.msgId = draft.msgId;
        reply.roomSeq = draft.roomSeq;
        reply.senderPrincipal = draft.senderPrincipal;
        reply.senderDisplay = draft.senderDisplay;
        reply.excerpt = draft.excerpt;
        // The quoted message may have been recalled while this send was still pending.
        row.reply = in.recalls.contains(draft.msgId) ? reply.asRecalled() : reply;
    }
    row.mentions = echo.mentions;
    // A link card is tried for plain text without mentions only.
    if (echo.msgType == "text"_L1 && echo.mentions.empty())
        row.link = ImLinkPresentation::tryParse(echo.text);
    if (echo.msgType == "file"_L1 && !echo.text.isEmpty()) {
        row.fileMeta = ImFileMeta::fromContent(echo.text);
    } else if (echo.msgType == "file"_L1 && echo.file) {
        // Before the upload finished the row shows what the local file says of itself.
        ImFileMeta local;
        local.name = echo.file->name;
        local.size = echo.file->size;
        local.mime = echo.file->mime;
        local.w = echo.file->width;
        local.h = echo.file->height;
        local.kind = echo.file->kind;
        local.durationMs = echo.file->durationMs;
        row.fileMeta = std::move(local);
    }
    row.mediaKind = echo.mediaKind;
    // The local preview path is passed on for videos and stickers; other media leave it unset.
    if (echo.mediaKind == ImMediaPresentationKind::Video || echo.mediaKind == ImMediaPresentationKind::Sticker)
        row.localPreviewPath = echo.localPreviewPath;
    row.uploadPhase = echo.phase;
    row.uploadProgress = echo.progress;
    row.sendError = echo.failureText;
    row.permanentFailure = echo.permanent;
    return row;
}

// Stands in for the event that ended the membership when no stored message showed it. Two kinds
// are matched by name, "kicked" and "left"; any other kind is presented as a disbanded room.
RoomChatRow RoomTimelineProjection::terminalFallbackRow(
    const RoomTerminalState& terminal, const std::optional<QString>& myPrincipal)
{
    ImManagementEvent event;
    event.eventId = terminal.terminalEventId.value_or(QString());
    if (terminal.kind == "kicked"_L1)
        event.eventType = u"member_removed"_s;
    else if (terminal.kind == "left"_L1)
        event.eventType = u"member_left"_s;
    else
        event.eventType = u"room_disbanded"_s;
    event.actor = terminal.actor.value_or(ImPrincipalSnapshot { u"system:room"_s, u"群管理员"_s });
    // The person removed is the viewer, so the target reads "你". A missing principal or membership
    // epoch falls back to "viewer:self" and 0.
    if (terminal.kind == "kicked"_L1) {
        event.targets.push_back(ImManagementEventTarget {
            myPrincipal.value_or(u"viewer:self"_s), u"你"_s, terminal.membershipEpoch.value_or(0) });
        event.targetCount = 1;
    }
    event.occurredAt = terminal.occurredAt;
    event.audienceVersion = 1;

    RoomChatRow row;
    row.msgType = u"management_event"_s;
    row.senderPrincipal = event.actor.principal;
    row.createdAtSeconds = epochSecondsOf(terminal.occurredAt);
    row.managementEvent = std::move(event);
    return row;
}

// Decides whether the stored rows of the last run can be kept as they are. Echoes are not
// compared, because `finish` makes their rows anew on each run.
bool RoomTimelineProjection::onlyNewMessages(const RoomProjectionInputs& in) const
{
    // The unchanged range must reach past the last message read: with a last seq of 40, a bound of
    // 41 passes, while 40 could mean that message 40 itself changed.
    if (!m_seen || !in.unchangedBelow || *in.unchangedBelow <= m_seen->lastSeq)
        return false;
    const Seen& seen = *m_seen;
    // Members name the actor of command rows alone: without one, a new roster changes no row.
    if ((in.membersRevision != seen.membersRevision && m_memberRows > 0) || in.myPrincipal != seen.myPrincipal
        || in.terminal != seen.terminal || in.recalls != seen.recalls || in.recalledByMe != seen.recalledByMe
        || in.reEditDraftIds != seen.reEditDraftIds || in.locallyDeletedIds != seen.locallyDeletedIds)
        return false;
    // Own sends add their seqs: only new ones may come.
    if (in.ownSeqs != seen.ownSeqs) {
        if (in.ownSeqs.size() < seen.ownSeqs.size())
            return false;
        for (const qint64 seq : seen.ownSeqs) {
            if (!in.ownSeqs.contains(seq))
                return false;
        }
        // A seq that becomes mine at or below the last one read would change `mine` on a kept row.
        // With a last seq of 40, a new own seq of 41 is fine and 38 forces a full read.
        for (const qint64 seq : in.ownSeqs) {
            if (seq <= seen.lastSeq && !seen.ownSeqs.contains(seq))
                return false;
        }
    }
    return true;
}

// Appends to `rows` and `keys` in step, so equal positions belong together. It also collects agent
// statuses and may set `m_terminalEventShown`; it does not clear either, so a full read has to
// reset them beforehand.
void RoomTimelineProjection::readMessages(const RoomProjectionInputs& in, RoomMessageMap::const_iterator from,
    RoomChatRows& rows, RoomRowKeys& keys, const QString& terminalEventId)
{
    for (auto it = from; it != in.messages.end(); ++it) {
        const qint64 seq = it->first;
        const RoomStoredMessage& stored = it->second;
        const ImMessage& message = stored.message;
        if (message.agentStatus) {
            const ImAgentPresentationStatus& status = *message.agentStatus;
            auto filed = m_filed.find(status.triggerRoomSeq);
            // `m_statusSeqs` records each trigger once, in the order first met, beside the hash
            // that holds its statuses.
            if (filed == m_filed.end()) {
                m_statusSeqs.push_back(status.triggerRoomSeq);
                filed = m_filed.insert(status.triggerRoomSeq, {});
            }
            // One status is kept per invocation, and the highest attempt wins whatever the order:
            // attempts 1, 2, 1 leave 2. With equal attempts the later message replaces the
            // earlier.
            auto same = std::find_if(filed->begin(), filed->end(),
                [&](const Filed& f) { return f.invocationId == status.invocationId; });
            if (same == filed->end())
                filed->push_back(Filed { status.invocationId, status });
            else if (status.attempt >= same->status.attempt)
                same->status = status;
            m_statusesChanged = true;
            continue;
        }
        if (roomProjectionHasNoRow(message))
            continue;

        const ImRecallInfo* recall = roomProjectionRecallOf(message, in);
        const bool mine = isMine(message, in);
        const bool byMe = recall && roomProjectionRecalledByMe(*recall, in);
        const bool draft = recall && in.reEditDraftIds.contains(*message.msgId);
        const bool replyRecalled = message.reply && in.recalls.contains(message.reply->msgId);
        // Creates an empty entry for a seq not seen before; its null row makes the freshness test
        // below fail.
        CacheEntry& cached = (*m_cache)[seq];
        // Lists every input outside the message that `rowOfMessage` reads, while `stored.revision`
        // stands for the message itself. A new input used there needs a field here, or rows would
        // stay outdated.
        const bool fresh = cached.row && cached.revision == stored.revision && cached.mine == mine
            && cached.recalledByMe == byMe && cached.draft == draft && cached.replyRecalled == replyRecalled
            && (recall ? cached.recall && *cached.recall == *recall : !cached.recall)
            && (!cached.usesMembers || cached.membersRevision == in.membersRevision);
        if (!fresh) {
            auto row = std::make_shared<const RoomChatRow>(rowOfMessage(message, in));
            cached.revision = stored.revision;
            cached.recall = recall ? std::optional<ImRecallInfo>(*recall) : std::nullopt;
            cached.mine = mine;
            cached.recalledByMe = byMe;
            cached.draft = draft;
            cached.replyRecalled = replyRecalled;
            const bool usesMembers
                = row->managementEvent && row->managementEvent->eventId.startsWith("command:"_L1);
            // Adds 1, 0 or -1 as the row starts, keeps or stops using the roster.
            // `onlyNewMessages` relies on this total being exact.
            m_memberRows += int(usesMembers) - int(cached.usesMembers);
            cached.usesMembers = usesMembers;
            cached.membersRevision = in.membersRevision;
            cached.row = std::move(row);
            if (cached.key.isEmpty())
                cached.key = u"s"_s + QString::number(seq);
        }
        // Marked before the skips below, so a row that is hidden keeps its cache entry.
        cached.visited = true;
        const RoomChatRowPtr& row = cached.row;
        if (row->isOpaqueManagementFrame())
            continue;
        if (!terminalEventId.isEmpty() && row->managementEvent && row->managementEvent->eventId == terminalEventId)
            m_terminalEventShown = true;
        // A locally deleted end event still counts as shown: no stand-in row replaces it.
        if (row->msgId && in.locallyDeletedIds.contains(*row->msgId))
            continue;
        rows.push_back(row);
        keys.push_back(cached.key);
    }
}

void RoomTimelineProjection::rebuild(const RoomProjectionInputs& in)
{
    const QString terminalEventId
        = in.terminal && in.terminal->terminalEventId ? *in.terminal->terminalEventId : QString();
    auto rows = std::make_shared<RoomChatRows>();
    RoomRowKeys keys;
    m_statusesChanged = false;

    if (onlyNewMessages(in)) {
        // The rows of the stored messages stay, sharing their chunks; only the messages after
        // them are read.
        *rows = *m_rows;
        rows->truncate(std::size_t(m_storedRows));
        keys = m_keys;
        keys.truncate(std::size_t(m_storedRows));
        // Starts after the last seq read. `m_terminalEventShown` and the collected statuses carry
        // over, since the messages they came from are unchanged.
        readMessages(in, in.messages.upper_bound(m_seen->lastSeq), *rows, keys, terminalEventId);
        m_keptPrefix = m_storedRows;
    } else {
        // `m_memberRows` is not reset with the rest, because the cache survives a full read and
        // the count follows its entries.
        m_statusSeqs.clear();
        m_filed.clear();
        m_statusesChanged = true;
        m_terminalEventShown = false;
        for (auto& entry : *m_cache)
            entry.visited = false;
        readMessages(in, in.messages.begin(), *rows, keys, terminalEventId);
        // Drop the rows of messages that are gone.
        if (m_cache->size() > qsizetype(in.messages.size())) {
            for (auto it = m_cache->begin(); it != m_cache->end();) {
                if (it->visited) {
                    ++it;
                    continue;
                }
                // An erased entry has to leave the count too, or a later roster change would force
                // full reads for a row that is gone.
                m_memberRows -= int(it->usesMembers);
                it = m_cache->erase(it);
            }
        }
        // Tells that no leading rows are promised to be the same as before.
        m_keptPrefix = 0;
    }
    finish(in, std::move(rows), std::move(keys), terminalEventId);
}

void RoomTimelineProjection::finish(const RoomProjectionInputs& in, std::shared_ptr<RoomChatRows> rows,
    RoomRowKeys keys, const QString& terminalEventId)
{
    m_storedRows = qsizetype(rows->size());
    if (m_statusesChanged) {
        m_presentations.clear();
        for (const qint64 seq : m_statusSeqs) {
            QList<ImAgentPresentationStatus> kept;
            // Dismissed statuses are dropped here and not while reading, so a dismissed attempt 2
            // still displaces attempt 1 instead of letting it reappear. A trigger with nothing
            // left gets no entry.
            for (const Filed& f : m_filed.value(seq)) {
                if (!f.status.dismissed)
                    kept.append(f.status);
            }
            if (!kept.isEmpty())
                m_presentations.insert(seq, kept);
        }
    }

    for (const auto& echo : in.echoes) {
        rows->push_back(std::make_shared<const RoomChatRow>(echoRow(echo, in)));
        // The prefixes "s", "p" and "t" keep keys of stored, pending and end rows from colliding,
        // even when a client id is itself a number.
        keys.push_back(u"p"_s + echo.clientMsgId);
    }
    if (!terminalEventId.isEmpty() && !m_terminalEventShown) {
        rows->push_back(std::make_shared<const RoomChatRow>(terminalFallbackRow(*in.terminal, in.myPrincipal)));
        keys.push_back(u"t"_s);
    }
    // Echo rows are made anew each time: the kept head ends before them.
    m_keptPrefix = std::min(m_keptPrefix, m_storedRows);

    // A new list replaces the old one instead of altering it, so whoever still holds the previous
    // pointer sees a consistent state.
    m_rows = std::move(rows);
    m_keys = std::move(keys);
    // Stored last, as the basis of the next `onlyNewMessages`. With no messages the last seq is 0,
    // so a following append run reads from the first positive seq.
    m_seen = Seen { in.recalls, in.recalledByMe, in.ownSeqs, in.reEditDraftIds, in.locallyDeletedIds,
        in.membersRevision, in.myPrincipal, in.terminal, in.messages.empty() ? 0 : in.messages.rbegin()->first };
}

} // namespace pelican
