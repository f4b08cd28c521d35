#pragma once

#include "assembly/home_room_opening.h"
#include "core/life_guard.h"
#include "core/required.h"
#include "core/task.h"
#include "protocol/im/im_person_option.h"
#include "state/im/conversation_rows.h"
#include "state/im/direct_group_creation.h"
#include "state/im/im_session_access.h"
#include "state/im/room_forward_picker.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

class QWidget;

namespace pelican {

class ChannelHost;
class ComposerHeightStore;
class DesktopImWorkspaceController;
class DesktopLargeTextReaderBridge;
class HomeAssistantWiring;
class ConversationStarter;
class GroupFromDirectCoordinator;
class HomeFeatures;
class PeopleSources;
class HomeRoomOpener;
class HomeWorkbench;
class ImClipboard;
class ImFileActions;
class ImFileCacheAccess;
class ImPickerPlatform;
class ImScreenCapturer;
class ImStore;
class ProviderAssistantBindingCoordinator;
class SduiClient;
class ReportWorkspaceGateway;
class RoomVoiceMessages;
class StickerLibrary;
class VantorIdentityApi;
class VoiceMessageRecorder;
struct ImRuntimeSession;
struct LocalFile;

/// What a session is made with: the home page's long-lived services it reads. None is owned;
/// each outlives the session.
struct SessionInputs {
    /// The home page's identity and notices as the session reads them.
    Required<ImSessionAccess*> home;
    /// The IM runtime's session of the principal; the runtime owns it.
    Required<ImRuntimeSession*> im;
    Required<HomeFeatures*> features;
    /// None: the session hands out no assistant binding.
    ProviderAssistantBindingCoordinator* assistantBinding = nullptr;
    /// None: no report gateway, so no report actions.
    HomeAssistantWiring* assistant = nullptr;
    /// None (no runner): every platform call fails as a missing plugin.
    ChannelHost* channels = nullptr;
    /// None: opening a long text in the reader fails with its notice.
    std::shared_ptr<DesktopLargeTextReaderBridge> largeTextReader {};
    /// The home page's file actions, given while the screen has its save dialog and launcher;
    /// none: no file actions (no screen).
    const ImFileActions* fileActions = nullptr;
    /// The screen's file dialog; none: no attach tool and no stickers from files.
    std::shared_ptr<ImPickerPlatform> pickers {};
    /// The screen's region capture; none: no screenshot tool.
    std::shared_ptr<ImScreenCapturer> screenCapturer {};
    /// Makes the microphone recorder of voice messages; none: no voice messages.
    std::function<std::unique_ptr<VoiceMessageRecorder>()> voiceRecorder {};
    /// The desktop composer's card height, one store for the app; none: the height is not kept.
    std::shared_ptr<ComposerHeightStore> composerHeight {};
    /// The screen's opener of workbench deep links; none: such links do nothing.
    std::function<void(QWidget* context, QString link, std::shared_ptr<SduiClient> client)> openWorkbenchLink {};
};

/// One signed-in principal's session on the home page: made when the principal's IM runtime
/// session starts, disposed when it is torn down (sign-out, identity change, the home page's
/// dispose). It reads the IM runtime session, the room opener, the people sources, the
/// conversations and groups, the workbench, the assistant binding with its report gateway and
/// the channel host, and owns what the screens share for this IM session: the file actions, the
/// clipboard and the voice work of the shown room. Screens ask it instead of carrying callbacks;
/// what a screen family adds to it lives as a child of the session and goes first at `dispose`.
/// Every callback it hands out is inert once it is disposed. UI thread.
class Session final : public QObject {
    Q_OBJECT
public:
    explicit Session(SessionInputs parts, QObject* parent = nullptr);
    ~Session() override;
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    /// Deletes the screens' parts at once (their pages go with them) and makes every callback
    /// inert; the session's own services stay until the object is deleted. Idempotent.
    void dispose();
    bool isDisposed() const { return !m_life.isAlive(); }
    /// Current until `dispose`.
    LifeToken token() const { return m_life.token(); }

    // The principal's IM session.
    ImRuntimeSession& im() const { return *m_parts.im; }
    quint64 epoch() const;
    const ImSessionClients& clients() const { return m_clients; }
    ImStore* store() const;
    StickerLibrary* stickers() const;
    ImFileCacheAccess* fileCache() const;
    /// The desktop messages workspace, once the runtime made it.
    DesktopImWorkspaceController* workspace() const;
    std::optional<Me> me() const;

    // The home page's services for this principal.
    HomeFeatures& features() const { return *m_parts.features; }
    HomeRoomOpener& rooms() const;
    PeopleSources& people() const;
    ConversationStarter& conversations() const;
    GroupFromDirectCoordinator& groups() const;
    HomeWorkbench& workbench() const;
    ProviderAssistantBindingCoordinator* assistantBinding() const { return m_parts.assistantBinding; }
    /// The bound principal's report gateway; none before the first binding.
    std::shared_ptr<ReportWorkspaceGateway> reportGateway() const;
    ChannelHost* channels() const { return m_parts.channels; }
    /// The identity API of the stored app session; none without one.
    std::shared_ptr<VantorIdentityApi> identityApi() const;

    // File and media services of the room pages.
    /// None without the screen's platform.
    const ImFileActions* fileActions() const { return m_parts.fileActions; }
    std::shared_ptr<ImClipboard> clipboard() const { return m_clipboard; }
    /// The voice work of the room the messages workspace shows.
    RoomVoiceMessages* voice() const { return m_voice.get(); }
    DesktopLargeTextReaderBridge* largeTextReader() const { return m_parts.largeTextReader.get(); }
    std::shared_ptr<ImPickerPlatform> pickers() const { return m_parts.pickers; }
    std::shared_ptr<ImScreenCapturer> screenCapturer() const { return m_parts.screenCapturer; }
    std::shared_ptr<ComposerHeightStore> composerHeight() const { return m_parts.composerHeight; }
    /// The screen's microphone, for the room pages' own voice message recorders; none
    /// without one.
    const std::function<std::unique_ptr<VoiceMessageRecorder>()>& voiceRecorder() const { return m_parts.voiceRecorder; }
    /// Where finished voice recordings are queued: the shown room's composer sets it.
    void setVoiceFileQueue(std::function<void(LocalFile)> queue);
    bool canOpenWorkbenchLinks() const { return bool(m_parts.openWorkbenchLink); }
    /// Opens a workbench deep link from a message of this session; nothing once disposed.
    void openWorkbenchLink(QWidget* context, const QString& link);

    // What the screens do through the session.
    /// A human conversation may be started (a stored app session and the IM principal).
    bool canStartConversations() const;
    void composeDirectChat();
    void composeGroupChat();
    /// Opens (or makes) the direct chat with `principal` in the desktop messages area.
    Task<> openDirectChat(QString principal);
    bool canSearchPeople() const;
    /// The directory's people for `query`; empty without an app session or once disposed.
    Task<QList<ImPersonOption>> searchPeople(QString query);
    /// An empty people answer.
    static Task<QList<ImPersonOption>> noPeople();
    void setConversationPinned(const ConversationRow& row, bool pinned);
    void setConversationMuted(const ConversationRow& row, bool muted);
    void hideConversation(const ConversationRow& row);
    /// The outcome of a group made from the direct chat `roomId`.
    DirectGroupOutcomePtr directGroupOutcomeOf(const QString& roomId) const;
    QList<RoomForwardTarget> forwardTargets() const;
    /// A prepared agent chat for a profile card; `StateError` once disposed.
    Task<PreparedAgentDirectChat> prepareAgentDirectChat(QString agentId);
    /// What the features hand a room page of this session (names, profiles, pickers, groups).
    MobileRoomPageSharedInputs roomPageHost() const;

private:
    SessionInputs m_parts;
    ImSessionClients m_clients;
    std::shared_ptr<ImClipboard> m_clipboard;
    std::shared_ptr<std::function<void(LocalFile)>> m_voiceFileQueue;
    std::unique_ptr<RoomVoiceMessages> m_voice;
    LifeGuard m_life;
};

} // namespace pelican
