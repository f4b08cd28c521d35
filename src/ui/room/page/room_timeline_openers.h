#pragma once

#include "core/life_guard.h"
#include "core/task.h"
#include "media/upload/im_media_upload_client.h"
#include "model/markdown/markdown_link.h"
#include "protocol/im/im_bundle_detail.h"
#include "protocol/im/im_link_presentation.h"
#include "state/room/room_agent_provisioning.h"
#include "state/room/room_chat_row.h"
#include "ui/image/network_image_preview.h"
#include "ui/room/bundle/room_bundle_detail.h"
#include "ui/room/info/room_agent_dialogs.h"
#include "ui/room/info/room_member_profile_card.h"
#include "ui/room/media/room_media_views.h"
#include "ui/room/message/inline_room_text.h"

#include <QObject>
#include <QPointer>

#include <functional>
#include <memory>
#include <optional>

namespace pelican {

class ImFileActions;
class ImLinkCopyNoticeOverlay;
class RoomChatController;
class RoomPage;
class RoomVoiceMessages;
class TransientNotice;
class ViewingFence;
struct RoomMessageRowInputs;
struct RoomRosterMember;

/// What the page's timeline openers use beyond the page itself. The host fills what it has;
/// the view functions default to the real views (tests put recording fakes there).
struct RoomTimelineOpenerInputs {
    /// The host's link opener (the desktop shell's message links); none: `openImLink`.
    std::function<Task<bool>(QWidget* context, ImLinkPresentation link)> openLink {};
    /// The bundle detail of a message (the IM client); none: bundles do not open.
    std::function<Task<ImBundleDetail>(qint64 messageId)> loadBundleDetail {};
    /// Saves files for the gallery and the video player; none: they offer no save.
    const ImFileActions* fileActions = nullptr;
    /// With `prepareAgentDirectChat` an agent's profile card offers a chat; either absent: none.
    AgentPageLoader loadAgents {};
    PrepareAgentDirectChat prepareAgentDirectChat {};
    /// Opens a direct chat with a person; none: the profile card offers no message action.
    std::function<void(const QString& principal)> startDirectChat {};
    /// Whether the page is in multi-select mode; none: never, taps always open.
    std::function<bool()> multiSelect {};
    /// The page's voice work: unread marks and transcripts; none: voice bubbles show neither.
    RoomVoiceMessages* voice = nullptr;
    /// The spreadsheet preview of a file row; none: no preview action.
    std::function<void(const RoomChatRow& row)> openSpreadsheet {};
    /// Forwards one row (the video player's action); none: no forward.
    std::function<void(const RoomChatRow& row)> forwardRow {};
    RoomMediaViewInputs media;
    /// Where a new agent avatar is picked from.
    RoomAgentAvatarSources avatarSources { openRoomAgentAvatarFile, std::nullopt };
    /// The process-wide availability unless set.
    std::function<ImMediaRuntimeAvailability()> mediaRuntime {};

    // The views and the clipboard; each one left empty is the real one.
    /// Copies a text; none: the system clipboard.
    std::function<bool(const QString& text)> copyText {};
    /// None: the member profile card.
    std::function<Task<std::optional<RoomMemberProfileResult>>(QWidget*, RoomMemberProfileInputs)>
        showProfile {};
    /// None: the chat-record bundle dialog.
    std::function<Task<>(QWidget*, bool, RoomBundleFileCardBuilder, RoomBundleLoader)>
        showBundle {};
    /// None: the image preview gallery.
    std::function<Task<>(QWidget*, ChangeSubscription, QString, ImagePreviewGallery::Items)>
        showGallery {};
    /// None: the agent avatar dialog over `avatarSources`.
    std::function<Task<>(QWidget*, RoomChatController*, bool, RoomRosterMember)>
        changeAgentAvatar {};
    /// None: the agent avatar restore confirmation.
    std::function<Task<>(QWidget*, RoomChatController*, bool, RoomRosterMember)>
        restoreAgentAvatar {};
    /// Waits for the next frame (the failure notice's copy action); none: the page's next frame.
    std::function<Task<>(QWidget*)> nextFrame {};
};

/// The preview image id of a row's image: pending id, else message id, else seq, ":" index.
QString roomPreviewImageId(const RoomChatRow& row, int index);
/// The images of a row the gallery shows.
std::vector<ImFileMeta> roomPreviewImages(const RoomChatRow& row);

/// Where a tap inside the timeline goes: links (checked against the room's current row), the
/// room's image gallery, chat-record bundles and sender profiles, and the link-copy toast. The
/// rows only report taps; every action takes the row again when it runs and ends silently when
/// that row is gone, recalled or restricted. Owned by the page.
class RoomTimelineOpeners : public QObject {
    Q_OBJECT
public:
    static constexpr int kLinkCopyNoticeMs = 1800;
    using LinkResolver = std::function<std::optional<ImLinkPresentation>()>;

    RoomTimelineOpeners(RoomPage* page, RoomTimelineOpenerInputs services);
    ~RoomTimelineOpeners() override;

    const RoomTimelineOpenerInputs& services() const { return m_services; }
    void setServices(RoomTimelineOpenerInputs services);
    TransientNotice* linkCopyNotice() const { return m_linkNotice; }
    ImLinkCopyNoticeOverlay* linkCopyNoticeOverlay() const { return m_overlay; }

    /// Fills the row's link, image, bundle, profile, voice and media entries.
    void fillRowInputs(RoomMessageRowInputs& inputs) const;

    // The entries (public for the page's menus and tests).
    Task<> openLink(RoomChatRow row);
    Task<> copyLink(RoomChatRow row);
    Task<> openInlineLink(RoomChatRow row, QString displayedText, RoomInlineLinkActivation activation);
    Task<> openMarkdownLink(RoomChatRow row, QString displayedText, MarkdownLinkActivation activation);
    Task<> openResolvedLink(LinkResolver resolve);
    void showLinkCopySuccess();
    Task<> openRoomImage(RoomChatRow row, int index, int decodeWidth);
    /// The gallery's items now (what its builder gives).
    QList<ImagePreviewItem> galleryItems() const;
    Task<> openBundleDetail(RoomChatRow row);
    Task<> openSenderProfile(RoomChatRow row);

    /// The resolvers (pure over the current row).
    std::optional<ImLinkPresentation> resolveCardLink(const RoomChatRow& row) const;
    std::optional<ImLinkPresentation> resolveInlineLink(
        const RoomChatRow& row, const QString& displayedText, const RoomInlineLinkActivation& activation) const;
    std::optional<ImLinkPresentation> resolveMarkdownLink(
        const RoomChatRow& row, const QString& displayedText, const MarkdownLinkActivation& activation) const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void onPageParams();
    void watchFence();
    bool selecting() const;
    bool pageShown() const;
    void showLinkOpenFailure(LinkResolver resolve);
    Task<> copyFailedLink(LinkResolver resolve);
    void showCopyFailure();
    bool copyText(const QString& text) const;
    Task<> saveGalleryImage(RoomChatRow row, int index, ImFileMeta meta, QString roomId);

    QPointer<RoomPage> m_page;
    /// The page as the event filter sees it: compared by address only, since its events still
    /// arrive while it is being destroyed (no longer a `RoomPage` then).
    const QObject* m_watchedPage = nullptr;
    const RoomTimelineOpenerInputs* m_servicesSource = nullptr;
    RoomTimelineOpenerInputs m_services;
    QPointer<QObject> m_shownController;
    QPointer<ViewingFence> m_fence;
    QMetaObject::Connection m_fenceConnection;
    TransientNotice* m_linkNotice = nullptr;
    ImLinkCopyNoticeOverlay* m_overlay = nullptr;
    RoomMediaViewPool* m_pool = nullptr;
    std::shared_ptr<const RoomMessageMediaViews> m_mediaViews;
    // The gallery that is open: its room, tapped image, tapped width and pixel ratio.
    struct Gallery {
        QString roomId;
        QString tappedId;
        int tappedWidth = 0;
        qreal pixelRatio = 1;
    };
    std::optional<Gallery> m_gallery;
    LifeGuard m_life;
};

} // namespace pelican
