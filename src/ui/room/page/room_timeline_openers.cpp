/*
 * Connects the message rows of a room page to what opens when a link, image, bundle or sender is
 * activated. fillRowInputs gives a row callbacks that hold a guarded pointer and a copy of the
 * row, and most of them spawn a coroutine here. The link and image paths look the row up again
 * through the page, so they act on its present state and not on the copy. Dialogs, copying and
 * loading go through m_services, where setServices fills some gaps with defaults. Work that uses
 * members after a wait first tests a token from m_life.
 */
#include "ui/room/page/room_timeline_openers.h"

#include "core/completer.h"
#include "core/spawn.h"
#include "media/file_cache/im_file_access.h"
#include "media/file_cache/im_file_actions.h"
#include "model/markdown/markdown_inline.h"
#include "protocol/im/im_inline_link_scan.h"
#include "protocol/im/staff_direct_group_source.h"
#include "state/im/viewing_fence.h"
#include "state/room/room_chat_controller.h"
#include "state/room/room_mentions.h"
#include "state/room/room_voice_messages.h"
#include "state/shell/snack_bar_controller.h"
#include "state/shell/transient_notice.h"
#include "ui/kit/navigation/post_frame.h"
#include "ui/kit/overlays/snack_bar_host.h"
#include "ui/room/info/room_agent_dialogs.h"
#include "ui/room/links/im_link_copy_toast.h"
#include "ui/room/links/im_link_open.h"
#include "ui/room/media/room_file_card_state.h"
#include "ui/room/media/room_voice_bubble.h"
#include "ui/room/message/room_message_row.h"
#include "ui/room/page/room_page.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QScreen>

#include <cmath>

using namespace Qt::StringLiterals;

namespace pelican {

// Builds the id that ties a tapped image to its gallery item, so openRoomImage and galleryItems
// must both use it. A pending id wins over a message id, which wins over the seq, with 0 as the
// last resort. The second image of a row with msgId 42 and no pending id gets "42:1".
QString roomPreviewImageId(const RoomChatRow& row, int index)
{
    const QString identity = row.pendingId ? *row.pendingId
        : row.msgId                        ? QString::number(*row.msgId)
                                           : QString::number(row.seq.value_or(0));
    return identity + u':' + QString::number(index);
}

// Lists a row's images in the order that image indexes refer to. Restricted and recalled rows give
// none, so their images can be neither opened nor reached by paging through the gallery. A rich
// message can give several, while a media row gives at most one, and only when its MIME type
// confirms an image.
std::vector<ImFileMeta> roomPreviewImages(const RoomChatRow& row)
{
    if (row.restricted || row.recall)
        return {};
    if (row.msgType == u"rich"_s)
        return row.richBody ? row.richBody->images() : std::vector<ImFileMeta> {};
    if (row.mediaKind == ImMediaPresentationKind::Image && row.fileMeta && row.fileMeta->mime.startsWith(u"image/"_s))
        return { *row.fileMeta };
    return {};
}

namespace {

Task<> nextFrameOf(QWidget* widget)
{
    QPointer<QWidget> guard = widget;
    // With no widget there is no frame to wait for, so the task ends at once instead of hanging.
    if (!guard)
        co_return;
    Completer<> done;
    addPostFrameCallback(guard, [done]() mutable { done.complete(); });
    co_await done.future();
}

bool systemCopyText(const QString& text)
{
    auto* clipboard = QGuiApplication::clipboard();
    if (!clipboard)
        return false;
    clipboard->setText(text);
    // setText reports no result, so the text is read back to learn whether the copy took effect.
    return clipboard->text() == text;
}

} // namespace

RoomTimelineOpeners::RoomTimelineOpeners(RoomPage* page, RoomTimelineOpenerInputs services)
    : QObject(page)
    , m_page(page)
    , m_watchedPage(page)
    , m_servicesSource(page->params().timelineServices.get())
{
    // The order matters from here: the overlay is built on the notice, and setServices needs the
    // pool to make the media views.
    m_linkNotice = new TransientNotice(kLinkCopyNoticeMs, this);
    m_pool = new RoomMediaViewPool(this);
    m_overlay = new ImLinkCopyNoticeOverlay(m_linkNotice, page->params().desktop ? 72 : 56, page);
    setServices(std::move(services));
    // Remembered so that onPageParams can tell a change of room from other parameter changes.
    m_shownController = page->controller();
    page->installEventFilter(this);
    // One voice message plays at a time: it stops when the app leaves the foreground, the
    // page leaves the view or shows another room, and when the page goes.
    connect(page, &RoomPage::paramsChanged, this, [this] { onPageParams(); });
    if (qGuiApp)
        connect(qGuiApp, &QGuiApplication::applicationStateChanged, this, [](Qt::ApplicationState s) {
            if (s != Qt::ApplicationActive)
                spawn(RoomVoiceMessageBubble::stopActive());
        });
    watchFence();
}

RoomTimelineOpeners::~RoomTimelineOpeners()
{
    // Ends the tokens first, so a link, save or profile coroutine that resumes later returns
    // before it touches a member.
    m_life.kill();
    m_linkNotice->dispose();
    spawn(RoomVoiceMessageBubble::stopActive());
}

void RoomTimelineOpeners::onPageParams()
{
    RoomPage* page = m_page;
    if (!page)
        return;
    // Services are compared by address, so the defaults and media views are rebuilt only when the
    // page carries a different object. When it carries none, empty inputs are installed and
    // setServices fills them in.
    if (page->params().timelineServices.get() != m_servicesSource) {
        m_servicesSource = page->params().timelineServices.get();
        setServices(m_servicesSource ? *m_servicesSource : RoomTimelineOpenerInputs {});
    }
    if (page->controller() != m_shownController) {
        m_shownController = page->controller();
        // Without this record galleryItems returns an empty list, so a gallery still open from the
        // previous room gets no more images.
        m_gallery.reset();
        spawn(RoomVoiceMessageBubble::stopActive());
    }
    m_overlay->setTop(page->params().desktop ? 72 : 56);
    watchFence();
}

// Follows the fence the page currently carries. It runs at construction and after each parameter
// change, so an unchanged fence returns early and never gets a second connection. For a new fence
// the old connection is cut first, or the former one could still stop playback.
void RoomTimelineOpeners::watchFence()
{
    RoomPage* page = m_page;
    ViewingFence* fence = page ? page->params().viewingFence : nullptr;
    if (fence == m_fence)
        return;
    disconnect(m_fenceConnection);
    m_fence = fence;
    if (fence)
        m_fenceConnection = connect(fence, &ChangeNotifier::changed, this, [this] {
            // The signal only says that something changed, so playback stops only if the page may
            // no longer count as being read.
            if (m_page && !m_page->viewingFenceAllowsRead())
                spawn(RoomVoiceMessageBubble::stopActive());
        });
}

bool RoomTimelineOpeners::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_watchedPage && event->type() == QEvent::Hide)
        spawn(RoomVoiceMessageBubble::stopActive());
    // The base filter lets the event through, so the page still handles its own hiding.
    return QObject::eventFilter(watched, event);
}

// Installs a set of services and fills the gaps with the built-in functions, so those entries can
// be called without a test. The others, such as openLink, loadBundleDetail, startDirectChat and
// multiSelect, may stay empty and must be tested before use.
void RoomTimelineOpeners::setServices(RoomTimelineOpenerInputs services)
{
    m_services = std::move(services);
    auto& s = m_services;
    if (!s.copyText)
        s.copyText = systemCopyText;
    if (!s.showProfile)
        s.showProfile = showRoomMemberProfile;
    if (!s.showBundle)
        s.showBundle = showRoomBundleDetail;
    if (!s.showGallery)
        s.showGallery = [](QWidget* c, ChangeSubscription changes, QString first, ImagePreviewGallery::Items items) {
            return showImagePreviewGallery(c, std::move(changes), std::move(first), std::move(items));
        };
    if (!s.changeAgentAvatar)
        s.changeAgentAvatar = [sources = s.avatarSources](QWidget* c, RoomChatController* room, bool desktop, RoomRosterMember entry) {
            return changeRoomAgentAvatar(c, room, desktop, std::move(entry), sources);
        };
    if (!s.restoreAgentAvatar)
        s.restoreAgentAvatar = restoreRoomAgentAvatar;
    if (!s.nextFrame)
        s.nextFrame = nextFrameOf;
    if (!s.mediaRuntime)
        s.mediaRuntime = imMediaRuntimeAvailability;
    // Built last from the media inputs just installed. Rows filled afterwards get the new views.
    m_mediaViews = makeRoomMessageMediaViews(m_pool, s.media);
}

// Without a multiSelect service the page counts as not selecting.
bool RoomTimelineOpeners::selecting() const { return m_services.multiSelect && m_services.multiSelect(); }

bool RoomTimelineOpeners::pageShown() const { return m_page && m_page->isVisible(); }

bool RoomTimelineOpeners::copyText(const QString& text) const
{
    try {
        // A copy service that throws is treated like one that returns false, so callers have a
        // single failure path.
        return m_services.copyText(text);
    } catch (const std::exception&) {
        return false;
    }
}

// ---- rows ----

void RoomTimelineOpeners::fillRowInputs(RoomMessageRowInputs& in) const
{
    RoomPage* page = m_page;
    if (!page)
        return;
    // The row's callbacks may be called after this object has gone, so each tests this pointer
    // first. The cast is needed because they start non-const work from a const method.
    QPointer<RoomTimelineOpeners> self = const_cast<RoomTimelineOpeners*>(this);
    // A copy, so that the callbacks do not depend on the lifetime of the inputs being filled.
    const RoomChatRow row = in.row;
    in.mediaViews = m_mediaViews;
    in.fileActions = m_services.fileActions;
    in.mediaRuntime = m_services.mediaRuntime();
    in.mentionRanges = roomMentionRanges;
    if (row.link) {
        in.onOpenLink = [self, row] {
            if (self)
                spawn(self->openLink(row));
        };
        in.onCopyLink = [self, row] {
            if (self)
                spawn(self->copyLink(row));
        };
    }
    in.onInlineLink = [self, row](const RoomInlineLinkActivation& a) {
        if (self)
            spawn(self->openInlineLink(row, row.text, a));
    };
    in.onMarkdownLink = [self, row](const MarkdownLinkActivation& a) {
        if (self)
            spawn(self->openMarkdownLink(row, row.text, a));
    };
    // The callback is left unset when there is nothing to preview, so the row can tell the two
    // cases apart.
    if (!roomPreviewImages(row).empty())
        in.onOpenImage = [self, row](int index, int decodeWidth) {
            if (self)
                spawn(self->openRoomImage(row, index, decodeWidth));
        };
    // These conditions hold only for the moment of filling. openBundleDetail tests selection and
    // the loader again, because either can change before the click.
    if (row.msgType == u"forward_bundle"_s && !row.recall && !selecting() && m_services.loadBundleDetail && row.msgId)
        in.onOpenBundle = [self, row] {
            if (self)
                spawn(self->openBundleDetail(row));
        };
    const QString sender = row.senderPrincipal.value_or(QString()).trimmed();
    if (roomCanViewMemberProfile(sender, row.senderRole == RoleKind::Agent))
        in.onOpenSenderProfile = [self, row] {
            if (self)
                spawn(self->openSenderProfile(row));
        };
    if (m_services.openSpreadsheet && row.fileMeta)
        in.onPreviewSpreadsheet = [open = m_services.openSpreadsheet, row] { open(row); };
    if (m_services.forwardRow)
        in.onForward = [forward = m_services.forwardRow, row] { forward(row); };
    if (row.mediaKind == ImMediaPresentationKind::Voice) {
        if (RoomVoiceMessages* voice = m_services.voice) {
            QPointer<RoomVoiceMessages> guard = voice;
            in.voiceUnread = voice->needsLocalListen(row);
            in.onVoiceListened = [guard, row] {
                if (guard)
                    guard->markListened(row);
            };
            in.voiceTranscript = voice->transcriptFor(row);
            in.voiceTranscriptExpanded = voice->isTranscriptShown(row);
            in.voiceTranscriptLoading = voice->isTranscriptLoading(row);
            in.voiceTranscriptFailed = voice->isTranscriptFailed(row);
            in.onRetryVoiceTranscript = [guard, row] {
                if (guard)
                    guard->requestTranscript(row, true);
            };
        } else {
            // Without the voice service the row's own flag decides. A message from someone else
            // with the flag false is unread, while a missing flag counts as listened and shows no
            // mark.
            in.voiceUnread = !row.mine && !row.voiceListened.value_or(true);
        }
    }
}

// ---- links ----

std::optional<ImLinkPresentation> RoomTimelineOpeners::resolveCardLink(const RoomChatRow& row) const
{
    // The lookup gives null when the page no longer has the row, which makes the click do nothing.
    const auto fresh = m_page ? m_page->freshRow(row) : nullptr;
    return fresh ? fresh->link : std::nullopt;
}

// Decides whether a clicked stretch of plain text is still a link that may open. The current row
// must have the displayed text and no card link of its own, the range must be clear of mentions,
// and a new scan must find the same link at the same place. Any mismatch gives no link, so what
// the row reported is never opened unchecked.
std::optional<ImLinkPresentation> RoomTimelineOpeners::resolveInlineLink(
    const RoomChatRow& row, const QString& displayedText, const RoomInlineLinkActivation& activation) const
{
    const auto fresh = m_page ? m_page->freshRow(row) : nullptr;
    if (!fresh || fresh->text != displayedText || fresh->link)
        return std::nullopt;
    if (fresh->msgType == u"file"_s || fresh->msgType == u"forward_bundle"_s)
        return std::nullopt;
    if (fresh->senderRole != RoleKind::Agent) {
        // Agent rows are split with resolveMarkdownLink: agent text with mentions is handled here,
        // and agent text without any is handled there.
        if (fresh->msgType != u"text"_s && fresh->msgType != u"rich"_s)
            return std::nullopt;
    } else if (!fresh->agentText || fresh->mentions.empty()) {
        return std::nullopt;
    }
    for (const auto& m : mentionMatchRanges(fresh->text, fresh->mentions)) {
        // Tests two half-open ranges for overlap. A link at 10 to 30 is refused for a mention at
        // 25 to 32, but allowed for one at 30 to 35, which only touches its end.
        if (activation.start < m.end && m.start < activation.end)
            return std::nullopt;
    }
    bool found = false;
    for (const auto& r : scanImInlineLinks(fresh->text)) {
        // Start, end and text must all agree, so an address that differs from the visible
        // characters is refused.
        if (r.start == activation.start && r.end == activation.end
            && fresh->text.mid(r.start, r.end - r.start) == activation.url) {
            found = true;
            break;
        }
    }
    if (!found)
        return std::nullopt;
    return ImLinkPresentation::tryParse(activation.url);
}

// The counterpart of resolveInlineLink for agent text without mentions. It parses the current text
// again and accepts the click only if the same activation is among the links found there.
std::optional<ImLinkPresentation> RoomTimelineOpeners::resolveMarkdownLink(
    const RoomChatRow& row, const QString& displayedText, const MarkdownLinkActivation& activation) const
{
    const auto fresh = m_page ? m_page->freshRow(row) : nullptr;
    if (!fresh || fresh->senderRole != RoleKind::Agent || !fresh->agentText || fresh->text != displayedText
        || !fresh->mentions.empty() || fresh->link)
        return std::nullopt;
    if (!markdownLinkActivations(fresh->text).contains(activation))
        return std::nullopt;
    return ImLinkPresentation::tryParse(activation.url);
}

Task<> RoomTimelineOpeners::openLink(RoomChatRow row)
{
    // The resolver holds a plain this, so it may run only while the opener lives. openResolvedLink
    // calls it before its first wait, and copyFailedLink calls it after testing the life token.
    auto opening = openResolvedLink([this, row] { return resolveCardLink(row); });
    co_await std::move(opening);
}

Task<> RoomTimelineOpeners::openInlineLink(RoomChatRow row, QString displayedText, RoomInlineLinkActivation activation)
{
    auto opening = openResolvedLink(
        [this, row, displayedText, activation] { return resolveInlineLink(row, displayedText, activation); });
    co_await std::move(opening);
}

Task<> RoomTimelineOpeners::openMarkdownLink(RoomChatRow row, QString displayedText, MarkdownLinkActivation activation)
{
    auto opening = openResolvedLink(
        [this, row, displayedText, activation] { return resolveMarkdownLink(row, displayedText, activation); });
    co_await std::move(opening);
}

// The common path of the three link kinds. It resolves the link at the moment of the click, then
// opens it through the service if one is set and through openImLink otherwise. A false result and
// an exception both lead to the failure notice, while a link that no longer resolves ends
// silently.
Task<> RoomTimelineOpeners::openResolvedLink(LinkResolver resolve)
{
    if (selecting() || !m_page)
        co_return;
    const auto link = resolve();
    if (!link)
        co_return;
    const auto life = m_life.token();
    bool opened = false;
    try {
        if (m_services.openLink) {
            auto opening = m_services.openLink(m_page, *link);
            opened = co_await std::move(opening);
        } else {
            const auto staff = m_page->params().staffId;
            auto opening = openImLink(m_page, *link, staff ? std::optional(QString::number(*staff)) : std::nullopt);
            opened = co_await std::move(opening);
        }
    } catch (const std::exception&) {
        opened = false;
    }
    // The opener may have gone during the wait, and the notice uses its members, so the token is
    // tested before the call.
    if (!opened && life)
        showLinkOpenFailure(std::move(resolve));
}

void RoomTimelineOpeners::showLinkOpenFailure(LinkResolver resolve)
{
    if (!m_page)
        return;
    if (auto* host = SnackBarHost::of(m_page))
        host->controller()->removeAll();
    SnackBarSpec spec;
    spec.text = u"无法打开链接"_s;
    spec.persist = true;
    spec.showCloseIcon = true;
    QPointer<RoomTimelineOpeners> self = this;
    // The action carries the resolver and not the link, so pressing it copies what the message
    // holds at that time.
    spec.action = SnackBarAction { u"复制链接"_s, [self, resolve] {
                                      if (self)
                                          spawn(self->copyFailedLink(resolve));
                                  } };
    SnackBarHost::show(m_page, spec);
}

Task<> RoomTimelineOpeners::copyFailedLink(LinkResolver resolve)
{
    // Taken before the wait, so that it can show afterwards whether the opener survived it.
    const auto life = m_life.token();
    auto frame = m_services.nextFrame(m_page);
    co_await std::move(frame);
    // The token comes first because pageShown() reads a member. A page hidden in the meantime also
    // ends the copy, leaving the clipboard as it was.
    if (!life || !pageShown())
        co_return;
    const auto link = resolve();
    if (!link)
        co_return;
    if (copyText(link->text))
        m_linkNotice->show(u"已复制"_s);
    else
        showCopyFailure();
}

Task<> RoomTimelineOpeners::copyLink(RoomChatRow row)
{
    if (selecting())
        co_return;
    const auto fresh = m_page ? m_page->freshRow(row) : nullptr;
    if (!fresh || !fresh->link)
        co_return;
    if (copyText(fresh->link->text)) {
        // The text is already copied here, so a hidden page only loses the notice.
        if (pageShown())
            showLinkCopySuccess();
    } else {
        showCopyFailure();
    }
}

void RoomTimelineOpeners::showLinkCopySuccess() { m_linkNotice->show(u"链接复制成功"_s); }

void RoomTimelineOpeners::showCopyFailure()
{
    if (!m_page)
        return;
    SnackBarSpec spec;
    spec.text = u"复制失败，请重试"_s;
    SnackBarHost::show(m_page, spec);
}

// ---- images ----

Task<> RoomTimelineOpeners::openRoomImage(RoomChatRow row, int index, int decodeWidth)
{
    RoomPage* page = m_page;
    if (selecting() || !page || !page->controller())
        co_return;
    const auto fresh = page->freshRow(row);
    // The index came from the row as it was drawn, and the message may since have been recalled or
    // have lost images, so it is checked against the current list.
    if (!fresh || index < 0 || index >= int(roomPreviewImages(*fresh).size()))
        co_return;
    Gallery g;
    g.roomId = page->controller()->roomId();
    g.tappedId = roomPreviewImageId(*fresh, index);
    g.tappedWidth = decodeWidth;
    g.pixelRatio = page->devicePixelRatioF();
    // Must be stored before the gallery is shown, because galleryItems returns nothing without it.
    m_gallery = g;
    QPointer<RoomTimelineOpeners> self = this;
    // The gallery receives a function and not a list, together with the controller's changes, so
    // its items can be built again as messages arrive or disappear.
    auto items = [self]() -> QList<ImagePreviewItem> { return self ? self->galleryItems() : QList<ImagePreviewItem> {}; };
    auto changes = followChanges(page->controller(), &ChangeNotifier::changed);
    auto showing = m_services.showGallery(page, std::move(changes), g.tappedId, std::move(items));
    co_await std::move(showing);
}

// Collects the images of all the loaded rows, in row order and then in image order. The list is
// empty during selection, after a change of room or once the controller reports a fatal state, so
// an open gallery loses its content in those cases.
QList<ImagePreviewItem> RoomTimelineOpeners::galleryItems() const
{
    QList<ImagePreviewItem> items;
    RoomPage* page = m_page;
    if (!page || !m_gallery || selecting())
        return items;
    RoomChatController* c = page->controller();
    if (!c || c->roomId() != m_gallery->roomId || c->fatalKind())
        return items;
    const bool desktop = page->params().desktop;
    QPointer<RoomTimelineOpeners> self = const_cast<RoomTimelineOpeners*>(this);
    for (const auto& r : *c->rows()) {
        const auto images = roomPreviewImages(*r);
        for (int i = 0; i < int(images.size()); ++i) {
            ImagePreviewItem item;
            item.id = roomPreviewImageId(*r, i);
            item.url = images[std::size_t(i)].url;
            // The tapped image keeps the decode width it was opened with. The others use 240 or
            // 190 logical pixels times the pixel ratio, so at a ratio of 1.25 a non-desktop page
            // asks for lround(237.5) = 238.
            item.cacheWidth = item.id == m_gallery->tappedId
                ? m_gallery->tappedWidth
                : int(std::lround((desktop ? 240 : 190) * m_gallery->pixelRatio));
            // Saving needs a local file, so without a file cache the item offers no save callback.
            if (page->params().fileCache) {
                item.onSave = [self, row = *r, i, meta = images[std::size_t(i)], room = m_gallery->roomId] {
                    if (self)
                        spawn(self->saveGalleryImage(row, i, meta, room));
                };
            }
            items.push_back(std::move(item));
        }
    }
    return items;
}

// Saves one gallery image after making sure it is still the one shown. The parameters are taken by
// value because the coroutine's frame must own them across the download, and sameImage refers to
// them there.
Task<> RoomTimelineOpeners::saveGalleryImage(RoomChatRow row, int index, ImFileMeta meta, QString roomId)
{
    const auto sameImage = [this, &row, index, &meta, &roomId]() -> bool {
        RoomPage* page = m_page;
        if (!page || selecting() || !page->controller() || page->controller()->roomId() != roomId)
            return false;
        const auto fresh = page->freshRow(row);
        if (!fresh)
            return false;
        const auto images = roomPreviewImages(*fresh);
        // Comparing the metadata as well as the index catches a message whose images changed while
        // their number stayed the same.
        return index < int(images.size()) && images[std::size_t(index)] == meta;
    };
    if (!sameImage())
        co_return;
    ImFileCacheAccess* cache = m_page->params().fileCache;
    const ImFileActions* actions = m_services.fileActions;
    if (!cache || !actions)
        co_return;
    const auto life = m_life.token();
    // A file already in the cache is used directly, and only a missing one is downloaded.
    std::optional<QString> path = cache->localPathOf(meta);
    if (!path) {
        auto downloading = cache->download(meta);
        path = co_await std::move(downloading);
    }
    // The whole check is repeated after the possible download, since the message may have been
    // recalled or the room changed. The token comes first because the other tests read members.
    if (!life || !path || !pageShown() || !sameImage())
        co_return;
    auto saving = actions->saveImFile(*path, meta.mime, meta.name);
    co_await std::move(saving);
}

// ---- bundles ----

Task<> RoomTimelineOpeners::openBundleDetail(RoomChatRow row)
{
    RoomPage* page = m_page;
    if (!page || selecting() || !m_services.loadBundleDetail || !row.msgId || row.recall)
        co_return;
    const qint64 id = *row.msgId;
    RoomBundleFileCardBuilder cards;
    if (ImFileCacheAccess* cache = page->params().fileCache) {
        // Without a cache the builder stays empty. With one, files inside a bundle are shown as
        // received and fully sent, whatever the state of the row that holds the bundle.
        cards = [cache](const ImFileMeta& file, QWidget* host) -> RoomFileCardState* {
            RoomFileCardInputs in;
            in.meta = file;
            in.mine = false;
            in.rowState = RoomRowState::Sent;
            in.fileCache = cache;
            return new RoomFileCardState(std::move(in), host);
        };
    }
    auto showing = m_services.showBundle(page, page->params().desktop, std::move(cards),
        [load = m_services.loadBundleDetail, id]() { return load(id); });
    co_await std::move(showing);
}

// ---- profiles ----

Task<> RoomTimelineOpeners::openSenderProfile(RoomChatRow row)
{
    RoomPage* page = m_page;
    if (!page || !page->controller())
        co_return;
    RoomChatController* c = page->controller();
    const QString principal = row.senderPrincipal.value_or(QString()).trimmed();
    // Role and prefix must agree. A sender with the agent role but another kind of principal is
    // handled as a non-agent from here on.
    const bool agent = row.senderRole == RoleKind::Agent && principal.startsWith(u"agent:"_s);
    if (!roomCanViewMemberProfile(principal, agent))
        co_return;
    const auto entry = page->rosterMemberOf(principal);
    // An agent needs a roster entry, while another sender's card can open without one, with an
    // empty fallback name.
    if (agent && !entry)
        co_return;
    RoomMemberProfileInputs in;
    in.principal = principal;
    if (entry && agent && roomAgentDirectRosterEligible(*entry)) {
        in.searchAgents = m_services.loadAgents;
        in.prepareAgentDirect = m_services.prepareAgentDirectChat;
    }
    const auto& governance = c->governance();
    // Every condition is required: until governance has loaded, or while the entry has no profile
    // version, the card does not offer avatar changes.
    in.canManageAgentAvatar = agent && c->governanceLoaded() && governance && governance->capabilities.canManageAgentAvatar
        && entry && entry->agentProfileVersion;
    in.avatarUrl = page->avatarOf(principal);
    const QString me = c->myPrincipal().value_or(QString()).trimmed();
    // While the user's own principal is unknown the preview stays off, because the card could be
    // their own.
    in.canPreviewAvatar = !me.isEmpty() && me != principal && roomCanViewMemberProfile(principal, agent);
    in.displayName = page->nameOf(principal, entry ? entry->displayName : QString());
    in.isDesktop = page->params().desktop;
    in.roleLabel = page->profileRoleLabel(entry);
    if (auto lookup = page->params().loadStaffProfile) {
        in.searchPeople = [lookup](QString p) -> Task<QList<ImPersonOption>> {
            auto finding = lookup(std::move(p));
            const auto people = co_await std::move(finding);
            co_return QList<ImPersonOption>(people.begin(), people.end());
        };
    }
    if (isCanonicalStaffPrincipal(principal) && entry)
        in.signature = entry->signature;
    // Messaging is offered only for a person other than the user, and only when there is a service
    // to start the chat.
    in.canMessage = roomIsHumanPrincipal(principal) && principal != me && bool(m_services.startDirectChat);
    in.isAgent = agent;
    in.agentAvatarCustomized = entry && entry->agentAvatarCustomized.value_or(false);
    const auto life = m_life.token();
    // The card can stay open for a long time, so the controller is watched in case it is destroyed
    // meanwhile.
    QPointer<RoomChatController> guard = c;
    auto showing = m_services.showProfile(page, std::move(in));
    const auto result = co_await std::move(showing);
    // Closing the card without a result ends here, as does a page that was hidden or an opener
    // that has gone.
    if (!life || !pageShown() || !result)
        co_return;
    if (result->prepared) {
        // The card has closed; the chat opens after one more turn.
        auto open = result->prepared->open;
        // With this as the context, the queued call is dropped if the opener is destroyed before
        // it runs.
        QMetaObject::invokeMethod(this, [open] {
            if (open)
                open();
        }, Qt::QueuedConnection);
        co_return;
    }
    if (!result->action)
        co_return;
    switch (*result->action) {
    case RoomMemberProfileAction::Message:
        if (m_services.startDirectChat)
            m_services.startDirectChat(principal);
        break;
    case RoomMemberProfileAction::ChangeAgentAvatar:
        // Changing or restoring an avatar needs both the roster entry and a controller that
        // outlived the card, otherwise the choice is ignored.
        if (entry && guard) {
            auto changing = m_services.changeAgentAvatar(page, guard, page->params().desktop, *entry);
            co_await std::move(changing);
        }
        break;
    case RoomMemberProfileAction::RestoreAgentAvatar:
        if (entry && guard) {
            auto restoring = m_services.restoreAgentAvatar(page, guard, page->params().desktop, *entry);
            co_await std::move(restoring);
        }
        break;
    default:
        break;
    }
}

} // namespace pelican
