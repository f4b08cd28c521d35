/*
 * Brings a shared agent into a room and has it carry a slash command that creates or binds the
 * chosen agent, or adds a removed agent back. selectRoomAgentTransport settles which agent carries
 * the command and passes it to provisionSelectedRoomAgent, which adds it if needed, sends, and
 * reads the outcome off the chat rows. restoreBoundRoomAgent sends no command and throws
 * RoomAgentChoiceException when the binding, the roster or the rights rule the restore out. The
 * remaining functions work out what the room info offers and how choices are filtered, ordered and
 * described.
 */
#include "state/room/room_agent_provisioning.h"

#include "protocol/im/im_api_exception.h"
#include "state/room/room_chat_controller.h"

#include <QSet>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace pelican {

namespace {

constexpr int kProvisionLookupPageSize = 50;

bool provisionMemberHasAgent(const ImMember& m) { return m.agentId().has_value(); }

bool provisionMemberStatusIsOne(const ImMember& m)
{
    // The status is raw JSON: the integer 1 counts, the string "1" or 1.0 does not.
    return m.status && m.status->is_number_integer() && m.status->get<qint64>() == 1;
}

// True while roster and governance are loaded, the user may add members, and the agent last
// removed is still this one. The restore asks twice, since the answer can change during the lookup
// between.
bool provisionStillMayRestore(const RoomChatController* c, const QString& agentId)
{
    if (!c->membersLoaded() || !c->governanceLoaded() || !c->governance()
        || !c->governance()->capabilities.canAddMembers)
        return false;
    const auto removed = lastRemovedRoomAgent(c->members());
    return removed && removed->agentId() == agentId;
}

/// The room is still there to act on: its controller neither destroyed nor disposed.
bool provisionRoomLives(const QPointer<RoomChatController>& controller)
{
    return controller && !controller->isDisposed();
}

} // namespace

bool isListedSharedAgent(const ImAgent& agent)
{
    const QString id = agent.agentId.trimmed();
    return agent.shared && !id.isEmpty() && id != u"hub-mini-e2e-v1"_s;
}

Task<std::optional<ImAgent>> findDiscoverableSharedAgentById(AgentPageLoader loadPage, QString agentId)
{
    if (agentId.trimmed().isEmpty())
        co_return std::nullopt;
    std::optional<QString> cursor;
    QSet<QString> seen;
    for (;;) {
        const ImAgentPage page = co_await loadPage(agentId, cursor, kProvisionLookupPageSize);
        for (const ImAgent& a : page.agents) {
            // The id also goes to the loader as the query, but only an exact match is accepted.
            if (a.agentId == agentId && isListedSharedAgent(a))
                co_return a;
        }
        const QString next = page.nextCursor.value_or(QString()).trimmed();
        // A cursor met before ends the search, so a repeating server cannot keep it going. With
        // cursors A, B, A, three pages are loaded and the second A stops the loop.
        if (next.isEmpty() || seen.contains(next))
            co_return std::nullopt;
        seen.insert(next);
        cursor = next;
    }
}

Task<std::optional<ImAgent>> firstDiscoverableSharedAgent(AgentPageLoader loadPage)
{
    // Only this first page is searched; a listed agent beyond it is not found.
    const ImAgentPage page = co_await loadPage(QString(), std::nullopt, kProvisionLookupPageSize);
    for (const ImAgent& a : page.agents) {
        if (isListedSharedAgent(a))
            co_return a;
    }
    co_return std::nullopt;
}

// Rethrows the stored exception to sort it by type. A null pointer, a foreign exception type and
// an unlisted kind end in the general text at the bottom.
QString sharedAgentAddErrorText(const std::exception_ptr& error)
{
    try {
        if (error)
            std::rethrow_exception(error);
    } catch (const ImApiException& e) {
        switch (e.kind()) {
        case ImErrorKind::CapabilityDenied:
            return u"当前账号无权添加 Agent"_s;
        case ImErrorKind::Conflict:
            return u"该 Agent 已在群聊中"_s;
        case ImErrorKind::NotFound:
            return u"该 Agent 已不可用"_s;
        case ImErrorKind::SessionInvalid:
            return u"登录已失效，请重新登录"_s;
        case ImErrorKind::Network:
            return u"网络不可用，请检查网络"_s;
        case ImErrorKind::AuthUnavailable:
        case ImErrorKind::DependencyUnavailable:
        case ImErrorKind::RateLimited:
        case ImErrorKind::Server:
            return u"服务暂时不可用，请稍后重试"_s;
        default:
            break;
        }
    } catch (...) {
    }
    return u"操作失败，请重试"_s;
}

QString roomAgentProvisionOutcomeText(RoomAgentProvisionOutcome outcome)
{
    switch (outcome) {
    case RoomAgentProvisionOutcome::AddReturnedNull:
        return u"Agent 未能加入群聊，请重试"_s;
    case RoomAgentProvisionOutcome::SendDropped:
        return u"命令未发出，请从群设置补发"_s;
    case RoomAgentProvisionOutcome::MentionStripped:
        return u"成员列表未就绪，命令未带上 Agent，请稍后从群设置补发"_s;
    default:
        return QString();
    }
}

QString roomAgentSlashCommand(const RoomAgentChoice& choice)
{
    // A template goes by name and an existing agent by id: "demo" gives "/create --tpl:demo", id
    // "a7" gives "/bind a7".
    return choice.isTemplate() ? u"/create --tpl:"_s + choice.agentName : u"/bind "_s + choice.agentId;
}

bool roomAgentCommandTextLooksSafe(const QString& text)
{
    // U+FF20 is the full-width @. The mention travels beside the text as an ImMention, so a name
    // or id containing either sign is refused. The caller checks this after the add, so the agent
    // may already be in the room when the command is held back.
    return text.startsWith(u'/') && !text.contains(u'@') && !text.contains(QChar(0xFF20));
}

ImMention roomAgentTransportMention(const ImAgent& agent)
{
    ImMention m;
    m.kind = u"agent"_s;
    m.id = agent.agentId;
    m.display = agent.displayName;
    return m;
}

RoomAgentProvisionOutcome inspectRoomAgentSend(
    const RoomChatController& controller, const QString& command, const ImMention& mention)
{
    const auto rows = controller.rows();
    if (!rows)
        return RoomAgentProvisionOutcome::SendDropped;
    // Searching from the newest row keeps an older identical command from being taken for this
    // one. Any state but Failed counts as sent, including a row still on its way.
    for (auto it = rows->rbegin(); it != rows->rend(); ++it) {
        const RoomChatRow& row = **it;
        if (!row.mine || row.text != command)
            continue;
        if (row.state == RoomRowState::Failed)
            return RoomAgentProvisionOutcome::SendDropped;
        for (const ImMention& m : row.mentions) {
            if (m.isAgent() && m.id == mention.id)
                return RoomAgentProvisionOutcome::AddedAndSent;
        }
        return RoomAgentProvisionOutcome::MentionStripped;
    }
    return RoomAgentProvisionOutcome::SendDropped;
}

Task<RoomAgentProvisionOutcome> provisionSelectedRoomAgent(RoomAgentChoice choice,
    QPointer<RoomChatController> controller, bool skipAdd, ImAgent transport)
{
    if (!provisionRoomLives(controller))
        co_return RoomAgentProvisionOutcome::AddReturnedNull;
    if (!skipAdd) {
        const auto added = co_await controller->addAgent(transport);
        if (!added || !provisionRoomLives(controller))
            co_return RoomAgentProvisionOutcome::AddReturnedNull;
    }
    const ImMention mention = roomAgentTransportMention(transport);
    const QString command = roomAgentSlashCommand(choice);
    if (!roomAgentCommandTextLooksSafe(command))
        co_return RoomAgentProvisionOutcome::SendDropped;
    const auto mentionable = controller->mentionableAgents();
    const bool present = std::any_of(mentionable.begin(), mentionable.end(),
        [&](const ImMember& m) { return m.agentId() == transport.agentId; });
    // Nothing is sent while the roster does not offer the agent for mention. MentionStripped
    // therefore covers a command held back here as well as one whose row lost the mention.
    if (!present)
        co_return RoomAgentProvisionOutcome::MentionStripped;
    controller->send(command, { mention });
    // No wait separates this from send, so it relies on the row already being in rows(); a missing
    // row reads as SendDropped.
    co_return inspectRoomAgentSend(*controller, command, mention);
}

Task<RoomAgentProvisionOutcome> selectRoomAgentTransport(RoomAgentChoice choice,
    QPointer<RoomChatController> controller, AgentPageLoader loadPage, bool skipAdd,
    std::optional<ImAgent> transport)
{
    if (!provisionRoomLives(controller))
        co_return RoomAgentProvisionOutcome::AddReturnedNull;
    std::optional<ImAgent> agent;
    // With the add skipped, the first mentionable agent carries the command and is rebuilt from
    // its member record without a directory lookup. The transport and loadPage arguments are then
    // ignored.
    if (skipAdd) {
        const auto mentionable = controller->mentionableAgents();
        if (mentionable.empty() || !mentionable.front().agentId())
            co_return RoomAgentProvisionOutcome::MentionStripped;
        const ImMember& m = mentionable.front();
        ImAgent built;
        built.agentId = *m.agentId();
        built.displayName = m.displayNameSnapshot.isEmpty() ? built.agentId : m.displayNameSnapshot;
        built.runtimeKind = u"connector"_s;
        built.shared = true;
        built.visibilityVersion = 1;
        agent = std::move(built);
    } else if (transport) {
        agent = std::move(transport);
    } else {
        agent = co_await firstDiscoverableSharedAgent(loadPage);
    }
    if (!agent || !provisionRoomLives(controller))
        co_return RoomAgentProvisionOutcome::AddReturnedNull;
    co_return co_await provisionSelectedRoomAgent(std::move(choice), controller, skipAdd, std::move(*agent));
}

// Finds the one agent whose removal could be undone. Any active agent means none, and so does a
// tie for the highest leaveSeq: 12 and 9 give the member with 12, while 12 and 12 give none.
std::optional<ImMember> lastRemovedRoomAgent(const std::vector<ImMember>& members)
{
    std::vector<const ImMember*> candidates;
    for (const ImMember& m : members) {
        if (!provisionMemberHasAgent(m))
            continue;
        if (m.isActive())
            return std::nullopt;
        if (provisionMemberStatusIsOne(m) && m.leaveSeq.value_or(0) > 0)
            candidates.push_back(&m);
    }
    if (candidates.empty())
        return std::nullopt;
    std::stable_sort(candidates.begin(), candidates.end(),
        [](const ImMember* a, const ImMember* b) { return a->leaveSeq.value_or(0) > b->leaveSeq.value_or(0); });
    if (candidates.size() > 1 && candidates[0]->leaveSeq == candidates[1]->leaveSeq)
        return std::nullopt;
    return *candidates.front();
}

Task<RoomAgentProvisionOutcome> restoreBoundRoomAgent(QPointer<RoomChatController> controller,
    QString agentId, AgentPageLoader loadPage,
    std::shared_ptr<const RoomAgentChoiceGateway> gateway)
{
    // The room's controller goes with the IM session (sign-out, a torn-down session) while any
    // of the waits below runs: each is followed by a look at it.
    if (!provisionRoomLives(controller) || !gateway)
        co_return RoomAgentProvisionOutcome::AddReturnedNull;
    const QString roomId = controller->roomId();
    // The removed-agent check below reads the controller's roster, so that is refreshed first.
    co_await controller->refreshMembers();
    if (!provisionRoomLives(controller))
        co_return RoomAgentProvisionOutcome::AddReturnedNull;
    const RoomAgentChoices choices = co_await gateway->fetch(roomId);
    if (!provisionRoomLives(controller))
        co_return RoomAgentProvisionOutcome::AddReturnedNull;
    if (!choices.occupied)
        throw RoomAgentChoiceException(u"群绑定已变化，请刷新后重试"_s);
    // restoreAvailable has three states: unset means the service does not report it, false that
    // the binding cannot be restored, and true lets the restore go on.
    if (!choices.restoreAvailable)
        throw RoomAgentChoiceException(u"当前服务尚不支持重新添加原 Agent，请更新服务后重试"_s);
    if (!*choices.restoreAvailable)
        throw RoomAgentChoiceException(u"原 Agent 绑定已停用或不可用，请联系管理员"_s);
    if (!provisionStillMayRestore(controller, agentId))
        throw RoomAgentChoiceException(u"群成员或管理权限已变化，请刷新后重试"_s);
    const auto agent = co_await findDiscoverableSharedAgentById(loadPage, agentId);
    if (!provisionRoomLives(controller))
        co_return RoomAgentProvisionOutcome::AddReturnedNull;
    if (!agent)
        throw RoomAgentChoiceException(u"原 Agent 已不可用，请联系管理员"_s);
    // Checked again because the roster or the rights may have changed during the lookup; a roster
    // still loading is not relied on.
    if (controller->rosterLoading() || !provisionStillMayRestore(controller, agentId))
        throw RoomAgentChoiceException(u"群成员或管理权限已变化，请刷新后重试"_s);
    const auto added = co_await controller->addAgent(*agent);
    if (!added || !provisionRoomLives(controller))
        co_return RoomAgentProvisionOutcome::AddReturnedNull;
    co_return RoomAgentProvisionOutcome::Restored;
}

RoomAgentChoiceViewState roomAgentChoiceViewState(
    bool hasGateway, bool enabled, bool hasAgentMember, const std::optional<RoomAgentChoices>& choices)
{
    const bool base = enabled && !hasAgentMember;
    RoomAgentChoiceViewState s;
    s.canAdd = base;
    // Without a gateway or an answer the plain add stays on offer, with no choices to show.
    if (!hasGateway || !choices)
        return s;
    s.choices = choices;
    if (choices->occupied) {
        if (choices->restoreAvailable == true)
            return s;
        s.canAdd = false;
        if (base) {
            // A set value can only be false here, as true has returned above.
            s.errorText = choices->restoreAvailable ? u"原 Agent 绑定已停用或不可用，请联系管理员"_s
                                                    : u"当前服务尚不支持重新添加原 Agent，请更新服务后重试"_s;
        }
        return s;
    }
    if (choices->templates.isEmpty() && choices->bindable.isEmpty()) {
        s.canAdd = false;
        return s;
    }
    // An agent is a member but the room is not occupied, as after an add whose command was
    // dropped, so the command can be sent now.
    s.canResume = enabled && hasAgentMember;
    return s;
}

QList<RoomAgentChoice> filterRoomAgentChoices(const QList<RoomAgentChoice>& choices, const QString& query)
{
    const QString q = query.trimmed().toLower();
    if (q.isEmpty())
        return choices;
    QList<RoomAgentChoice> out;
    for (const RoomAgentChoice& c : choices) {
        if (c.displayName.toLower().contains(q) || c.agentName.toLower().contains(q) || c.agentId.toLower().contains(q)
            || c.hostNodeId.value_or(QString()).toLower().contains(q))
            out.append(c);
    }
    return out;
}

QList<RoomAgentChoice> orderRoomAgentBindable(QList<RoomAgentChoice> choices)
{
    // Most used first, then name, then id, so equal counts keep a fixed order. B with 3 rooms, A
    // with 1 and C with 3 come out as B, C, A.
    std::stable_sort(choices.begin(), choices.end(), [](const RoomAgentChoice& a, const RoomAgentChoice& b) {
        if (a.boundRoomCount != b.boundRoomCount)
            return a.boundRoomCount > b.boundRoomCount;
        if (a.displayName != b.displayName)
            return a.displayName < b.displayName;
        return a.agentId < b.agentId;
    });
    return choices;
}

QString roomAgentChoiceMetaText(const RoomAgentChoice& choice)
{
    QString text;
    // Templates are tested first, so their room count is never shown.
    if (choice.isTemplate())
        text = u"新建一个专属本群的 Agent"_s;
    else if (choice.boundRoomCount < 1)
        text = u"尚未关联群"_s;
    else
        text = u"已关联 %1 个群"_s.arg(choice.boundRoomCount);
    const QString node = choice.hostNodeId.value_or(QString());
    if (!node.isEmpty())
        text += u" · 节点 "_s + node;
    return text;
}

} // namespace pelican
