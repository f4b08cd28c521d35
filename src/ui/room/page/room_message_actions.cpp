/*
 * Carries out what a user does with messages in a room: menus, reactions, recall, local deletion,
 * files, stickers, multi-select and forwarding. The fact methods decide what a row offers, a menu
 * yields an id, and handleMessageAction turns the id into an action, often a spawned task. Tasks
 * work on their own copy of the row and, after waiting, check a life token and mostly the
 * controller too, since the page may have closed or changed rooms. The selection is shared by the
 * row marks, the bottom bar, the drag selection and the forward session; a change to what is
 * selected is followed by syncBar and selectionChanged.
 */
#include "ui/room/page/room_message_actions.h"
#include "core/errors.h"
#include "core/spawn.h"
#include "log/log.h"
#include "media/file_cache/im_file_access.h"
#include "media/files/clipboard_access.h"
#include "media/files/clipboard_images.h"
#include "platform/desktop_large_text_reader_bridge.h"
#include "state/room/room_chat_controller.h"
#include "state/room/room_forward_session.h"
#include "state/room/room_reaction_logic.h"
#include "state/room/room_reactions_controller.h"
#include "state/sticker/builtin_sticker.h"
#include "state/sticker/sticker_library.h"
#include "ui/kit/controls/styled_button.h"
#include "ui/kit/overlays/confirm_dialog.h"
#include "ui/kit/overlays/modal_route.h"
#include "ui/kit/overlays/snack_bar_host.h"
#include "ui/kit/style/text_scaler.h"
#include "ui/pickers/room_picker_page.h"
#include "ui/room/menus/room_hover_actions.h"
#include "ui/room/menus/room_message_menu.h"
#include "ui/room/menus/room_multi_select_views.h"
#include "ui/room/message/room_message_row.h"
#include "ui/room/message/room_message_row_logic.h"
#include "ui/room/message/room_text_selection.h"
#include "ui/room/message/room_view_contract.h"
#include "ui/room/page/room_marquee.h"
#include "ui/room/page/room_page.h"
#include "ui/room/page/room_timeline_openers.h"
#include "ui/room/page/room_timeline_view.h"
#include "ui/room/reactions/room_reaction_content.h"
#include "ui/room/reactions/room_reaction_picker.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QVBoxLayout>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace pelican {

namespace {

// Lets services() return a reference even when the page is gone; every service in it is then
// absent.
const RoomMessageActionInputs kNoServices;

} // namespace

// Hover actions, drag selection and text selection are made on the desktop only. Elsewhere their
// pointers stay null, which is why the other methods test them before use.
RoomMessageActions::RoomMessageActions(RoomPage* page)
    : QObject(page)
    , m_page(page)
{
    if (page->params().desktop) {
        m_hover = new RoomHoverActions(page, services().phrasesPath);
        m_hover->setParent(this);
        // With m_hover as the context object, the connection ends when the hover actions are
        // destroyed.
        if (auto* t = page->timeline())
            connect(t, &RoomTimelineView::scrolled, m_hover, [this] {
                if (m_hover)
                    m_hover->onScrolled();
            });
        installMarquee();
        installTextSelection();
    }
}

RoomMessageActions::~RoomMessageActions()
{
    if (m_session)
        m_session->close();
}

const RoomMessageActionInputs& RoomMessageActions::services() const
{
    return m_page ? m_page->params().messageActions : kNoServices;
}

RoomChatController* RoomMessageActions::controller() const
{
    return m_page ? m_page->controller() : nullptr;
}

bool RoomMessageActions::pageShown() const
{
    return m_page && m_page->isVisible();
}

// The check to make after a wait: the controller still exists, the page is visible and it still
// shows that same controller. A result that arrives after a room change or on a hidden page is
// dropped this way.
bool RoomMessageActions::sameController(const QPointer<RoomChatController>& c) const
{
    return c && pageShown() && controller() == c.data();
}

// A notice for a hidden page is dropped, not kept for later.
void RoomMessageActions::showNotice(const QString& text, bool error)
{
    if (!pageShown())
        return;
    SnackBarSpec spec;
    spec.text = text;
    spec.durationMs = 4000;
    if (error)
        spec.tone = SnackBarTone::Error;
    SnackBarHost::show(m_page, spec);
}

// Searches the rows held now; rows without a message id never match.
RoomChatRowPtr RoomMessageActions::rowWithMsgId(qint64 msgId) const
{
    auto* c = controller();
    if (!c || !c->rows())
        return nullptr;
    for (const auto& r : *c->rows())
        if (r->msgId == msgId)
            return r;
    return nullptr;
}

// ---- facts ---------------------------------------------------------------------------------

bool RoomMessageActions::canReplyTo(const RoomChatRow& row) const
{
    // A supplied rule replaces the default below entirely and does not merely narrow it.
    if (services().canReplyTo)
        return services().canReplyTo(row);
    return row.state == RoomRowState::Sent && !row.restricted && !row.recall && row.msgId && row.seq;
}

// Needs a known own principal, a controller without a fatal state and no multi-select. The
// condition on the row is spelled out here and does not go through canReplyTo, so a supplied reply
// rule leaves reactions untouched.
bool RoomMessageActions::canReactTo(const RoomChatRow& row) const
{
    auto* c = controller();
    if (!c || !c->myPrincipal() || c->myPrincipal()->isEmpty() || c->fatalKind() || multiSelect())
        return false;
    const bool replyable = row.state == RoomRowState::Sent && !row.restricted && !row.recall && row.msgId && row.seq;
    return replyable && !row.isManagementEvent() && row.msgType != u"system"_s;
}

// Both the sending side and the source of targets are required; with one missing, neither the
// menus nor the drag selection offer forwarding.
bool RoomMessageActions::forwardWired() const
{
    return services().forwardApi && services().forwardTargets;
}

// The file cache is required besides the library, because the picture is fetched to a local file
// before it is added.
bool RoomMessageActions::canAddSticker(const RoomChatRow& row) const
{
    if (!services().stickers || !m_page || !m_page->params().fileCache)
        return false;
    if (row.state != RoomRowState::Sent || row.restricted || row.recall)
        return false;
    if (!row.fileMeta || !row.mediaKind
        || (*row.mediaKind != ImMediaPresentationKind::Image && *row.mediaKind != ImMediaPresentationKind::Sticker))
        return false;
    const auto& meta = *row.fileMeta;
    // The document id must not be blank, and a picture whose name belongs to a built-in sticker is
    // not offered.
    return meta.mime.startsWith(u"image/"_s) && !meta.docId.trimmed().isEmpty() && !builtinStickerForName(meta.name);
}

// An empty result means no recall entry in the menu. A controller is only returned while the page
// exists, so m_page can be used below without a test of its own.
std::optional<RoomRecallMenuState> RoomMessageActions::recallMenuState(const RoomChatRow& row) const
{
    auto* c = controller();
    if (!c || !c->canRecallRow(row))
        return std::nullopt;
    const QString sender = row.senderPrincipal.value_or(QString());
    const QString name = row.senderRole == RoleKind::Agent ? m_page->agentNameOf(sender) : m_page->nameOf(sender);
    return RoomRecallMenuState { row.msgId && c->isRecallInFlight(*row.msgId), roomRecallMenuLabel(row.mine, name) };
}

// Collects what the desktop and the mobile menu are built from, so both follow the same rules;
// only the large text reader depends on the desktop flag.
RoomMessageMenuFacts RoomMessageActions::menuFacts(const RoomChatRow& row, bool desktop) const
{
    RoomMessageMenuFacts f;
    f.recalled = bool(row.recall);
    const auto& s = services();
    // The entry needs both the rule and the action: a transcript that could not be toggled is not
    // offered.
    f.voiceTranscriptApplies = s.voiceTranscriptApplies && s.toggleVoiceTranscript && s.voiceTranscriptApplies(row);
    f.voiceTranscriptShown = f.voiceTranscriptApplies && s.voiceTranscriptShown && s.voiceTranscriptShown(row);
    f.canAddSticker = canAddSticker(row);
    f.canOpenLargeTextReader = desktop && roomCanOpenLargeTextReader(row, true);
    const auto file = roomFileMenuMeta(row);
    f.hasFile = m_page && m_page->params().fileCache && file;
    // Any one sign is enough: the mime type, the kind of the file data or the row's own media
    // kind.
    f.fileIsImageOrVoice = file
        && (file->mime.startsWith(u"image/"_s) || file->kind == u"voice"_s
            || row.mediaKind == ImMediaPresentationKind::Voice);
    f.canForward = forwardWired() && canForwardRow(row);
    f.canReply = canReplyTo(row);
    f.recall = recallMenuState(row);
    auto* c = controller();
    f.canDeleteLocally = c && c->canDeleteLocally(row);
    return f;
}

// ---- menus ---------------------------------------------------------------------------------

Task<> RoomMessageActions::showDesktopMenu(RoomChatRow row, QPoint globalPos)
{
    if (row.recall || !m_page || m_page->width() <= 0)
        co_return;
    // The token is taken before the wait and tested first after it, because this object may be
    // gone by then and sameController reads its members. The row is a by-value parameter and so
    // stays valid in the coroutine while the menu is open.
    const auto life = m_life.token();
    QPointer<RoomChatController> c = controller();
    auto chosen = co_await showRoomDesktopMessageMenu(m_page, roomDesktopMessageMenu(menuFacts(row, true)), globalPos);
    if (!life || !chosen || !sameController(c))
        co_return;
    handleMessageAction(row, *chosen);
}

// One menu gives two kinds of result: an action id, or a reaction picked as text or emoji. The
// action goes to handleMessageAction, the reaction to reactToMessage.
Task<> RoomMessageActions::showMobileMenu(RoomChatRow row, QRectF globalRect)
{
    auto* c0 = controller();
    if (row.recall || !c0)
        co_return;
    // Remembered at opening, so that a reaction picked after the membership epoch has changed is
    // discarded below. Actions are handled before that comparison and do not depend on it.
    const auto epoch = c0->reactions().membershipEpoch();
    const auto life = m_life.token();
    QPointer<RoomChatController> c = c0;
    auto result = co_await showRoomMessageActionMenu(
        m_page, roomMobileMessageMenu(menuFacts(row, false)), globalRect, canReactTo(row), services().phrasesPath);
    if (!life || !result || !sameController(c))
        co_return;
    const auto choice = parseRoomMessageMenuResult(*result);
    if (!choice)
        co_return;
    if (choice->kind == RoomMessageMenuChoice::Kind::Action) {
        handleMessageAction(row, choice->value);
        co_return;
    }
    if (c->reactions().membershipEpoch() != epoch)
        co_return;
    const bool text = choice->kind == RoomMessageMenuChoice::Kind::Text;
    const QString kind = text ? u"text"_s : u"emoji"_s;
    const std::optional<QString> color = text ? choice->color : std::nullopt;
    co_await reactToMessage(row, kind, choice->value, color);
}

// The row is the copy made when the menu opened, so its state may be out of date and is checked
// again here or in the task. An unknown id does nothing.
void RoomMessageActions::handleMessageAction(const RoomChatRow& row, const QString& id)
{
    auto* c = controller();
    if (!m_page || !c || id.isEmpty())
        return;
    // Comes before the recall test, so a recalled message can still be removed from this device.
    if (id == u"delete-local"_s) {
        spawn(deleteRowLocally(row));
        return;
    }
    // The message may have been recalled while the menu was open. The controller is asked as well,
    // since the copied row would not show that.
    if ((row.recall || (row.msgId && c->isMessageRecalled(*row.msgId))) && id != u"recall"_s)
        return;
    const auto& s = services();
    if (id == u"recall"_s)
        spawn(recallRow(row));
    else if (id == u"add-sticker"_s)
        spawn(addToStickers(row));
    else if (id == u"reply"_s) {
        if (s.startReply)
            s.startReply(row);
    } else if (id == u"forward"_s)
        spawn(forwardSingle(row));
    else if (id == u"multi-select"_s)
        enterMultiSelect(row);
    else if (id == u"voice-transcript"_s) {
        if (s.toggleVoiceTranscript)
            s.toggleVoiceTranscript(row);
    } else if (id == u"large-text-reader"_s)
        spawn(openLargeTextReader(row));
    else if (id == u"open"_s)
        spawn(openFile(row));
    else if (id == u"reveal"_s)
        spawn(revealFile(row));
    else if (id == u"copy"_s) {
        // The order decides what is copied: a link goes first to the supplied service, then to the
        // page's openers; after that an image is copied as a picture, and everything else as text.
        if (row.link && s.copyLink)
            s.copyLink(row);
        else if (row.link && m_page && m_page->openers())
            spawn(m_page->openers()->copyLink(row));
        else if (row.mediaKind == ImMediaPresentationKind::Image)
            spawn(copyImage(row));
        else
            copyText(row);
    }
}

// ---- actions -------------------------------------------------------------------------------

Task<> RoomMessageActions::reactToMessage(RoomChatRow row, QString kind, QString content, std::optional<QString> color)
{
    auto* c0 = controller();
    if (!c0 || !row.msgId)
        co_return;
    // The row is looked up again by its id, so the decision rests on its present state and not on
    // the copy from the menu. A row that has left the list ends the reaction.
    const auto fresh = rowWithMsgId(*row.msgId);
    if (!fresh || !canReactTo(*fresh))
        co_return;
    auto& reactions = c0->reactions();
    // One change at a time for each message; a second tap while the first is under way is ignored.
    if (reactions.isBusy(*row.msgId))
        co_return;
    // Makes the call a toggle: a reaction of one's own with the same kind, content and colour is
    // taken back, any other is set. The last argument of set is therefore true for adding and
    // false for removing.
    const bool remove
        = roomReactionIsMine(reactions.reactionsOf(*row.msgId), c0->myPrincipal(), kind, content, color);
    const auto epoch = reactions.membershipEpoch();
    const auto life = m_life.token();
    QPointer<RoomChatController> c = c0;
    const bool ok = co_await reactions.set(*row.msgId, kind, content, color, !remove);
    // A failure is reported only if the user still sees the same room in the same membership
    // epoch; otherwise the notice would concern something no longer on screen.
    if (ok || !life || !sameController(c) || c->fatalKind() || c->reactions().membershipEpoch() != epoch)
        co_return;
    showNotice(u"回应未成功，请重试"_s);
}

// The anchor is the bubble's place on screen and may be absent. The row can change while the
// picker is open, which reactToMessage covers by looking it up again.
Task<> RoomMessageActions::showMobileReactions(RoomChatRow row, std::optional<QRectF> anchor)
{
    auto* c0 = controller();
    if (!c0 || !pageShown() || !canReactTo(row))
        co_return;
    const auto epoch = c0->reactions().membershipEpoch();
    const auto life = m_life.token();
    QPointer<RoomChatController> c = c0;
    auto pick = co_await showRoomMobileReactionPicker(m_page, anchor, nullptr, services().phrasesPath);
    if (!life || !pick || !sameController(c) || c->reactions().membershipEpoch() != epoch)
        co_return;
    co_await reactToMessage(row, pick->kind, pick->content, pick->color);
}

// Rows without a positive message id are skipped, as is a message whose recall is already running.
Task<> RoomMessageActions::recallRow(RoomChatRow row)
{
    auto* c0 = controller();
    if (!c0 || !row.msgId || *row.msgId <= 0 || c0->isRecallInFlight(*row.msgId))
        co_return;
    const auto life = m_life.token();
    QPointer<RoomChatController> c = c0;
    const bool ok = co_await c0->recallMessage(*row.msgId);
    if (ok || !life || !c || !pageShown())
        co_return;
    // The error is read from the controller that ran the recall and cleared once taken, so it is
    // not reported a second time.
    if (const auto error = c->recallError()) {
        const QString text = *error;
        c->clearRecallError();
        showNotice(text, true);
    }
}

// Asks first and deletes after. The permission is tested before the dialog, and the page and
// controller are tested again after the answer and after the deletion, as either wait can outlast
// them.
Task<> RoomMessageActions::deleteRowLocally(RoomChatRow row)
{
    auto* c0 = controller();
    if (!c0 || !c0->canDeleteLocally(row))
        co_return;
    const auto life = m_life.token();
    QPointer<RoomChatController> c = c0;
    ConfirmDialogSpec spec;
    spec.title = u"确定删除消息吗？"_s;
    spec.message = u"此消息将从你当前设备上删除，但仍对会话内其他人可见。"_s;
    auto* dialog = new ConfirmDialog(spec);
    dialog->confirmButton()->setObjectName(u"room-confirm-delete"_s);
    const auto answer = co_await showModal(m_page, dialog);
    if (!life || !answer || !answer->toBool() || !sameController(c))
        co_return;
    const bool ok = co_await c->deleteMessageLocally(row);
    if (!life || !sameController(c))
        co_return;
    // A deleted row must leave the selection too, or the bar would go on counting it.
    if (ok && row.seq && m_selection.active()) {
        m_selection.remove({ *row.seq });
        syncBar();
        Q_EMIT selectionChanged();
    }
    showNotice(ok ? u"已从本机聊天记录删除"_s : u"删除失败，请重试"_s);
}

void RoomMessageActions::copyText(const RoomChatRow& row)
{
    if (auto* board = QGuiApplication::clipboard())
        board->setText(roomRowCopyText(row));
}

// Gives the path of a cached copy, or downloads the file first. The result is empty without a
// cache or without file data on the row, so callers have to test it.
Task<std::optional<QString>> RoomMessageActions::ensureLocalFile(RoomChatRow row)
{
    auto* cache = m_page ? m_page->params().fileCache : nullptr;
    const auto meta = roomFileMenuMeta(row);
    if (!cache || !meta)
        co_return std::nullopt;
    if (auto path = cache->localPathOf(*meta))
        co_return path;
    co_return co_await cache->download(*meta);
}

Task<> RoomMessageActions::copyImage(RoomChatRow row)
{
    const auto life = m_life.token();
    const auto path = co_await ensureLocalFile(row);
    if (!life)
        co_return;
    auto clipboard = services().clipboard;
    bool ok = false;
    if (path && clipboard) {
        try {
            // Reading and decoding up to 100 MiB happen on a worker.
            auto copying = copyImageFileToClipboard(*clipboard, *path);
            ok = co_await std::move(copying);
        } catch (const std::exception&) {
            ok = false;
        }
        if (!life)
            co_return;
    }
    // One notice covers every way to fail: no local file, no clipboard service, an exception or a
    // refused copy.
    if (!ok)
        showNotice(u"复制图片失败，请重试"_s);
}

Task<> RoomMessageActions::addToStickers(RoomChatRow row)
{
    // Guarded, because the library can be destroyed while the download runs; it is tested again
    // after the wait.
    QPointer<StickerLibrary> library = services().stickers;
    if (!library || !row.fileMeta)
        co_return;
    const auto life = m_life.token();
    const auto path = co_await ensureLocalFile(row);
    if (!life || !pageShown())
        co_return;
    if (!path || !library) {
        showNotice(u"收藏失败，请重试"_s);
        co_return;
    }
    const auto& meta = *row.fileMeta;
    auto toInt = [](std::optional<qint64> v) { return v ? std::optional<int>(int(*v)) : std::nullopt; };
    const auto result = library->addFromFile(*path, meta.mime, meta.docId, meta.url, toInt(meta.w), toInt(meta.h));
    switch (result.status) {
    // A new sticker is added without a notice; the other outcomes each tell the user why nothing
    // was added.
    case StickerAddStatus::Added: break;
    case StickerAddStatus::Exists: showNotice(u"该表情已在收藏中"_s); break;
    case StickerAddStatus::TooLarge: showNotice(u"图片过大，无法收藏"_s); break;
    case StickerAddStatus::Failed: showNotice(u"收藏失败，请重试"_s); break;
    }
}

Task<> RoomMessageActions::openFile(RoomChatRow row)
{
    const auto life = m_life.token();
    const auto path = co_await ensureLocalFile(row);
    auto* cache = m_page && life ? m_page->params().fileCache : nullptr;
    if (!path || !cache)
        co_return;
    // A row without file data of its own passes an empty type.
    const QString mime = row.fileMeta ? row.fileMeta->mime : QString();
    co_await cache->open(*path, mime);
}

Task<> RoomMessageActions::revealFile(RoomChatRow row)
{
    const auto life = m_life.token();
    const auto path = co_await ensureLocalFile(row);
    auto* cache = m_page && life ? m_page->params().fileCache : nullptr;
    if (!path || !cache)
        co_return;
    const bool ok = co_await cache->reveal(*path);
    if (!ok && life)
        showNotice(u"无法在文件夹中显示"_s);
}

Task<> RoomMessageActions::openLargeTextReader(RoomChatRow row)
{
    auto* reader = services().largeTextReader;
    const auto life = m_life.token();
    // Stands for a reader that is absent or that answers no; an exception replaces it with its
    // type name. Only this word goes into the log, neither the message text nor the exception's
    // own text.
    QString failure = u"LargeTextReaderUnavailable"_s;
    if (reader) {
        try {
            if (co_await reader->show(row.text))
                co_return;
        } catch (const std::exception& e) {
            failure = exceptionTypeName(e);
        }
    }
    if (!life || !pageShown())
        co_return;
    Log::w(u"desktop_large_text_reader"_s, u"platform=windows action=show exception="_s + failure);
    showNotice(u"暂时无法打开放大阅读，请重试"_s);
}

// ---- multi-select and forwarding -----------------------------------------------------------

void RoomMessageActions::enterMultiSelect(const RoomChatRow& row)
{
    // The selection is kept by seq, so a row that has none cannot start it.
    if (!row.seq)
        return;
    enterMultiSelectWithSeqs({ *row.seq });
}

void RoomMessageActions::enterMultiSelectWithSeqs(const QList<qint64>& seqs)
{
    auto* c = controller();
    if (!c || !c->rows())
        return;
    // The selection is built aside and taken over only if entering succeeds, so a refused attempt
    // leaves everything as it was.
    RoomMultiSelection next;
    if (!next.enter(seqs, *c->rows()))
        return;
    if (services().hideMentionPanel)
        services().hideMentionPanel();
    // Remembered so that exitMultiSelect can return the list to where the user was.
    m_preSelectOffset = m_page->timeline() ? std::optional<qreal>(m_page->timeline()->offset()) : std::nullopt;
    m_selection = next;
    if (services().clearReplyDraft)
        services().clearReplyDraft();
    if (m_hover)
        m_hover->close();
    // Ends a drag without handing the focus back, because multi-select takes over from here.
    if (m_marquee)
        m_marquee->cancel(false);
    syncBar();
    Q_EMIT selectionChanged();
}

void RoomMessageActions::toggleSelected(const RoomChatRow& row)
{
    switch (m_selection.toggle(row)) {
    case RoomMultiSelection::Toggle::Ignored: return;
    case RoomMultiSelection::Toggle::LimitReached: showNotice(u"最多选择 100 条消息"_s); return;
    default: break;
    }
    syncBar();
    Q_EMIT selectionChanged();
}

// Takes the saved offset out before anything else, so a second call finds none and does not scroll
// again. The session is reset but kept, and the next forward uses it again.
void RoomMessageActions::exitMultiSelect()
{
    const auto offset = std::exchange(m_preSelectOffset, std::nullopt);
    m_selection.exit();
    if (m_session)
        m_session->reset();
    syncBar();
    Q_EMIT selectionChanged();
    if (!offset || !m_page)
        return;
    const auto life = m_life.token();
    // The jump is posted to the event loop and uses the list's extent at that later moment. A
    // saved offset of 900 in a list that now ends at 700 goes to 700.
    QMetaObject::invokeMethod(
        this, [this, life, offset] {
            auto* t = m_page ? m_page->timeline() : nullptr;
            if (life && t)
                t->jumpTo(std::clamp<qreal>(*offset, 0, t->maxExtent()));
        },
        Qt::QueuedConnection);
}

// Used for a change of room. The session is tied to one room id, so it is closed and dropped, not
// just reset, and an open picker notices that its session is no longer the current one. The saved
// offset belongs to the old room and is discarded without a jump.
void RoomMessageActions::resetForRoom()
{
    if (m_session)
        m_session->close();
    m_session.reset();
    m_selection.exit();
    m_preSelectOffset.reset();
    if (m_marquee)
        m_marquee->cancel(false);
    if (m_text)
        m_text->clear();
    if (m_hover)
        m_hover->close();
    syncBar();
    Q_EMIT selectionChanged();
}

void RoomMessageActions::onControllerChanged()
{
    // Changed rows can move the bubbles under the pointer, so a running drag is given up.
    if (m_marquee && m_marquee->tracking())
        m_marquee->cancel();
    if (m_text)
        m_text->rowsChanged();
    auto* c = controller();
    if (!c || !c->rows() || !m_selection.active())
        return;
    // The count and the invalid marks are compared before and after, so the bar and the rows are
    // refreshed only when a recall really touched the selection. Most controller changes then cost
    // no more than this check.
    const int before = m_selection.count();
    const auto invalidBefore = m_selection.invalid();
    m_selection.dropRecalled(*c->rows());
    if (m_selection.count() != before || m_selection.invalid() != invalidBefore) {
        syncBar();
        Q_EMIT selectionChanged();
    }
}

// Makes the session on first use, bound to the room of that moment, and returns the same one until
// resetForRoom drops it. The pointer is only lent: m_session keeps the ownership.
RoomForwardSession* RoomMessageActions::sessionForForwarding()
{
    auto* c = controller();
    if (!services().forwardApi || !c)
        return nullptr;
    if (!m_session) {
        const auto life = m_life.token();
        // The callbacks are stored in the session, so they carry the life token and look up the
        // controller afresh at each call. The first turns the refused message ids into seqs of the
        // present rows, because the marks are kept by seq.
        m_session = std::make_unique<RoomForwardSession>(services().forwardApi, c->roomId(),
            [this, life](const std::vector<ImForwardInvalidItem>& items) {
                auto* cc = controller();
                if (!life || !cc || !cc->rows())
                    return;
                std::vector<qint64> ids;
                for (const auto& i : items)
                    ids.push_back(i.sourceMsgId);
                m_selection.markInvalid(RoomMultiSelection::seqsOfMsgIds(ids, *cc->rows()));
                Q_EMIT selectionChanged();
            },
            [this, life]() -> Task<> {
                if (life && m_page && m_page->params().refreshStore)
                    co_await m_page->params().refreshStore();
            });
    }
    return m_session.get();
}

// Removes the refused messages from the selection, clears the marks and resets the session, so the
// next attempt starts without them. The ids arrive as decimal text.
void RoomMessageActions::dropInvalid(const QStringList& ids)
{
    auto* c = controller();
    if (!m_selection.active() || !c || !c->rows())
        return;
    std::vector<qint64> msgIds;
    for (const auto& id : ids)
        msgIds.push_back(id.toLongLong());
    m_selection.remove(RoomMultiSelection::seqsOfMsgIds(msgIds, *c->rows()));
    m_selection.clearInvalid();
    if (m_session)
        m_session->reset();
    syncBar();
    Q_EMIT selectionChanged();
}

// Prepares the picker and waits for it to close. Nothing is sent from here directly: the picker
// calls spec.forward with the chosen room. The ids come as a function, so they are worked out at
// each submit and not when the picker opens.
Task<> RoomMessageActions::runForwardPicker(
    std::function<std::vector<qint64>()> ids, RoomForwardKind kind, QString summary)
{
    const auto targets = services().forwardTargets ? services().forwardTargets() : QList<RoomForwardTarget>();
    auto* session = sessionForForwarding();
    if (!services().forwardTargets || !session)
        co_return;
    const auto life = m_life.token();
    // The session is kept alive by the page; a closed one answers every submit itself.
    RoomPickerSpec spec;
    spec.kind = kind;
    spec.targets = targets;
    spec.currentRoomId = session->sourceRoomId();
    spec.sourceSummary = summary;
    spec.desktop = m_page->params().desktop;
    // Serves first as an identity: comparing it with m_session shows whether the session was
    // replaced. That comparison must come before any use of the pointer, which dangles once the
    // session has been dropped.
    auto* sessionPtr = session;
    // Plain lambdas: the picker may drop them while a submit runs.
    spec.forward = [this, life, sessionPtr, ids, kind](QString roomId) -> Task<RoomForwardOutcome> {
        // The captures of a coroutine lambda live in the lambda object, not in the coroutine. The
        // answer therefore comes from an inner lambda that captures nothing and is safe to outlive
        // its caller's closure.
        if (!life || m_session.get() != sessionPtr)
            return []() -> Task<RoomForwardOutcome> { co_return RoomForwardSession::closedOutcome(); }();
        return sessionPtr->submit(kind, sessionPtr->closed() ? std::vector<qint64>() : ids(), roomId);
    };
    // A single forward does not come from the selection, so there is nothing to take out of it.
    if (kind != RoomForwardKind::Single)
        spec.dropInvalid = [this, life, sessionPtr](QStringList invalid) -> Task<> {
            if (life && m_session.get() == sessionPtr && !sessionPtr->closed())
                dropInvalid(invalid);
            return []() -> Task<> { co_return; }();
        };
    // A supplied function takes the place of the standard picker page.
    auto show = services().showPicker;
    if (!show)
        show = showRoomPickerPage;
    const auto done = co_await show(m_page, std::move(spec));
    // A forward the server took while the page switched rooms stays done; only the page's
    // follow-ups are skipped.
    if (!life || !done || !*done || !m_page || m_session.get() != sessionPtr || sessionPtr->closed())
        co_return;
    showNotice(u"已转发"_s);
    // A forward from the selection also ends multi-select; a single one normally finds none
    // active.
    if (m_selection.active())
        exitMultiSelect();
}

Task<> RoomMessageActions::forwardSingle(RoomChatRow row)
{
    if (!services().forwardApi || !row.msgId || !canForwardRow(row))
        co_return;
    const qint64 id = *row.msgId;
    // The id is fixed here, so the submit does not depend on the selection.
    co_await runForwardPicker([id] { return std::vector<qint64> { id }; }, RoomForwardKind::Single, roomRowSummaryText(row));
}

Task<> RoomMessageActions::forwardSelected(bool bundle)
{
    auto* c = controller();
    if (!services().forwardApi || !c || !c->rows())
        co_return;
    const auto ids = m_selection.selectedMsgIds(*c->rows());
    // One message cannot make a bundle, so a bundle needs two ids and separate forwarding one. The
    // bar offers its buttons by the selection count, while this test uses the ids found in the
    // present rows.
    if (qsizetype(ids.size()) < (bundle ? 2 : 1))
        co_return;
    const QString summary = bundle ? u"已选择 %1 条消息，将合并为一张聊天记录卡片"_s.arg(ids.size())
                                   : u"已选择 %1 条消息，将按原顺序逐条转发"_s.arg(ids.size());
    const auto life = m_life.token();
    // Every submit forwards the selection of its moment.
    std::function<std::vector<qint64>()> selected = [this, life] {
        auto* cc = controller();
        // Without a room or its rows the list is empty and the session gets nothing to forward.
        if (!life || !cc || !cc->rows())
            return std::vector<qint64>();
        return m_selection.selectedMsgIds(*cc->rows());
    };
    const auto kind = bundle ? RoomForwardKind::Bundle : RoomForwardKind::Separate;
    co_await runForwardPicker(std::move(selected), kind, summary);
}

// ---- views ---------------------------------------------------------------------------------

void RoomMessageActions::decorate(RoomMessageRowInputs& in)
{
    // A copy, since the handlers below keep the row long after the inputs have been used.
    const RoomChatRow row = in.row;
    auto* c = controller();
    if (!c || row.isManagementEvent())
        return;
    const bool desktop = m_page->params().desktop;
    // While selecting, a row gets no menu, text selection, forward button or sender mention, which
    // leaves a tap to mean selecting.
    if (!multiSelect()) {
        if (desktop)
            in.textSelection = m_text;
        if (desktop)
            in.onSecondaryTapDown = [this, row](QPoint at) { spawn(showDesktopMenu(row, at)); };
        else
            in.onLongPress = [this, row](QRect rect) { spawn(showMobileMenu(row, QRectF(rect))); };
        if (forwardWired() && canForwardRow(row))
            in.onForward = [this, row] { spawn(forwardSingle(row)); };
        const auto& s = services();
        // Both the lookup and the action must be supplied, and one's own messages are left out.
        // The handler asks for the service again at the click instead of keeping the one found
        // now.
        if (s.senderQuickMentionOf && s.quickMentionSender && !row.mine)
            if (const auto mention = s.senderQuickMentionOf(row)) {
                in.senderMentionName = mention->display.value_or(QString());
                in.onMentionSender = [this, row] {
                    if (services().quickMentionSender)
                        services().quickMentionSender(row);
                };
            }
    }
    if (!row.msgId || row.state != RoomRowState::Sent || row.recall)
        return;
    const qint64 msgId = *row.msgId;
    auto reactions = c->reactions().reactionsOf(msgId);
    const bool reactable = canReactTo(row);
    if (reactions.empty() && (desktop || !reactable))
        return;
    RoomReactionContent::Params chips;
    chips.reactions = reactions;
    chips.myPrincipal = c->myPrincipal();
    chips.busy = c->reactions().isBusy(msgId);
    chips.touch = !desktop;
    chips.mine = desktop ? false : row.mine;
    if (const auto scaler = textScalerOf(m_page))
        chips.textScale = scaler->textScaleFactor();
    // Without permission to react, as during multi-select, the chips still show but carry no
    // handlers.
    if (reactable) {
        chips.onToggle = [this, row](QString kind, QString content, std::optional<QString> color) {
            spawn(reactToMessage(row, kind, content, color));
        };
        if (!desktop)
            chips.onAdd = [this, row] { spawn(showMobileReactions(row, bubbleOnScreen(row))); };
    }
    if (reactions.empty())
        return; // the mobile add button shows under chips only
    in.hasReactions = true;
    // The busy mark changes in place, so chips made again later read it afresh.
    in.bubbleWrapper = [chips, guard = QPointer<RoomChatController>(c), msgId](QWidget* parent) {
        auto params = chips;
        if (guard)
            params.busy = guard->reactions().isBusy(msgId);
        return new RoomReactionContent(std::move(params), parent);
    };
}

// Finds the bubble among the row widgets that exist now and gives its rectangle in global
// coordinates. The result is empty when the row is not built, is hidden or has no message surface;
// the reaction picker then opens without an anchor.
std::optional<QRectF> RoomMessageActions::bubbleOnScreen(const RoomChatRow& row) const
{
    // A row without a seq stops here; otherwise it would match any other row that has none.
    if (!m_page || !row.seq)
        return std::nullopt;
    for (auto* view : m_page->findChildren<RoomMessageRow*>()) {
        if (view->inputs().row.seq != row.seq || !view->isVisible())
            continue;
        const QRectF surface = view->partRect(roomMessageSurfaceKey(view->inputs().row));
        if (surface.isEmpty())
            return std::nullopt;
        return QRectF(view->mapToGlobal(surface.topLeft().toPoint()), surface.size());
    }
    return std::nullopt;
}

// Ties the hover actions to a row widget. The hover actions exist on the desktop only, and a row
// that takes no reactions gets none at all, not even reply or more.
void RoomMessageActions::attach(RoomMessageRow* rowView)
{
    if (!m_hover || multiSelect())
        return;
    const RoomChatRow& row = rowView->inputs().row;
    auto* c = controller();
    if (!c || !row.msgId || !canReactTo(row))
        return;
    RoomHoverTarget t;
    t.msgId = *row.msgId;
    t.mine = row.mine;
    t.busy = c->reactions().isBusy(*row.msgId);
    // The reference points into the widget's inputs, so the handlers keep a copy that does not
    // depend on the widget.
    const RoomChatRow copy = row;
    t.onReply = [this, copy] { handleMessageAction(copy, u"reply"_s); };
    t.onMore = [this, copy](QPoint at) { spawn(showDesktopMenu(copy, at)); };
    t.onReact = [this, copy](QString kind, QString content, std::optional<QString> color) {
        spawn(reactToMessage(copy, kind, content, color));
    };
    if (canAddSticker(row))
        t.onAddSticker = [this, copy] { spawn(addToStickers(copy)); };
    m_hover->attach(rowView, std::move(t));
}

// Packs the state into bits: 1 for selecting, 2 for chosen, 4 for invalid. A plain row gives 1, a
// chosen one 3 and a chosen one that was refused 7; 0 means that no mark is drawn, as for a
// recalled row.
int RoomMessageActions::selectionMarkOf(const RoomChatRow& row) const
{
    if (!m_selection.active() || row.recall)
        return 0;
    int mark = 1;
    if (row.seq && m_selection.isSelected(*row.seq))
        mark |= 2;
    if (row.seq && m_selection.isInvalid(*row.seq))
        mark |= 4;
    return mark;
}

// Returns the body itself outside multi-select and for recalled rows, so the caller can use the
// result either way.
QWidget* RoomMessageActions::wrapSelectable(QWidget* body, const RoomChatRow& row)
{
    if (!m_selection.active() || row.recall)
        return body;
    RoomSelectableMessage::Params p;
    p.checkKey = row.seq ? roomSelectCheckKey(*row.seq) : QString();
    p.selected = row.seq && m_selection.isSelected(*row.seq);
    p.enabled = canForwardRow(row);
    p.invalid = row.seq && m_selection.isInvalid(*row.seq);
    // A row that cannot be forwarded still shows in the selecting layout but gets no tap handler.
    if (p.enabled) {
        const RoomChatRow copy = row;
        p.onTap = [this, copy] { toggleSelected(copy); };
    }
    return new RoomSelectableMessage(std::move(p), body);
}

// Brings the guide, the bar and the composer in line with the selection. It creates only what is
// absent and removes only what is present, so it can be called after any change.
void RoomMessageActions::syncBar()
{
    auto* slot = m_page ? m_page->composerSlot() : nullptr;
    if (!slot)
        return;
    // The guide stands above the message area while multi-select is on.
    if (auto* area = m_page->findChild<QWidget*>(u"room-message-area"_s)) {
        auto* column = area->parentWidget() ? qobject_cast<QVBoxLayout*>(area->parentWidget()->layout()) : nullptr;
        if (m_selection.active() && !m_guide && column) {
            m_guide = new RoomSelectionGuide(area->parentWidget());
            column->insertWidget(column->indexOf(area), m_guide);
            m_guide->show();
        } else if (!m_selection.active() && m_guide) {
            m_guide->hide();
            m_guide->deleteLater();
            m_guide = nullptr;
        }
    }
    auto* host = m_page->bottomSlot();
    if (!m_selection.active()) {
        // The call can come from the bar's own exit button, so the bar is hidden now and deleted
        // later from the event loop, once its handler has returned.
        if (m_bar) {
            m_bar->hide();
            m_bar->deleteLater();
            m_bar = nullptr;
        }
        // The composer comes back only if the room is not in a fatal state.
        slot->setVisible(!controller() || !controller()->fatalKind());
        return;
    }
    const int count = m_selection.count();
    RoomMultiSelectBar::Params p;
    p.count = count;
    p.compact = !m_page->params().desktop;
    // An absent handler stands for an action not available yet: one message allows separate
    // forwarding, two also allow a bundle.
    if (count >= 1)
        p.onForwardSeparate = [this] { spawn(forwardSelected(false)); };
    if (count >= 2)
        p.onForwardBundle = [this] { spawn(forwardSelected(true)); };
    p.onExit = [this] { exitMultiSelect(); };
    // An existing bar is updated in place; a new one is made only while the controller has no
    // fatal state.
    if (auto* bar = qobject_cast<RoomMultiSelectBar*>(m_bar.data())) {
        bar->setParams(std::move(p));
    } else if (controller() && !controller()->fatalKind()) {
        auto* made = new RoomMultiSelectBar(std::move(p), host);
        if (auto* box = qobject_cast<QVBoxLayout*>(host->layout()))
            box->addWidget(made);
        m_bar = made;
        made->show();
    }
    slot->setVisible(false);
}

// Connects the drag recognizer to this page. Its callbacks look up the page, timeline and
// controller at each call, since the controller changes with the room while the recognizer stays.
void RoomMessageActions::installMarquee()
{
    auto* t = m_page->timeline();
    if (!t)
        return;
    RoomMarqueeGestureRecognizer::Params p;
    p.timeline = t;
    p.enabled = [this] {
        auto* c = controller();
        if (!m_page || !m_page->params().desktop || !forwardWired() || multiSelect() || !c || c->fatalKind())
            return false;
        return m_page->viewingFenceAllowsRead();
    };
    p.measure = [this] {
        std::vector<std::pair<qint64, QRectF>> out;
        auto* t = m_page ? m_page->timeline() : nullptr;
        if (!t)
            return out;
        // Only built rows that are visible and can be forwarded take part. Their surfaces are
        // mapped to the viewport, the coordinates in which the recognizer compares them with the
        // dragged rectangle.
        for (int item : t->builtItems()) {
            auto* w = t->itemWidget(item);
            auto* row = w ? w->findChild<RoomMessageRow*>() : nullptr;
            if (!row || !row->isVisible() || !row->inputs().row.seq || !canForwardRow(row->inputs().row))
                continue;
            const QRectF surface = row->partRect(roomMessageSurfaceKey(row->inputs().row));
            if (surface.isEmpty())
                continue;
            out.emplace_back(*row->inputs().row.seq,
                QRectF(row->mapTo(t->viewport(), surface.topLeft().toPoint()), surface.size()));
        }
        return out;
    };
    // Asks the room's data and not the widgets, so a row swept over earlier can be judged even
    // when its widget no longer exists.
    p.isSelectable = [this](qint64 seq) {
        auto* c = controller();
        if (!c || !c->rows())
            return false;
        for (const auto& r : *c->rows())
            if (r->seq == seq)
                return canForwardRow(*r);
        return false;
    };
    p.onSelected = [this](QList<qint64> seqs) { enterMultiSelectWithSeqs(seqs); };
    p.onLimit = [this] { showNotice(u"最多选择 100 条消息"_s); };
    // Rows swept past by the auto-scroll are not read: the scan waits for the drag's end.
    p.onScrolledByDrag = [this] {
        if (m_page)
            m_page->deferReadScan();
    };
    // A click on empty space ends the text selection of the timeline.
    p.onClick = [] { RoomMessageRow::clearTextSelection(); };
    // Runs whenever a tracked press ends, so the read scan is released on cancel as well, and also
    // after a press that never scrolled.
    p.onEnded = [this] {
        if (m_page)
            m_page->endReadScanDeferral();
    };
    m_marquee = new RoomMarqueeGestureRecognizer(std::move(p), this);
}

void RoomMessageActions::installTextSelection()
{
    RoomTextSelection::Params p;
    // Hands out shared ownership of the rows, so a list in use stays valid when the controller
    // moves on to a new one.
    p.rows = [this]() -> std::shared_ptr<const RoomChatRows> {
        auto* c = controller();
        return c ? c->rows() : nullptr;
    };
    p.keyOf = [](const RoomChatRow& row) { return roomMessageIdentityKey(row); };
    p.texts = [](const RoomChatRow& row) { return roomMessageSelectableTexts(row, roomMentionRanges); };
    // Unlike the drag selection's measure, this takes every built row, because text can be
    // selected in messages that cannot be forwarded.
    p.builtRows = [this] {
        QList<RoomMessageRow*> out;
        auto* t = m_page ? m_page->timeline() : nullptr;
        if (!t)
            return out;
        for (int item : t->builtItems()) {
            auto* w = t->itemWidget(item);
            if (auto* row = w ? w->findChild<RoomMessageRow*>() : nullptr)
                out.push_back(row);
        }
        return out;
    };
    p.list = m_page->timeline();
    m_text = new RoomTextSelection(std::move(p), this);
}

} // namespace pelican
