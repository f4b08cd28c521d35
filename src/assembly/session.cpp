/*
 * Offers the screens of an IM session one object for their data and actions, and passes the work
 * on to the parts it was given. Plain accessors read those parts directly, while actions test for
 * disposal first and then do nothing, return an empty result or, for the agent chat, throw.
 * Fire-and-forget actions are spawned; the others hand their task to the caller. Disposal ends the
 * life token, empties the voice file queue and deletes the child objects, in that order.
 */
#include "assembly/session.h"

#include "assembly/home_assistant.h"
#include "assembly/home_features.h"
#include "assembly/home_im_runtime.h"
#include "assembly/home_workbench.h"
#include "auth/signin/vantor_identity_api.h"
#include "core/errors.h"
#include "core/spawn.h"
#include "media/file_cache/im_file_access.h"
#include "media/files/clipboard_access.h"
#include "net/im/im_message_client.h"
#include "state/im/desktop_im_workspace_controller.h"
#include "state/im/im_store.h"
#include "state/report/report_workspace_gateway.h"
#include "state/room/room_voice_messages.h"

#include <QPointer>

using namespace Qt::StringLiterals;

namespace pelican {

// An empty answer in task form, which lets searchPeople return early without being a coroutine
// itself.
Task<QList<ImPersonOption>> Session::noPeople() { co_return QList<ImPersonOption> {}; }

// The clients are built from m_parts after the argument was moved into it, so m_parts has to be
// declared before m_clients. The IM part must not be null.
Session::Session(SessionInputs parts, QObject* parent)
    : QObject(parent)
    , m_parts(std::move(parts))
    , m_clients(ImSessionClients::over(m_parts.im->client))
    , m_clipboard(std::make_shared<QtImClipboard>())
    , m_voiceFileQueue(std::make_shared<std::function<void(LocalFile)>>())
{
    setObjectName(u"session"_s);
    RoomVoiceMessages::Inputs voice;
    // The life token is tested before the workspace is looked up, since that reads members of this
    // object. No workspace or no open room gives null.
    voice.shownRoomController = [this, life = m_life.token()]() -> QObject* {
        DesktopImWorkspaceController* shown = life ? workspace() : nullptr;
        return shown ? dynamic_cast<QObject*>(shown->roomController()) : nullptr;
    };
    // Captures the shared holder and not this object, so a queue set later is found through it.
    // While none is set, the file is dropped.
    voice.sendFile = [queue = m_voiceFileQueue](LocalFile file) {
        if (*queue)
            (*queue)(std::move(file));
    };
    // Completes the inputs, so it has to run before they are moved into the voice object.
    RoomVoiceMessages::useVoiceApi(voice, m_clients.messages.get());
    // Each room page records over its own recorder and hands it in while it is shown.
    m_voice = std::make_unique<RoomVoiceMessages>(nullptr, std::move(voice));
}

void Session::openWorkbenchLink(QWidget* context, const QString& link)
{
    // The client is null without a token cache and is passed on as it is.
    if (!isDisposed() && m_parts.openWorkbenchLink)
        m_parts.openWorkbenchLink(context, link, workbench().ensureSduiClient());
}

// Replaces the function inside the holder, not the holder, because the voice callback keeps its
// own pointer to it.
void Session::setVoiceFileQueue(std::function<void(LocalFile)> queue) { *m_voiceFileQueue = std::move(queue); }

Session::~Session()
{
    dispose();
}

void Session::dispose()
{
    // Makes a second call harmless; the destructor calls this again after an explicit dispose.
    if (!m_life.isAlive())
        return;
    m_life.kill();
    *m_voiceFileQueue = nullptr;
    // The screens' parts go first, and the pages made over them with them.
    const QObjectList parts = children();
    // Iterates over a copy, because a deleted child removes itself from children(). Deleting here,
    // and not in the QObject destructor, lets the parts go while this object's members still
    // exist.
    for (QObject* part : parts)
        delete part;
}

quint64 Session::epoch() const { return m_parts.im->epoch; }

ImStore* Session::store() const { return m_parts.im->store.get(); }

StickerLibrary* Session::stickers() const { return m_parts.im->stickers.get(); }

ImFileCacheAccess* Session::fileCache() const { return m_parts.im->fileAccess.get(); }

DesktopImWorkspaceController* Session::workspace() const
{
    return m_parts.im->workspace ? m_parts.im->workspace->controller() : nullptr;
}

std::optional<Me> Session::me() const { return m_parts.home->me(); }

HomeRoomOpener& Session::rooms() const { return m_parts.features->rooms(); }

PeopleSources& Session::people() const { return m_parts.features->people(); }

ConversationStarter& Session::conversations() const { return m_parts.features->conversations(); }

GroupFromDirectCoordinator& Session::groups() const { return m_parts.features->groups(); }

HomeWorkbench& Session::workbench() const { return m_parts.features->workbench(); }

std::shared_ptr<ReportWorkspaceGateway> Session::reportGateway() const
{
    return m_parts.assistant ? m_parts.assistant->reportGateway() : nullptr;
}

std::shared_ptr<VantorIdentityApi> Session::identityApi() const
{
    // Builds a new API object on each call from the session current at that moment, or gives null
    // when there is none.
    const std::optional<StoredAppSession> app = m_parts.home->appSession();
    if (!app)
        return nullptr;
    return std::make_shared<VantorIdentityApi>(app->appSession, app->identityApiUrl);
}

bool Session::canStartConversations() const
{
    return !isDisposed() && conversations().canStartHumanConversation();
}

void Session::composeDirectChat()
{
    if (canStartConversations())
        spawn(conversations().composeDirectChat());
}

void Session::composeGroupChat()
{
    if (canStartConversations())
        spawn(conversations().composeGroupChat());
}

Task<> Session::openDirectChat(QString principal)
{
    // Not a coroutine, so the disposed case needs a task that completes without doing anything.
    if (isDisposed())
        return []() -> Task<> { co_return; }();
    return conversations().startDirectChatWithPrincipal(std::move(principal), true);
}

bool Session::canSearchPeople() const { return !isDisposed() && m_parts.home->appSession().has_value(); }

Task<QList<ImPersonOption>> Session::searchPeople(QString query)
{
    // Comes out empty under the same conditions that make canSearchPeople false.
    std::shared_ptr<VantorIdentityApi> api = isDisposed() ? nullptr : identityApi();
    if (!api)
        return noPeople();
    return people().searchImPeople(std::move(api), std::move(query));
}

void Session::setConversationPinned(const ConversationRow& row, bool pinned)
{
    if (!isDisposed())
        spawn(rooms().applyRoomSetting(QPointer<ImStore>(store()), row->id, std::nullopt, pinned));
}

void Session::setConversationMuted(const ConversationRow& row, bool muted)
{
    // The mirror of pinning: mute is given and pin is left out.
    if (!isDisposed())
        spawn(rooms().applyRoomSetting(QPointer<ImStore>(store()), row->id, muted, std::nullopt));
}

void Session::hideConversation(const ConversationRow& row)
{
    if (!isDisposed())
        spawn(rooms().applyRoomHidden(QPointer<ImStore>(store()), row->id));
}

DirectGroupOutcomePtr Session::directGroupOutcomeOf(const QString& roomId) const
{
    return isDisposed() ? nullptr : groups().registry().outcomeForRoom(roomId);
}

QList<RoomForwardTarget> Session::forwardTargets() const
{
    return isDisposed() ? QList<RoomForwardTarget> {} : rooms().forwardTargetsFromStore(store());
}

Task<PreparedAgentDirectChat> Session::prepareAgentDirectChat(QString agentId)
{
    // There is no empty value to stand for a prepared chat, so a disposed session reports an error
    // through the task.
    if (isDisposed())
        throw StateError(u"agent direct is unavailable"_s);
    auto preparing = conversations().prepareAgentDirectChat(std::move(agentId));
    co_return co_await std::move(preparing);
}

MobileRoomPageSharedInputs Session::roomPageHost() const
{
    // The assembly gets an empty room summary, as the caller names no room.
    const MobileRoomPageAssembly assembly(m_clients, store(), ImRoomSummary {});
    return features().mobileRoomPageHost(assembly);
}

} // namespace pelican
