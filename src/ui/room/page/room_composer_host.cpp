/*
 * Runs the message area at the foot of a room page, turning typing, images, files, mentions,
 * replies and stickers into a stored draft or into sends on the room controller. Text and inline
 * pictures live in one InlineImageController; mention spans, reply and upload results sit beside
 * it and follow the text by comparison with m_inputBaseline. A room change saves and unbinds the
 * old draft before the new one is bound. Coroutines take a life token and test it after a wait
 * before they touch the host again. Temporary picture files are deleted once the text, the undo
 * steps, the stored draft and a running send have let go of them.
 */
#include "ui/room/page/room_composer_host.h"

#include "core/errors.h"
#include "core/spawn.h"
#include "core/task_timeout.h"
#include "core/worker_pool.h"
#include "log/log.h"
#include "media/file_cache/im_file_access.h"
#include "media/files/clipboard_images.h"
#include "media/files/im_file_pick_result.h"
#include "media/files/im_file_pickers.h"
#include "media/files/im_file_types.h"
#include "media/files/im_screen_capture.h"
#include "media/upload/im_file_upload_result.h"
#include "model/composer/collect_mentions.h"
#include "protocol/im/im_file_presentation_facts.h"
#include "protocol/im/im_kinds.h"
#include "protocol/im/staff_direct_group_source.h"
#include "state/composer/composer_height_store.h"
#include "state/composer/inline_image_controller.h"
#include "state/composer/inline_segments.h"
#include "state/im/im_store.h"
#include "state/room/room_chat_controller.h"
#include "state/room/room_paste_image.h"
#include "state/room/room_reply.h"
#include "state/shell/snack_bar_controller.h"
#include "state/voice/composer_voice.h"
#include "ui/composer/composer_dock.h"
#include "ui/composer/im_attach_sheets.h"
#include "ui/im/inline_image_text_edit.h"
#include "ui/image/image_preview_dialog.h"
#include "ui/kit/controls/accessible_parts.h"
#include "ui/kit/navigation/post_frame.h"
#include "ui/kit/overlays/overlay_layer.h"
#include "ui/kit/overlays/snack_bar_host.h"
#include "ui/room/message/room_view_contract.h"
#include "ui/room/page/room_drop_overlays.h"
#include "ui/room/page/room_mention_panel.h"
#include "ui/room/page/room_page.h"
#include "ui/room/page/room_reply_bar.h"

#include <QBuffer>
#include <QContextMenuEvent>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QKeyEvent>
#include <QMenu>
#include <QMimeData>
#include <QMouseEvent>
#include <QUrl>
#include <QVBoxLayout>
#include <QtConcurrent/QtConcurrentRun>
#include <qcoro/qcorofuture.h>

#include <cmath>

using namespace Qt::StringLiterals;

namespace pelican {

namespace {

const QString kTooLargeNotice = u"文件超过 100MB 限制"_s;
const QString kNineImagesNotice = u"一条消息最多 9 张图片，请分多条发送"_s;
const QString kStickerSendFailed = u"表情暂时无法发送，请重试"_s;
const QString kImageReadFailed = u"图片读取失败，请重试"_s;

/// The layer over the window while the mention panel shows: a press outside the panel closes it.
class RoomMentionLayer final : public QWidget {
public:
    RoomMentionLayer(std::function<void()> onOutside, QWidget* parent = nullptr)
        : QWidget(parent)
        , m_onOutside(std::move(onOutside))
    {
        setObjectName(u"room-mention-layer"_s);
        // Without focus of its own the layer leaves the keyboard in the editor, so typing goes on
        // narrowing the query and the arrow keys still reach handleMentionKey.
        setFocusPolicy(Qt::NoFocus);
        setAttribute(Qt::WA_NoSystemBackground);
    }

protected:
    void mousePressEvent(QMouseEvent* event) override
    {
        // Accepting stops the press here, so the click that closes the panel does not also act on
        // the parent widget.
        event->accept();
        if (m_onOutside)
            m_onOutside();
    }

private:
    std::function<void()> m_onOutside;
};

bool roomComposerPathsHold(const QSet<QString>& paths, const LocalFile& file) { return paths.contains(file.path); }

const QString kMobileDockKey = u"mobile-message-bar"_s;

} // namespace

// A difference under half a pixel counts as no movement: 56 against 56.4 gives false, 56 against
// 56.5 gives true.
bool roomMobileComposerHeightMoved(qreal held, qreal measured) { return std::abs(measured - held) >= 0.5; }

RoomPasteTextAction::RoomPasteTextAction(std::function<Task<bool>()> intent, std::function<void()> callingAction)
    : m_intent(std::move(intent))
    , m_callingAction(std::move(callingAction))
{
}

namespace {

// Takes its callbacks by value: the action may be gone before the image paste answers.
Task<> runRoomPasteTextAction(
    std::function<Task<bool>()> intent, std::function<void()> callingAction, std::function<bool()> alive)
{
    // True means the image paste dealt with the request, and the text paste must then stay out. An
    // exception counts as not taken, so the text paste still gets its turn.
    bool taken = false;
    try {
        if (intent)
            taken = co_await intent();
    } catch (...) {
        taken = false;
    }
    // The liveness test runs after the wait, when the editor may have gone. With no such function
    // given, the fallback runs unconditionally.
    if (!taken && callingAction && (!alive || alive()))
        callingAction();
}

} // namespace

Task<> RoomPasteTextAction::invoke(std::function<bool()> alive) const
{
    return runRoomPasteTextAction(m_intent, m_callingAction, std::move(alive));
}

RoomComposerHost::RoomComposerHost(RoomPage* page, RoomComposerInputs services, QWidget* parent)
    : QWidget(parent)
    , m_page(page)
    , m_services(std::move(services))
{
    setObjectName(u"room-composer-host"_s);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Maximum);
    m_input = new InlineImageController(
        [this](const InlineAttachment&, int ordinal) { removeInlineImageAt(ordinal); },
        [this](const InlineAttachment& attachment, int) { spawn(previewInlineImage(attachment)); }, this);
    // Text the host sets itself is heard here too; such edits set m_suppressInputSync around the
    // call and do their own bookkeeping afterwards.
    connect(m_input, &ChangeNotifier::changed, this, [this] { onInputChanged(); });
    m_outerLayout = new QVBoxLayout(this);
    m_outerLayout->setContentsMargins(0, 0, 0, 0);
    m_column = new QWidget(this);
    m_column->setObjectName(u"room-composer-column"_s);
    m_columnLayout = new QVBoxLayout(m_column);
    m_columnLayout->setSpacing(8);
    m_imageDropOverlay = new RoomImageComposerDropOverlay(this);
    m_imageDropOverlay->hide();
    if (m_page) {
        m_desktopDropOverlay = new RoomDesktopDropOverlay(m_page->displayTitle(), m_page);
        m_desktopDropOverlay->hide();
        // Desktop file drags arrive at the page, not at this widget, so eventFilter handles them
        // there, along with the resizing of the page-wide overlay.
        m_page->installEventFilter(this);
        connect(m_page, &RoomPage::paramsChanged, this, [this] { onPageParamsChanged(); });
        connect(m_page, &RoomPage::reEditRequested, this, [this](qint64 msgId) { reEdit(msgId); });
    }
    // The composer is made before the draft is bound, so that restoreDraft can reset its undo
    // history and push options into it. The stored height comes last, since loading it refreshes a
    // finished composer.
    rebuildComposer();
    bindDraft();
    spawn(loadComposerHeight());
}

RoomComposerHost::~RoomComposerHost()
{
    // Only the host's own state is read here: the page's members may already be gone.
    hideMentionPanel();
    // Disposal: a refused save leaves no orphan files; the composer itself stays as it is.
    const bool saved = saveDraft();
    // The save comes before the history is cleared: it sets m_lastComposerDraft, and
    // onImagesReleased spares the pictures of that draft.
    unbindStore();
    // The draft keeps the pictures of its text, not those only undo steps held.
    if (m_composer)
        m_composer->clearHistory();
    if (!saved)
        discardAllPendingImages(true);
}

RoomChatController* RoomComposerHost::controller() const { return m_page ? m_page->controller() : nullptr; }

bool RoomComposerHost::desktop() const { return m_page && m_page->params().desktop; }

bool RoomComposerHost::canUseRoom() const
{
    auto* c = controller();
    // Connected and without a fatal error. Pasting asks for less: handlePasteIntent tests the
    // fatal state alone, so an image can be staged while the connection is down.
    return c && c->connected() && !c->fatalKind();
}

RoomMentionPanel* RoomComposerHost::mentionPanel() const { return m_mentionPanelVisible ? m_mentionPanel.data() : nullptr; }

// ---- composer area ----

void RoomComposerHost::rebuildComposer()
{
    const bool isDesktop = desktop();
    // The widget is made again just when the layout kind changes; otherwise a refresh of its
    // options is enough. Text and pictures survive a rebuild because they live in m_input, which
    // belongs to the host.
    if (m_composer && m_composerDesktop == isDesktop) {
        syncComposer();
        return;
    }
    // The field's events stop reaching the filter before the old composer goes: it is half
    // destroyed while its children are.
    if (auto* old = m_composer) {
        // The history is cleared while m_composer still points here, so forgetRemovedImage can ask
        // this composer whether a remaining step holds a released picture.
        old->clearHistory();
        // Set to null before the delete, so a call that comes back during destruction takes its
        // path for having no composer.
        m_composer = nullptr;
        old->editor()->removeEventFilter(this);
        old->editor()->viewport()->removeEventFilter(this);
        delete old;
    }
    m_composerDesktop = isDesktop;
    // A new composer starts with its emoji panel closed.
    m_mobileEmojiPanelOpen = false;
    // These inputs are just enough to construct the widget; syncComposer below fills in the state
    // and the callbacks.
    ChatComposerInputs o;
    o.controller = m_input;
    o.layout = isDesktop ? ChatComposerLayout::DesktopMessage : ChatComposerLayout::MobileMessage;
    m_composer = new ChatComposer(o, m_column);
    m_composer->setObjectName(u"room-composer"_s);
    fillingAccessiblePart(m_composer->editor(), u"im-composer"_s);
    m_composer->editor()->installEventFilter(this);
    m_composer->editor()->viewport()->installEventFilter(this);
    m_columnLayout->addWidget(m_composer);
    if (isDesktop)
        m_columnLayout->setContentsMargins(20, 10, 20, 14);
    else
        m_columnLayout->setContentsMargins(8, 8, 8, 8);
    if (m_page)
        m_page->setAcceptDrops(isDesktop);
    syncComposer();
}

void RoomComposerHost::syncComposer()
{
    if (!m_composer)
        return;
    auto* c = controller();
    // m_listened tracks the controller whose changes refresh the options, apart from
    // m_boundController, which tracks the draft. The old connection goes first, so a former room
    // no longer triggers refreshes here.
    if (c != m_listened) {
        disconnect(m_controllerConnection);
        m_listened = c;
        if (c)
            m_controllerConnection = connect(c, &ChangeNotifier::changed, this, [this] { syncComposer(); });
    }
    // The options are built in full on each call, so a change to any field read here needs no more
    // than another call to syncComposer to show.
    ChatComposerInputs o;
    o.controller = m_input;
    o.hintText = u"发消息…"_s;
    o.sending = m_sending;
    o.enabled = !m_sending;
    // The field stays editable while the room is disconnected; sending also needs a usable room
    // and no image drop in progress.
    o.sendEnabled = canUseRoom() && !m_acceptingImageDrop;
    o.onSend = [this] { spawn(send()); };
    o.submitOnEnter = desktop();
    o.layout = m_composerDesktop ? ChatComposerLayout::DesktopMessage : ChatComposerLayout::MobileMessage;
    o.attachEnabled = true;
    if (m_services.pickers)
        o.onAttach = [this] { spawn(pickFiles()); };
    if (desktop() && m_services.screenCapturer)
        o.onScreenshot = [this] { spawn(captureDesktopScreenshot()); };
    o.voiceMessages = m_services.voiceMessages;
    o.onVoiceMessageRecorded = m_services.onVoiceMessageRecorded;
    o.emojiEnabled = true;
    if (!m_composerDesktop)
        o.onEmojiPanelChanged = [this](bool open) { onMobileEmojiPanelChanged(open); };
    o.onDesktopPreviewKey = [this](QKeyEvent& event) { return handlePreviewKey(event); };
    o.onAttachmentsReleased = [this](const QList<InlineAttachment>& released) { onImagesReleased(released); };
    o.stickerActions = stickerPanelActions();
    o.desktopHeight = m_desktopComposerHeight;
    o.onHeightChanged = [this](std::optional<double> height) {
        m_desktopComposerHeight = height;
        syncComposer();
        // The new height applies at once in either layout but is stored for the desktop alone. An
        // empty height is the reset: it clears the stored value.
        if (!desktop() || !m_services.heightStore)
            return;
        spawn(height ? m_services.heightStore->save(*height) : m_services.heightStore->clear());
    };
    m_composer->setOptions(std::move(o));
    // The dock may take the column over, so it is settled before the overlay reads the column's
    // rectangle.
    syncMobileDock();
    syncImageDropOverlay();
    if (!m_composerDesktop)
        scheduleMobileComposerMeasurement();
}

void RoomComposerHost::syncMobileDock()
{
    if (m_composerDesktop) {
        // The column moves back into the outer layout before the dock is retired: a deleted widget
        // takes its children with it, and the composer would go too.
        if (m_outerLayout->indexOf(m_column) < 0) {
            m_outerLayout->addWidget(m_column);
            m_column->show();
        }
        // The member is emptied before the old dock is retired, so eventFilter no longer matches
        // it.
        retireMobileDock(std::exchange(m_mobileDock, nullptr));
        return;
    }
    const int inset = composerBottomInset(this);
    // The dock is kept while both the flat look and the bottom inset are unchanged, which makes
    // this cheap to call on each refresh.
    if (m_mobileDock && m_dockFlat == m_mobileEmojiPanelOpen && m_dockBottomInset == inset)
        return;
    // The dock's look is fixed when it is made: a new one takes the column over.
    GlassPanel* old = m_mobileDock;
    m_dockFlat = m_mobileEmojiPanelOpen;
    m_dockBottomInset = inset;
    // The new dock has to hold the column before the old one is retired below, for the same reason
    // as on the desktop path: the column must not be deleted with its former parent.
    m_mobileDock = mobileComposerDock(m_column, m_dockFlat, kMobileDockKey, inset, this);
    m_mobileDock->installEventFilter(this);
    m_outerLayout->addWidget(m_mobileDock);
    m_column->show();
    m_mobileDock->show();
    retireMobileDock(old);
}

void RoomComposerHost::retireMobileDock(GlassPanel* dock)
{
    if (!dock)
        return;
    // Later, and nameless meanwhile: this may run inside the composer's own call.
    dock->removeEventFilter(this);
    // With an empty name, a search by object name does not find the retiring dock beside its
    // successor.
    dock->setObjectName(QString());
    dock->hide();
    dock->deleteLater();
}

void RoomComposerHost::onMobileEmojiPanelChanged(bool open)
{
    if (open == m_mobileEmojiPanelOpen)
        return;
    m_mobileEmojiPanelOpen = open;
    // Only the dock is made again here: the composer is inside its own call.
    syncMobileDock();
    scheduleMobileComposerMeasurement();
}

void RoomComposerHost::scheduleMobileComposerMeasurement()
{
    if (m_composerMeasureScheduled)
        return;
    // The flag folds several requests into one measurement, taken after the frame, when the layout
    // has had a chance to settle.
    m_composerMeasureScheduled = true;
    const auto life = m_life.token();
    addPostFrameCallback(this, [this, life] {
        if (!life)
            return;
        // Cleared before measuring, so a resize caused by the new height can schedule the next
        // measurement.
        m_composerMeasureScheduled = false;
        measureMobileComposer();
    });
}

void RoomComposerHost::measureMobileComposer()
{
    if (desktop() || !m_mobileDock || !m_mobileDock->isVisible())
        return;
    const qreal measured = m_mobileDock->height();
    if (roomMobileComposerHeightMoved(m_mobileComposerHeight, measured)) {
        m_mobileComposerHeight = measured;
        if (m_page)
            m_page->setMobileComposerHeight(measured);
    }
    // Listeners hear each measurement, even one that moved nothing; the page is told of real
    // changes alone.
    Q_EMIT mobileComposerMeasured(measured);
}

// On mobile the column sits inside the dock, so its origin is mapped into host coordinates, which
// the image drop overlay uses.
QRect RoomComposerHost::columnRect() const { return QRect(m_column->mapTo(this, QPoint(0, 0)), m_column->size()); }

void RoomComposerHost::syncReplyBar()
{
    // Deleted at once, so this must not run from the bar's own callback; cancelReply takes the
    // deferred way for that case.
    delete m_replyBar;
    m_replyBar = nullptr;
    if (!m_replyDraft)
        return;
    QString name = m_replyDraft->senderDisplay;
    // A sender without a display name is shown by the tail of the principal.
    if (name.isEmpty())
        name = principalTail(m_replyDraft->senderPrincipal);
    m_replyBar = new RoomReplyBar(name, m_replyDraft->excerpt, [this] { cancelReply(); }, m_column);
    m_columnLayout->insertWidget(0, m_replyBar);
    m_replyBar->show();
}

void RoomComposerHost::cancelReply()
{
    if (!m_replyDraft)
        return;
    m_replyDraft.reset();
    // The bar is deleted later: its own close click is still on the stack.
    if (m_replyBar) {
        m_replyBar->hide();
        m_replyBar->deleteLater();
        m_replyBar = nullptr;
    }
}

void RoomComposerHost::onPageParamsChanged()
{
    if (m_desktopDropOverlay)
        m_desktopDropOverlay->setTitle(m_page->displayTitle());
    // The page already answers with the new controller here, but the m_draft fields still describe
    // the old room. That is why saveDraft can write the old room's content before bindDraft moves
    // those fields on.
    if (controller() != m_boundController) {
        // Room switch: the old room keeps its draft; a refused save leaves no files.
        const bool saved = saveDraft();
        unbindStore();
        if (!saved)
            discardAllPendingImages(false);
        hideMentionPanel();
        bindDraft();
    }
    // Runs for any parameter change, since the desktop flag may have changed without a room
    // switch. With the same layout it ends in a plain refresh.
    rebuildComposer();
}

void RoomComposerHost::resizeEvent(QResizeEvent*)
{
    // Neither the overlay nor the mention panel is in a layout, so both must be placed by hand
    // whenever the host is resized.
    m_imageDropOverlay->setGeometry(columnRect());
    placeMentionPanel();
}

// ---- drafts ----

void RoomComposerHost::bindDraft()
{
    auto* c = controller();
    m_boundController = c;
    m_draftStore = m_page ? m_page->params().store : nullptr;
    m_draftRoomId = c ? c->roomId() : QString();
    // The generation ties the draft to one stay in the room. It goes with each save, and
    // onStoreChanged compares it to notice that the stay has ended.
    m_draftMembershipGeneration = m_draftStore ? m_draftStore->membershipGenerationOf(m_draftRoomId) : 0;
    restoreDraft(m_draftStore ? m_draftStore->composerDraftOf(m_draftRoomId) : nullptr);
    // Connected last, because onStoreChanged compares against the draft fields set above. Without
    // a store the composer works on, but nothing is kept.
    if (m_draftStore)
        m_storeConnection = connect(m_draftStore, &ChangeNotifier::changed, this, [this] { onStoreChanged(); });
}

void RoomComposerHost::unbindStore()
{
    disconnect(m_storeConnection);
    m_storeConnection = {};
}

void RoomComposerHost::restoreDraft(std::shared_ptr<const RoomComposerDraft> draft)
{
    // The steps belong to the text being replaced: the pictures only they held go, the rest
    // stays with its stored draft, and no undo reaches across drafts.
    if (m_composer)
        m_composer->clearHistory();
    // Remembered by pointer, not by content: onStoreChanged and saveDraft use it to recognise the
    // draft this host last wrote or loaded.
    m_lastComposerDraft = draft;
    // Replacing the text is no typing: without the flag, onInputChanged would compare two
    // unrelated drafts and could shift mention spans or forget pictures.
    m_suppressInputSync = true;
    m_input->restoreDraft(draft ? draft->value : TextEditingValue {}, draft ? draft->attachments : QList<InlineAttachment> {});
    m_suppressInputSync = false;
    // A step recorded by the restore itself must go as well, or one undo would bring the former
    // text back.
    if (m_composer)
        m_composer->forgetHistory();
    m_inputBaseline = m_input->text();
    m_mentionSpans = draft ? draft->mentions : QList<MentionSpan> {};
    m_replyDraft = draft ? draft->reply : std::nullopt;
    // The quoted message may have been recalled while the draft lay in the store. The reply is
    // dropped then, and the text stays.
    if (auto* c = controller(); m_replyDraft && c && c->isMessageRecalled(m_replyDraft->msgId))
        m_replyDraft.reset();
    m_uploadedImages = draft ? draft->uploadedImages : RoomInlineUploads {};
    // A draft stored in mid-send locks the composer again when the user returns to the room.
    // onStoreChanged lifts the lock once the store holds another draft.
    m_sending = draft && draft->sending;
    syncReplyBar();
    syncComposer();
}

std::shared_ptr<const RoomComposerDraft> RoomComposerHost::snapshot(bool sending) const
{
    auto draft = std::make_shared<RoomComposerDraft>();
    // The composing state of an input method is not carried into the draft, as it has no meaning
    // after a restore.
    draft->value = m_input->value().withoutComposing();
    draft->reply = m_replyDraft;
    draft->mentions = m_mentionSpans;
    draft->attachments = m_input->attachments();
    draft->uploadedImages = m_uploadedImages;
    draft->sending = sending;
    return draft;
}

bool RoomComposerHost::saveDraft()
{
    // During a send the store already has the sending snapshot. Saving over it would break the
    // pointer comparison by which send() finds its own draft, so the answer is just whether that
    // store is still there.
    if (m_sending && m_lastComposerDraft && m_lastComposerDraft->sending)
        return m_draftStore && !m_draftStore->isDisposed();
    if (!m_draftStore)
        return false;
    auto draft = snapshot(false);
    // A refused save leaves m_lastComposerDraft alone. Callers that then drop the content use the
    // false answer to clean up the temporary picture files.
    if (!m_draftStore->saveComposerDraft(m_draftRoomId, m_draftMembershipGeneration, draft))
        return false;
    m_lastComposerDraft = draft;
    return true;
}

void RoomComposerHost::onStoreChanged()
{
    if (!m_draftStore)
        return;
    if (m_draftStore->membershipGenerationOf(m_draftRoomId) != m_draftMembershipGeneration) {
        // The membership ended and the store dropped the room's state.
        discardAllPendingImages(false);
        restoreDraft(nullptr);
        return;
    }
    if (!m_sending)
        return;
    // Reached while a send is running. A different pointer means the send ended and its result was
    // stored, so the composer loads that: empty after success, the finished draft after a failure.
    auto stored = m_draftStore->composerDraftOf(m_draftRoomId);
    if (stored != m_lastComposerDraft)
        restoreDraft(stored);
}

// ---- input ----

void RoomComposerHost::onInputChanged()
{
    if (m_suppressInputSync)
        return;
    const QString text = m_input->text();
    // The controller also reports changes that leave the text alone, such as a moved caret; there
    // is nothing to follow then.
    if (text == m_inputBaseline)
        return;
    const auto& value = m_input->value();
    const int caret = value.selectionValid() ? value.selectionBase : int(text.size());
    // syncAfterEdit answers with the pictures this edit removed from the text. Their upload
    // results and files go too, unless an undo step still holds them.
    for (const auto& gone : m_input->syncAfterEdit(caret))
        forgetRemovedImage(gone);
    followMentionEdit(m_inputBaseline, text);
}

void RoomComposerHost::followMentionEdit(const QString& oldText, const QString& newText)
{
    auto outcome = applyMentionEdit(m_mentionSpans, oldText, newText);
    m_mentionSpans = outcome.spans;
    if (outcome.text) {
        // The edit was answered with a text of its own, which replaces what was typed. It is
        // written under suppression, so it does not come back here, and the panel closes because
        // its saved position may no longer fit.
        m_inputBaseline = *outcome.text;
        TextEditingValue v;
        v.text = *outcome.text;
        v.selectionBase = v.selectionExtent = outcome.cursor;
        setInputValue(v);
        resyncInlineBaseline();
        hideMentionPanel();
        return;
    }
    // A typed @ opens the panel, or restarts an open one at the new position with an empty query.
    // A negative index means the edit typed none.
    const int at = typedAtIndex(oldText, newText);
    if (at >= 0 && !mentionCandidates().empty()) {
        m_mentionAtIndex = at;
        m_inputBaseline = newText;
        showMentionPanel();
        return;
    }
    if (m_mentionPanelVisible) {
        const auto& value = m_input->value();
        const int caret = value.selectionValid() ? value.selectionBase : int(newText.size());
        if (const auto query = mentionQueryOf(newText, m_mentionAtIndex, caret)) {
            m_mentionQuery = *query;
            // The list changes with the query, so the old highlight would point at a different
            // entry.
            m_mentionHighlight = 0;
            refreshMentionPanel();
        } else {
            hideMentionPanel();
        }
    }
    m_inputBaseline = newText;
}

void RoomComposerHost::setInputValue(const TextEditingValue& value)
{
    m_suppressInputSync = true;
    try {
        m_input->setValue(value);
    } catch (...) {
        // Left set after an exception, the flag would make onInputChanged ignore later typing.
        m_suppressInputSync = false;
        throw;
    }
    m_suppressInputSync = false;
}

void RoomComposerHost::resyncInlineBaseline()
{
    const auto& value = m_input->value();
    const int caret = value.selectionValid() ? value.selectionBase : int(m_input->text().size());
    for (const auto& gone : m_input->syncAfterEdit(caret))
        forgetRemovedImage(gone);
    // Read after the sync, so the baseline matches whatever text the sync left behind.
    m_inputBaseline = m_input->text();
}

void RoomComposerHost::syncMentionSpansAfterProgrammaticEdit(const QString& oldText)
{
    // Adding or removing a picture shifts the text behind it, so the spans are carried over by the
    // same comparison that typing uses.
    m_mentionSpans = applyMentionEdit(m_mentionSpans, oldText, m_input->text()).spans;
    m_inputBaseline = m_input->text();
}

void RoomComposerHost::clearComposer()
{
    // Empties the text, its pictures and the mention spans. The reply, the upload results and the
    // files are left to the caller, since a failed send and a room change treat them differently.
    m_suppressInputSync = true;
    m_input->clear();
    m_suppressInputSync = false;
    m_mentionSpans.clear();
    m_inputBaseline.clear();
}

void RoomComposerHost::focusComposer(std::optional<TextEditingValue> selection)
{
    if (!m_composer)
        return;
    m_composer->editor()->setFocus(Qt::OtherFocusReason);
    // The saved selection is put back just when it still fits: one ending at 12 is dropped if the
    // text is now 8 long. The current value is copied, so nothing but the caret changes.
    if (selection && selection->selectionValid() && selection->selectionEnd() <= m_input->text().size()) {
        auto v = m_input->value();
        v.selectionBase = selection->selectionBase;
        v.selectionExtent = selection->selectionExtent;
        setInputValue(v);
    }
}

bool RoomComposerHost::reEdit(qint64 msgId)
{
    auto* c = controller();
    const std::optional<RoomReEditDraft> draft = c ? c->reEditDraftOf(msgId) : std::nullopt;
    if (!draft)
        return false;
    TextEditingValue value;
    value.text = draft->text;
    value.selectionBase = value.selectionExtent = int(draft->text.size());
    setInputValue(value);
    // The spans are rebuilt from the full text and its mention list, because setInputValue carries
    // text and caret but no mentions.
    m_mentionSpans = restoreMentionSpans(draft->text, draft->mentions);
    resyncInlineBaseline();
    hideMentionPanel();
    // The text taken back replaces the whole content, so a reply chosen for the former content no
    // longer belongs to it.
    m_replyDraft.reset();
    syncReplyBar();
    // The controller's copy is used up here; the next step stores the same content as the room's
    // ordinary draft.
    c->clearReEditDraft(msgId);
    saveDraft();
    syncComposer();
    focusComposer();
    return true;
}

void RoomComposerHost::focusInput() { focusComposer(); }

void RoomComposerHost::notice(const QString& text, bool error)
{
    // The signal goes out even when the page is hidden or gone; the snack bar needs a visible
    // page.
    Q_EMIT noticeShown(text, error);
    if (!m_page || !m_page->isVisible())
        return;
    SnackBarSpec spec;
    spec.text = text;
    spec.durationMs = 4000;
    spec.tone = error ? SnackBarTone::Error : SnackBarTone::Normal;
    SnackBarHost::show(m_page, spec);
}

// ---- keys ----

bool RoomComposerHost::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_mobileDock && event->type() == QEvent::Resize) {
        scheduleMobileComposerMeasurement();
        return false;
    }
    if (m_composer && watched == m_composer->editor()->viewport()) {
        auto* editor = m_composer->editor();
        if (event->type() == QEvent::MouseButtonPress) {
            auto* e = static_cast<QMouseEvent*>(event);
            // The menu event that follows a right press reads this flag with std::exchange, so it
            // counts for a single menu.
            m_editorThumbSecondaryPress
                = e->button() == Qt::RightButton && editor->thumbOrdinalAt(e->position().toPoint()) >= 0;
        } else if (event->type() == QEvent::ContextMenu) {
            auto* e = static_cast<QContextMenuEvent*>(event);
            // A thumbnail's secondary tap stays the editor's own (it swallows the menu).
            if (std::exchange(m_editorThumbSecondaryPress, false) || editor->thumbOrdinalAt(e->pos()) >= 0)
                return false;
            showEditorContextMenu(e->globalPos());
            return true;
        }
        return false;
    }
    // While the page is being destroyed it is no longer a RoomPage (its own members are gone): the cast fails.
    if (auto* page = qobject_cast<RoomPage*>(watched); page && page == m_page && desktop()) {
        switch (event->type()) {
        case QEvent::DragEnter: {
            auto* e = static_cast<QDragEnterEvent*>(event);
            // Drags without URLs are not taken, so they go on to the page's own handling.
            if (e->mimeData() && e->mimeData()->hasUrls()) {
                e->acceptProposedAction();
                setDesktopDropHover(true);
                return true;
            }
            break;
        }
        case QEvent::DragMove:
            // Moves are accepted only for a drag that was taken on entry; without accepting them
            // Qt would not deliver the drop.
            if (m_desktopDropHover) {
                static_cast<QDragMoveEvent*>(event)->acceptProposedAction();
                return true;
            }
            break;
        case QEvent::DragLeave:
            setDesktopDropHover(false);
            return true;
        case QEvent::Drop: {
            auto* e = static_cast<QDropEvent*>(event);
            const QList<QUrl> urls = e->mimeData() ? e->mimeData()->urls() : QList<QUrl> {};
            e->acceptProposedAction();
            handleDesktopDrop(urls);
            return true;
        }
        case QEvent::Resize:
            if (m_desktopDropOverlay)
                m_desktopDropOverlay->setGeometry(m_page->rect());
            // Not swallowed: the page still has to handle its own resize.
            break;
        default:
            break;
        }
    }
    return QWidget::eventFilter(watched, event);
}

ComposerKeyResult RoomComposerHost::handlePreviewKey(QKeyEvent& event)
{
    // The order of the tests matters: Escape ends a voice recording before it can close the
    // mention panel, and paste is looked at before the mention keys.
    if (event.type() == QEvent::KeyPress && event.key() == Qt::Key_Escape && m_services.voiceMessages
        && m_services.voiceMessages->phase() == VoiceMessagePhase::Recording) {
        m_services.voiceMessages->cancel();
        return ComposerKeyResult::Handled;
    }
    if (event.type() == QEvent::KeyPress && event.matches(QKeySequence::Paste)) {
        const RoomPasteTextAction action = composerPasteAction();
        if (!action.consumesKey())
            return ComposerKeyResult::Ignored;
        // Whether the clipboard holds an image is known only after a wait, but the key must be
        // answered now. It is claimed at once, and the action pastes text itself if no image turns
        // up.
        spawn(action.invoke([life = m_life.token(), editor = QPointer<InlineImageTextEdit>(m_composer->editor())] {
            return life && editor;
        }));
        return ComposerKeyResult::Handled;
    }
    return handleMentionKey(event);
}

QMenu* RoomComposerHost::editorMenu() const { return m_editorMenu; }

RoomPasteTextAction RoomComposerHost::composerPasteAction()
{
    // A layout change can replace the composer while the paste waits, so the editor is held by a
    // guarded pointer and tested before the fallback runs.
    QPointer<InlineImageTextEdit> editor = m_composer->editor();
    return RoomPasteTextAction([this] { return handlePasteIntent(); }, [editor] {
        if (editor)
            editor->paste();
    });
}

void RoomComposerHost::showEditorContextMenu(QPoint globalPos)
{
    auto* editor = m_composer->editor();
    delete m_editorMenu;
    m_editorMenu = editor->createStandardContextMenu();
    m_editorMenu->setObjectName(u"room-composer-context-menu"_s);
    m_editorMenu->setAttribute(Qt::WA_DeleteOnClose);
    // The stock "Paste" pastes text only: its place goes to the page's paste, which takes an
    // image first and falls back to that text paste.
    const auto actions = m_editorMenu->actions();
    // Qt gives its standard paste entry this object name. If there is no such entry, the menu is
    // shown as Qt made it.
    const auto stock = std::find_if(
        actions.begin(), actions.end(), [](const QAction* a) { return a->objectName() == u"edit-paste"_s; });
    if (stock != actions.end()) {
        const RoomPasteTextAction action = composerPasteAction();
        auto* paste = new QAction((*stock)->icon(), (*stock)->text(), m_editorMenu);
        paste->setObjectName(u"edit-paste"_s);
        paste->setShortcut((*stock)->shortcut());
        paste->setEnabled((*stock)->isEnabled() && action.isActionEnabled());
        connect(paste, &QAction::triggered, this, [this, action] {
            spawn(action.invoke([life = m_life.token(), editor = QPointer<InlineImageTextEdit>(m_composer->editor())] {
                return life && editor;
            }));
        });
        // The stock entry marks the place, so the new one goes in before it and the stock one is
        // removed afterwards.
        m_editorMenu->insertAction(*stock, paste);
        m_editorMenu->removeAction(*stock);
        delete *stock;
    }
    m_editorMenu->popup(globalPos);
}

ComposerKeyResult RoomComposerHost::handleMentionKey(QKeyEvent& event)
{
    if (!m_mentionPanelVisible)
        return ComposerKeyResult::Ignored;
    const bool down = event.type() == QEvent::KeyPress;
    const auto list = visibleMentionCandidates();
    // With no match just Escape is taken. Other keys, Enter included, go on to the editor, so a
    // message with an unmatched @ can still be sent.
    if (list.empty()) {
        if (down && event.key() == Qt::Key_Escape) {
            hideMentionPanel();
            return ComposerKeyResult::Handled;
        }
        return ComposerKeyResult::Ignored;
    }
    if (!down)
        return ComposerKeyResult::Ignored;
    const int count = int(list.size());
    switch (event.key()) {
    case Qt::Key_Down:
    case Qt::Key_Up: {
        const int step = event.key() == Qt::Key_Down ? 1 : -1;
        // Adding count before the second remainder keeps the result from going negative. With 3
        // entries, Up from 0 gives (-1 + 3) % 3 = 2, and Down from 2 gives 0.
        m_mentionHighlight = ((m_mentionHighlight + step) % count + count) % count;
        if (m_mentionPanel) {
            m_mentionPanel->setHighlight(m_mentionHighlight);
            m_mentionPanel->revealHighlight();
        }
        return ComposerKeyResult::Handled;
    }
    case Qt::Key_Return:
    case Qt::Key_Enter:
        // Auto-repeat picks nothing but is still handled, so a held Enter does not reach the
        // editor while the panel is open. The clamp covers a list that became shorter since the
        // highlight was set.
        if (!event.isAutoRepeat())
            selectMention(list[std::size_t(std::clamp(m_mentionHighlight, 0, count - 1))]);
        return ComposerKeyResult::Handled;
    case Qt::Key_Escape:
        if (!event.isAutoRepeat())
            hideMentionPanel();
        return ComposerKeyResult::Handled;
    default:
        return ComposerKeyResult::Ignored;
    }
}

// ---- mentions ----

std::vector<MentionCandidate> RoomComposerHost::mentionCandidates() const
{
    auto* c = controller();
    if (!c || !m_page)
        return {};
    const auto& p = m_page->params();
    std::vector<MentionCandidate> out;
    const QString me = c->myPrincipal().value_or(QString()).trimmed();
    // The entry for everyone needs a group chat, a loaded member list and a canonical staff
    // principal of one's own. It is left out once the text already mentions everyone.
    if (p.isGroup && p.isGroupChatScene && c->membersLoaded() && isCanonicalStaffPrincipal(me)) {
        bool allPresent = false;
        for (const auto& m : collectMentions(m_mentionSpans, m_input->text()))
            allPresent = allPresent || m.kind == u"all"_s;
        if (!allPresent)
            out.push_back(MentionCandidate::all(mentionAllAudienceCount(c->mentionableMembers(), me)));
    }
    // Groups offer their mentionable members; other rooms offer agents alone.
    for (const auto& m : p.isGroup ? c->mentionableMembers() : c->mentionableAgents())
        out.push_back(MentionCandidate::ofMember(m));
    return out;
}

std::vector<MentionCandidate> RoomComposerHost::visibleMentionCandidates() const
{
    return filterMentionCandidateItems(mentionCandidates(), m_mentionQuery);
}

void RoomComposerHost::showMentionPanel()
{
    m_mentionPanelVisible = true;
    // Also reached with the panel already open, when a second @ is typed, so the query and
    // highlight start over each time.
    m_mentionQuery.clear();
    m_mentionHighlight = 0;
    if (!m_mentionLayer) {
        auto* layer = OverlayLayer::of(this);
        if (layer) {
            m_mentionLayer = new RoomMentionLayer([this] { hideMentionPanel(); });
            m_mentionPanel = new RoomMentionPanel(m_mentionLayer);
            m_mentionPanel->onSelect = [this](const MentionCandidate& c) { selectMention(c); };
            layer->insert(m_mentionLayer, OverlayLayer::fill());
        }
    }
    if (m_mentionLayer) {
        m_mentionLayer->show();
        m_mentionLayer->raise();
    }
    refreshMentionPanel();
}

void RoomComposerHost::refreshMentionPanel()
{
    if (!m_mentionPanel || !m_page)
        return;
    const QString title = m_page->params().isGroup ? u"群成员"_s : u"选择 Agent"_s;
    m_mentionPanel->setContent(title, visibleMentionCandidates(), m_mentionHighlight);
    placeMentionPanel();
    m_mentionPanel->show();
}

void RoomComposerHost::placeMentionPanel()
{
    if (!m_mentionPanel || !m_mentionLayer || !m_mentionPanelVisible)
        return;
    const int maxWidth = int(theme().roomComposer.panelMaxWidth);
    // The column and the layer are in different branches of the widget tree, so the position goes
    // through the window they share.
    const QPoint topLeft = m_column->mapTo(window(), QPoint(0, 0));
    const QPoint inLayer = m_mentionLayer->mapFrom(window(), topLeft);
    // The column's width, raised to 200 and then cut to the theme's maximum: a column 150 wide
    // asks for 200, a very wide one gets the maximum.
    const int width = std::min(maxWidth, std::max(200, m_column->width()));
    const int height = m_mentionPanel->preferredHeight();
    // Its bottom-left corner on the column's top-left, 8 px above the composer (the card's
    // shadow margin is part of the widget).
    m_mentionPanel->setGeometry(inLayer.x(), inLayer.y() - height, width, height);
}

void RoomComposerHost::hideMentionPanel()
{
    if (!m_mentionPanelVisible)
        return;
    m_mentionPanelVisible = false;
    m_mentionQuery.clear();
    m_mentionHighlight = 0;
    if (m_mentionLayer) {
        m_mentionLayer->hide();
        // Deferred, because this can run inside the layer's own mouse press or the panel's
        // selection callback. The panel goes with the layer as its child, and both pointers are
        // cleared so the next @ builds new ones.
        m_mentionLayer->deleteLater();
        m_mentionLayer = nullptr;
        m_mentionPanel = nullptr;
    }
}

void RoomComposerHost::selectMention(const MentionCandidate& candidate)
{
    const int at = m_mentionAtIndex;
    const QString& text = m_input->text();
    // The saved index may be out of date by the time an entry is picked, so the @ must still be
    // there; otherwise some other text would be replaced.
    if (at < 0 || at >= text.size() || text[at] != u'@') {
        hideMentionPanel();
        return;
    }
    // A disabled entry does nothing and leaves the panel open for another choice.
    if (!candidate.enabled)
        return;
    const bool agent = candidate.member && candidate.member->roleKind() == RoleKind::Agent;
    // The replaced length is the query plus the @ itself: for a query of 2 characters, 3 are
    // replaced. An agent that may not be mentioned just closes the panel. Focus is not asked for,
    // as the editor kept it.
    if (!candidate.member || !agent || candidate.member->canMentionAgent())
        commitMentionInsert(candidate.mention, at, int(m_mentionQuery.size()) + 1, false);
    else
        hideMentionPanel();
}

void RoomComposerHost::commitMentionInsert(const ImMention& mention, int offset, int replaceLength, bool requestFocus)
{
    // Spans, baseline and text come from one result and belong together. A baseline that lagged
    // behind would make the next keystroke look like a larger edit and move the spans wrongly.
    const auto result = insertMentionToken(m_mentionSpans, m_input->text(), offset, mention, replaceLength);
    m_mentionSpans = result.spans;
    m_inputBaseline = result.text;
    TextEditingValue v;
    v.text = result.text;
    v.selectionBase = v.selectionExtent = result.cursor;
    setInputValue(v);
    resyncInlineBaseline();
    hideMentionPanel();
    if (requestFocus)
        focusComposer();
}

// ---- reply ----

bool RoomComposerHost::canReplyTo(const RoomChatRow& row) const { return pelican::canReplyTo(row); }

void RoomComposerHost::startReply(const RoomChatRow& row)
{
    // A reply has to name its message by both id and sequence number, so a row lacking either
    // cannot be quoted.
    if (!row.seq || !row.msgId || !m_page)
        return;
    const QString principal = row.senderPrincipal.value_or(QString());
    const QString name = principal.isEmpty() ? QString() : m_page->nameOf(principal);
    m_replyDraft = ImReplyDraft { *row.msgId, *row.seq, principal, name, replyExcerptOf(roomRowSummaryText(row)) };
    syncReplyBar();
    // In a group the reply also mentions the sender of the quoted message, but not when that is
    // the user.
    if (!m_page->params().isGroup || row.mine)
        return;
    const auto mention = replySenderMentionOf(principal, row.senderRole == RoleKind::Agent, name);
    if (!mention)
        return;
    // A second token for the same person is not added when the text already mentions them.
    for (const auto& held : collectMentions(m_mentionSpans, m_input->text()))
        if (held.id == mention->id)
            return;
    // The token goes to the very front and replaces nothing. The caret then goes to the end of the
    // whole text, not behind the token, so writing continues where the message ends.
    const auto result = insertMentionToken(m_mentionSpans, m_input->text(), 0, *mention, 0);
    m_mentionSpans = result.spans;
    m_inputBaseline = result.text;
    TextEditingValue v;
    v.text = result.text;
    v.selectionBase = v.selectionExtent = int(result.text.size());
    setInputValue(v);
    resyncInlineBaseline();
}

std::optional<ImMention> RoomComposerHost::senderQuickMentionOf(const RoomChatRow& row) const
{
    auto* c = controller();
    // The mention is built from the member list, so none is offered until the list has loaded and
    // while it is being refreshed. A running send blocks it too, because the content is locked.
    if (!c || !m_page || !m_page->params().isGroup || row.mine || row.isManagementEvent() || m_sending
        || c->fatalKind() || c->rosterLoading() || !c->membersLoaded())
        return std::nullopt;
    const QString principal = row.senderPrincipal.value_or(QString());
    return pelican::senderQuickMentionOf(c->members(), principal.isEmpty() ? QString() : m_page->nameOf(principal),
        row.senderRole == RoleKind::Agent, principal, c->myPrincipal().value_or(QString()));
}

void RoomComposerHost::quickMentionSender(const RoomChatRow& row)
{
    const auto mention = senderQuickMentionOf(row);
    if (!mention)
        return;
    const auto& value = m_input->value();
    const int length = int(m_input->text().size());
    // Uses the caret when it lies within the text, else the end: in a text of 9 characters a caret
    // at 5 stays 5, one at 12 becomes 9.
    const int caret = value.selectionValid() && value.selectionExtent <= length ? value.selectionExtent : length;
    commitMentionInsert(*mention, caret, 0, true);
}

// ---- sending ----

Task<> RoomComposerHost::send()
{
    // Covers a second Enter during a send, and a dragged image that is still being copied into the
    // message.
    if (m_sending || m_acceptingImageDrop)
        co_return;
    auto* c = controller();
    if (!c)
        co_return;
    const auto attachments = m_input->attachments();
    auto segments = splitInlineSegments(m_input->text(), attachments, m_mentionSpans);
    if (segments.isEmpty())
        co_return;
    const auto reply = m_replyDraft;
    const TextEditingValue selection = m_input->value();
    QPointer<RoomChatController> sentBy = c;
    QPointer<ImStore> store = m_draftStore;
    // Remembered so that having had no store from the start can be told apart, after the wait,
    // from a store that has gone since.
    const bool storeBound = bool(store);
    // Room and generation are copied because the members move on if the user changes rooms during
    // the send.
    const QString roomId = m_draftRoomId;
    const qint64 generation = m_draftMembershipGeneration;

    // This pointer stands for the attempt: after the wait, the stored draft is touched only if the
    // store still holds this very object.
    const auto sendingDraft = snapshot(true);
    // Shared with the controller for the length of the send, so uploads recorded in it before a
    // failure can be kept for the next try.
    auto attempt = std::make_shared<RoomInlineUploads>(m_uploadedImages);
    m_lastComposerDraft = sendingDraft;
    if (store)
        store->saveComposerDraft(roomId, generation, sendingDraft);
    QList<LocalFile> files;
    for (const auto& s : segments)
        if (const auto* image = std::get_if<InlineImageSegment>(&s))
            files.append(image->attachment.file);
    hideMentionPanel();
    m_sending = true;
    // Protects the files while the send may still read them: discardImageFile leaves any path in
    // this set alone.
    for (const auto& f : files)
        m_sendingImagePaths.insert(f.path);
    syncComposer();

    const auto life = m_life.token();
    ImInlineSendOutcome outcome;
    try {
        outcome = co_await c->sendInlineSegments(std::move(segments), reply, attempt);
    } catch (...) {
        outcome = ImInlineSendOutcome::failed(u"发送失败，请重试"_s);
    }
    const auto deleteSentFiles = [files] {
        for (const auto& f : files)
            if (f.ownedTemporary)
                QFile::remove(f.path);
    };
    if (life)
        for (const auto& f : files)
            m_sendingImagePaths.remove(f.path);
    // The host must live, the controller must live and it must still be the current one. Otherwise
    // the outcome concerns a room no longer shown, and the visible content is not touched.
    const bool sameRoom = life && sentBy && controller() == sentBy.data();
    if (sameRoom) {
        // Cleared before the store is written below. onStoreChanged passes over changes while no
        // send is marked as running, so the store's signal does not reload the draft in the middle
        // of this handling.
        m_sending = false;
        syncComposer();
    }
    bool storedFinished = false;
    // Success clears the stored draft; failure replaces it with one that is no longer sending and
    // keeps the uploads done so far. A draft that has taken its place meanwhile is left alone.
    if (store && store->composerDraftOf(roomId) == sendingDraft) {
        if (outcome.ok)
            store->saveComposerDraft(roomId, generation, nullptr);
        else
            storedFinished = store->saveComposerDraft(
                roomId, generation, std::make_shared<const RoomComposerDraft>(sendingDraft->finished(*attempt)));
    }
    if (!sameRoom) {
        // After leaving the room the files go if they were sent, or if no stored draft took them
        // over. A failed draft that was stored still needs them for its pictures.
        if (outcome.ok || !storedFinished)
            deleteSentFiles();
        if (life)
            Q_EMIT sendFinished(outcome.ok);
        co_return;
    }
    // Holds for a composer that had no store, or for a store that still counts the same
    // membership. If the membership ended during the send, the files are deleted and the composer
    // is emptied.
    if (!storeBound || (store && !store->isDisposed() && store->membershipGenerationOf(roomId) == generation)) {
        m_uploadedImages = *attempt;
        m_lastComposerDraft = store ? store->composerDraftOf(roomId) : nullptr;
        if (!outcome.ok) {
            QString text;
            // A failure tied to one picture names its place: for ordinal 2 the text begins "第 2
            // 张图发送失败：" followed by the reason, or by a plain request to try again.
            if (outcome.failedImageOrdinal)
                text = u"第 "_s + QString::number(*outcome.failedImageOrdinal) + u" 张图发送失败："_s
                    + outcome.message.value_or(u"请重试"_s);
            else
                text = outcome.message.value_or(u"发送失败"_s);
            notice(text, true);
            // The content stays; the caret goes back where it was.
            addPostFrameCallback(this, [this, selection] { focusComposer(selection); });
        } else {
            deleteSentFiles();
            m_uploadedImages.clear();
            m_replyDraft.reset();
            syncReplyBar();
            clearComposer();
            // The sent pictures' files are gone: no undo may bring them back.
            if (m_composer)
                m_composer->clearHistory();
            syncComposer();
        }
    } else {
        deleteSentFiles();
        restoreDraft(nullptr);
    }
    Q_EMIT sendFinished(outcome.ok);
}

// ---- images ----

void RoomComposerHost::forgetRemovedImage(const InlineAttachment& gone)
{
    // An undo step still holding the picture brings it back with its upload.
    if (m_composer && m_composer->historyHolds(gone.file.path))
        return;
    // From here nothing can bring the picture back, so its upload result goes together with its
    // file.
    m_uploadedImages.erase(gone.key);
    discardImageFile(gone.file);
}

void RoomComposerHost::onImagesReleased(const QList<InlineAttachment>& released)
{
    // A stored draft's pictures stay with it.
    QList<InlineAttachment> held = m_input->attachments();
    if (m_lastComposerDraft)
        held += m_lastComposerDraft->attachments;
    // Losing an undo step does not mean the picture is unused: one still in the text or in the
    // last draft is passed over.
    for (const InlineAttachment& a : released)
        if (std::none_of(held.begin(), held.end(), [&](const InlineAttachment& h) { return h.sameAs(a); }))
            forgetRemovedImage(a);
}

void RoomComposerHost::discardImageFile(const LocalFile& file)
{
    // Files the composer does not own, such as a picture from the user's disk, are not deleted,
    // and neither are files a running send may still be reading.
    if (!file.ownedTemporary || roomComposerPathsHold(m_sendingImagePaths, file))
        return;
    if (m_composer && m_composer->historyHolds(file.path))
        return;
    if (QFile::exists(file.path) && !QFile::remove(file.path))
        Log::w(u"im_capture"_s, u"discard staged screenshot failed (FileSystemError)"_s);
}

void RoomComposerHost::discardAllPendingImages(bool disposing)
{
    // Taken before clearComposer empties the list, or there would be no paths left to delete.
    const QList<InlineAttachment> held = m_input->attachments();
    if (!disposing)
        clearComposer();
    // The pictures only undo steps held go with the steps.
    if (m_composer)
        m_composer->clearHistory();
    // This comes after the history is cleared, because discardImageFile spares a file that an undo
    // step still holds.
    for (const auto& a : held)
        discardImageFile(a.file);
    m_uploadedImages.clear();
}

bool RoomComposerHost::insertInlineImage(const InlineAttachment& attachment)
{
    const QString before = m_input->text();
    const auto held = m_input->attachments();
    m_suppressInputSync = true;
    const bool inserted = m_input->insertAttachmentAtCursor(attachment);
    m_suppressInputSync = false;
    if (!inserted) {
        // The file was handed over with the call, so a refused insert has to delete it; the caller
        // does no cleanup of its own.
        discardImageFile(attachment.file);
        return false;
    }
    syncMentionSpansAfterProgrammaticEdit(before);
    const auto now = m_input->attachments();
    // The insert can push out pictures that were in the text before. Comparing the lists from
    // before and after finds them, and their uploads and files go.
    for (const auto& old : held) {
        const bool kept = std::any_of(now.begin(), now.end(), [&](const InlineAttachment& a) { return a.sameAs(old); });
        if (!kept) {
            m_uploadedImages.erase(old.key);
            discardImageFile(old.file);
        }
    }
    syncComposer();
    return true;
}

namespace {

// Exceptions do not cross the worker as themselves: an unreadable file is none.
std::optional<QByteArray> readAspectBytes(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    return file.readAll();
}

QSize aspectHeaderSize(const QByteArray& bytes)
{
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    // The reader takes the size from the image header without decoding the pixels. Bytes it cannot
    // read give an invalid size, which resolveAspect turns down.
    return QImageReader(&buffer).size();
}

// Both steps run on a worker under a limit: a file on a stalled share must not hold the page, and
// a read that never answers leaves the image at the default aspect.
template <typename T> Task<T> aspectStep(QFuture<T> future) { co_return co_await std::move(future); }

} // namespace

Task<std::optional<double>> RoomComposerHost::resolveAspect(QString path)
{
    try {
        const auto bytes = co_await withTimeout(
            aspectStep(QtConcurrent::run(workerPool(), readAspectBytes, path)), kAspectReadLimitMs);
        if (!bytes) {
            Log::w(u"im_capture"_s, u"resolve aspect failed (FileSystemError)"_s);
            co_return std::nullopt;
        }
        const QSize size = co_await withTimeout(
            aspectStep(QtConcurrent::run(workerPool(), aspectHeaderSize, *bytes)),
            kAspectReadLimitMs);
        // Width over height: 1600 by 900 gives about 1.78. An invalid size is -1 by -1 and falls
        // through to the log line, which also avoids a division by zero.
        if (size.width() >= 1 && size.height() > 0)
            co_return double(size.width()) / double(size.height());
        Log::w(u"im_capture"_s, u"resolve aspect failed (FormatError)"_s);
    } catch (const std::exception& e) {
        Log::w(u"im_capture"_s, u"resolve aspect failed ("_s + exceptionTypeName(e) + u")"_s);
    }
    co_return std::nullopt;
}

Task<bool> RoomComposerHost::stageOwnedDraftImage(LocalFile file, std::function<bool()> stillValid)
{
    // Staging takes the file over, so each refusal below has to delete it if it is temporary.
    const auto drop = [](const LocalFile& f) {
        if (f.ownedTemporary)
            QFile::remove(f.path);
    };
    const auto gated = gateImFiles({ file });
    if (!gated.oversized.isEmpty()) {
        drop(file);
        notice(kTooLargeNotice);
        co_return false;
    }
    if (gated.accepted.isEmpty() || (stillValid && !stillValid())) {
        drop(file);
        co_return false;
    }
    if (m_input->isFull()) {
        drop(file);
        notice(kNineImagesNotice);
        co_return false;
    }
    const auto life = m_life.token();
    const auto aspect = co_await resolveAspect(file.path);
    // The room or the dragged row may have changed while the aspect was read. The life token is
    // tested first, because the notices and the input below belong to the host.
    if (!life || (stillValid && !stillValid())) {
        drop(file);
        co_return false;
    }
    // Asked again after the wait, since another picture may have taken the last place meanwhile.
    if (m_input->isFull()) {
        drop(file);
        notice(kNineImagesNotice);
        co_return false;
    }
    InlineAttachment attachment;
    attachment.file = std::move(file);
    // An unreadable size does not refuse the picture; it is shown at the default aspect.
    attachment.aspect = aspect.value_or(kUnknownAspect);
    co_return insertInlineImage(attachment);
}

void RoomComposerHost::removeInlineImageAt(int index)
{
    const QString before = m_input->text();
    m_suppressInputSync = true;
    const auto removed = m_input->removeAttachmentAt(index);
    m_suppressInputSync = false;
    if (!removed)
        return;
    syncMentionSpansAfterProgrammaticEdit(before);
    // Removing a picture is no edit to undo: it goes for good, and with it the steps that held it.
    if (m_composer)
        m_composer->clearHistory();
    // This has to follow the clearing of the history, since forgetRemovedImage keeps a picture
    // that an undo step still holds.
    forgetRemovedImage(*removed);
    syncComposer();
}

Task<> RoomComposerHost::previewInlineImage(InlineAttachment attachment)
{
    // The preview takes the focus, so the caret is saved now and put back after it closes,
    // provided it still fits the text.
    const TextEditingValue selection = m_input->value();
    const auto life = m_life.token();
    if (m_services.previewImage)
        co_await m_services.previewImage(this, attachment.file.path);
    else
        co_await showImagePreviewFile(this, attachment.file.path);
    if (life)
        focusComposer(selection);
}

// ---- paste and screenshot ----

Task<bool> RoomComposerHost::handlePasteIntent()
{
    auto* c = controller();
    // False hands the request to the text paste, true ends it. All these cases fall back to text,
    // including a second paste while the first is still reading.
    if (!desktop() || m_mentionPanelVisible || !c || c->fatalKind() || m_pasting || !m_services.clipboard)
        co_return false;
    const QString tag = u"im_clipboard"_s;
    Log::d(tag, u"paste requested connected="_s + (c->connected() ? u"true"_s : u"false"_s));
    QPointer<RoomChatController> pastedInto = c;
    m_pasting = true;
    const auto life = m_life.token();
    auto clipboard = m_services.clipboard;
    std::optional<LocalFile> file;
    try {
        auto found = co_await readRoomPastedImage(*clipboard);
        // The host is gone, so nobody would stage or delete the file later. True also keeps the
        // text paste from running.
        if (!life) {
            if (found.file)
                QFile::remove(found.file->path);
            co_return true;
        }
        file = found.file;
        if (found.tooLarge) {
            notice(kTooLargeNotice);
            m_pasting = false;
            co_return true;
        }
        if (!file) {
            Log::d(tag, u"no supported image in clipboard"_s);
            m_pasting = false;
            co_return false;
        }
        // If the room changed while the clipboard was read, the image is deleted instead of
        // landing in another conversation, and no text is pasted in its place.
        if (desktop() && pastedInto && controller() == pastedInto.data()) {
            co_await stageOwnedDraftImage(*file);
            if (life) {
                Log::d(tag, u"image staged connected="_s + (canUseRoom() ? u"true"_s : u"false"_s));
                m_pasting = false;
            }
            co_return true;
        }
        QFile::remove(file->path);
        m_pasting = false;
        co_return true;
    } catch (const std::exception& e) {
        Log::w(tag, u"paste failed ("_s + exceptionTypeName(e) + u")"_s);
        if (file)
            QFile::remove(file->path);
        if (life)
            m_pasting = false;
        // An error before an image was found lets the text paste run; after one was found the
        // request counts as taken.
        co_return bool(file);
    }
}

Task<> RoomComposerHost::captureDesktopScreenshot()
{
    if (!desktop() || m_capturingScreenshot || !canUseRoom() || !m_services.screenCapturer)
        co_return;
    // Allows one capture at a time. It stays set for the whole wait and is cleared as soon as the
    // result is in, before staging starts.
    m_capturingScreenshot = true;
    auto capturer = m_services.screenCapturer;
    const auto life = m_life.token();
    const auto result = co_await capturer->captureRegion();
    // No host is left to take the picture, so its file is removed here.
    if (!life) {
        if (result.file)
            QFile::remove(result.file->path);
        co_return;
    }
    m_capturingScreenshot = false;
    switch (result.status) {
    case ImScreenCaptureStatus::Captured:
        if (result.file)
            co_await stageOwnedDraftImage(*result.file);
        break;
    case ImScreenCaptureStatus::Cancelled:
        break;
    case ImScreenCaptureStatus::PermissionDenied:
        co_await capturer->openPermissionSettings();
        if (life)
            notice(u"已打开系统设置：请点击左下角“+”添加“鹈鹕AI”，开启后重启应用"_s, true);
        break;
    case ImScreenCaptureStatus::Failed:
        notice(u"截图失败，请重试"_s, true);
        break;
    }
}

// ---- files ----

bool RoomComposerHost::queueFileWithFeedback(LocalFile file, std::function<void(const ImFileUploadResult&)> onUploaded)
{
    auto* c = controller();
    if (!c)
        return false;
    // A refusal leaves its reason in the controller's fileNotice, which is shown when there is
    // one.
    if (c->sendFile(std::move(file), std::move(onUploaded)))
        return true;
    if (c->fileNotice())
        notice(*c->fileNotice(), true);
    return false;
}

void RoomComposerHost::enqueueGatedFiles(const QList<LocalFile>& files)
{
    if (files.isEmpty())
        return;
    const auto gated = gateImFiles(files);
    // One notice covers all oversized files together, and the remaining files are still queued.
    if (!gated.oversized.isEmpty())
        notice(kTooLargeNotice);
    for (const auto& f : gated.accepted)
        queueFileWithFeedback(f);
}

Task<> RoomComposerHost::pickFiles()
{
    if (!canUseRoom() || !m_services.pickers)
        co_return;
    const auto life = m_life.token();
    ImFilePickers pickers(m_services.pickers);
    QList<LocalFile> files;
    if (desktop())
        files = co_await pickImFilesWithFeedback(this, pickers);
    else
        files = co_await showImAttachSheet(this, pickers);
    // The host may be gone after the picker or sheet closes, and queueing needs its controller.
    if (!life)
        co_return;
    for (const auto& f : files)
        queueFileWithFeedback(f);
}

void RoomComposerHost::setDesktopDropHover(bool hover)
{
    if (m_desktopDropHover == hover || !m_desktopDropOverlay)
        return;
    m_desktopDropHover = hover;
    // The overlay is not in a layout, so its title and size are brought up to date at the moment
    // it changes visibility.
    m_desktopDropOverlay->setTitle(m_page->displayTitle());
    m_desktopDropOverlay->setGeometry(m_page->rect());
    m_desktopDropOverlay->setVisible(hover);
    if (hover)
        m_desktopDropOverlay->raise();
}

void RoomComposerHost::handleDesktopDrop(const QList<QUrl>& urls)
{
    // The hover ends first, so the overlay goes away even when the room cannot take the files.
    setDesktopDropHover(false);
    if (!canUseRoom())
        return;
    QList<LocalFile> files;
    for (const auto& url : urls) {
        // Web links are skipped here, and folders and missing paths just below, so a mixed drop
        // still sends its regular files.
        if (!url.isLocalFile())
            continue;
        const QString path = url.toLocalFile();
        const QFileInfo info(path);
        if (path.isEmpty() || !info.isFile())
            continue;
        LocalFile f;
        f.path = path;
        // Qt hands "/" paths on every platform: the name is split on both separators.
        f.name = fileNameOfPath(path);
        f.size = info.size();
        f.mime = mimeOfName(f.name);
        files.append(f);
    }
    enqueueGatedFiles(files);
}

// ---- timeline image drop ----

std::optional<ImFileMeta> RoomComposerHost::freshRoomImage(
    const RoomImageDragRef& ref, const std::optional<QString>& fingerprint) const
{
    auto* c = controller();
    if (!m_page || !desktop() || m_sending || !c || c->fatalKind() || ref.roomId != c->roomId())
        return std::nullopt;
    // Without a download function or a file cache there would be no way to get at the picture's
    // bytes.
    if (!m_services.downloadImage && !m_page->params().fileCache)
        return std::nullopt;
    const auto rows = c->rows();
    if (!rows)
        return std::nullopt;
    for (const auto& row : *rows) {
        // The first row with this sequence number decides: it either passes all the tests below or
        // refuses the drag. Later rows are not looked at.
        if (!row || row->seq != ref.seq)
            continue;
        if (row->state != RoomRowState::Sent || row->mediaKind != ImMediaPresentationKind::Image)
            return std::nullopt;
        const auto meta = roomFileMenuMeta(*row);
        if (!meta || !meta->mime.startsWith(u"image/"_s))
            return std::nullopt;
        // Without a fingerprint any image row will do, as at the start of a drag. With one, the
        // row must still describe the same file as when the drop began.
        if (fingerprint && roomFileMetaFingerprint(*meta) != *fingerprint)
            return std::nullopt;
        return meta;
    }
    return std::nullopt;
}

bool RoomComposerHost::canAcceptRoomImageDrop(const RoomImageDragRef& ref) const
{
    return !m_acceptingImageDrop && !m_input->isFull() && freshRoomImage(ref, std::nullopt).has_value();
}

void RoomComposerHost::roomImageDragHover(const RoomImageDragRef& ref)
{
    m_imageDragHovering = true;
    // Hover reports repeat while the pointer moves, so the limit notice is shown once and its flag
    // is cleared when the drag leaves.
    if (m_input->isFull() && !m_imageDropLimitNoticeShown && freshRoomImage(ref, std::nullopt)) {
        notice(kNineImagesNotice);
        m_imageDropLimitNoticeShown = true;
    }
    syncImageDropOverlay();
    // While a drop is being copied the busy look set by syncImageDropOverlay stays.
    if (m_imageDropOverlay->isVisible() && !m_acceptingImageDrop)
        m_imageDropOverlay->setLook(m_input->isFull() ? RoomImageDropLook::Reject : RoomImageDropLook::Accept);
}

void RoomComposerHost::roomImageDragOver(const RoomImageDragRef& ref, bool over)
{
    if (over)
        roomImageDragHover(ref);
    else
        roomImageDragLeft();
}

void RoomComposerHost::roomImageDragLeft()
{
    m_imageDragHovering = false;
    m_imageDropLimitNoticeShown = false;
    syncImageDropOverlay();
}

void RoomComposerHost::syncImageDropOverlay()
{
    if (!m_imageDropOverlay)
        return;
    // The overlay outlasts the drag: it stays up while the dropped picture is being copied, when
    // nothing hovers any more.
    const bool shown = m_acceptingImageDrop || m_imageDragHovering;
    if (m_acceptingImageDrop)
        m_imageDropOverlay->setLook(RoomImageDropLook::Busy);
    m_imageDropOverlay->setGeometry(columnRect());
    m_imageDropOverlay->setVisible(shown);
    if (shown)
        m_imageDropOverlay->raise();
}

bool RoomComposerHost::acceptRoomImageDrop(const RoomImageDragRef& ref)
{
    m_imageDragHovering = false;
    if (m_acceptingImageDrop)
        return false;
    if (m_input->isFull()) {
        notice(kNineImagesNotice);
        syncImageDropOverlay();
        return false;
    }
    const auto meta = freshRoomImage(ref, std::nullopt);
    if (!meta) {
        syncImageDropOverlay();
        return false;
    }
    // True tells the caller that the copy has started. The picture may still be refused later,
    // which then shows as a notice or as a silent stop.
    spawn(runRoomImageDrop(ref, *meta));
    return true;
}

Task<> RoomComposerHost::runRoomImageDrop(RoomImageDragRef ref, ImFileMeta meta)
{
    const QString fingerprint = roomFileMetaFingerprint(meta);
    // The pointer's identity marks this drop; the number inside is not used.
    auto token = std::make_shared<int>(0);
    m_imageDropToken = token;
    m_acceptingImageDrop = true;
    m_imageDropLimitNoticeShown = false;
    syncComposer();
    const auto life = m_life.token();
    // Asks freshRoomImage and not canAcceptRoomImageDrop, because the latter answers false as long
    // as this drop keeps the host busy.
    const auto fresh = [this, life, ref, fingerprint] { return life && freshRoomImage(ref, fingerprint).has_value(); };
    std::optional<LocalFile> copy;
    try {
        co_await copyRoomImageIn(meta, fresh, copy);
    } catch (const std::exception& e) {
        Log::w(u"im_drag"_s, u"action=stage exception="_s + exceptionTypeName(e));
        // copy holds a value just while no one else has taken the file, so an exception in between
        // can still clean it up.
        if (copy)
            QFile::remove(copy->path);
        if (life)
            notice(kImageReadFailed, true);
    }
    // Only the current drop ends the busy state: a stale one finishing late must not.
    if (life && m_imageDropToken == token) {
        m_imageDropToken.reset();
        m_acceptingImageDrop = false;
        syncComposer();
    }
}

Task<> RoomComposerHost::copyRoomImageIn(ImFileMeta meta, std::function<bool()> fresh, std::optional<LocalFile>& copy)
{
    ImFileCacheAccess* cache = m_page->params().fileCache;
    auto cached = m_services.cachedImagePath;
    auto download = m_services.downloadImage;
    const auto life = m_life.token();
    std::optional<QString> path;
    try {
        // A lookup function from the services goes before the page's cache. If the lookup throws,
        // the path stays empty and the download below is tried.
        path = cached ? cached(meta) : (cache ? cache->localPathOf(meta) : std::nullopt);
    } catch (const std::exception& e) {
        Log::w(u"im_drag"_s, u"action=local_lookup exception="_s + exceptionTypeName(e));
    }
    if (!fresh())
        co_return;
    if (!path) {
        try {
            if (download)
                path = co_await download(meta);
            else if (cache)
                path = co_await cache->download(meta);
        } catch (const std::exception& e) {
            Log::w(u"im_drag"_s, u"action=download exception="_s + exceptionTypeName(e));
            // A failed download ends in the same notice as an empty path, unless the drop has gone
            // stale meanwhile; then it stops without a word.
            path.reset();
        }
        if (!fresh())
            co_return;
    }
    if (!path || path->trimmed().isEmpty()) {
        notice(u"图片下载失败，请重试"_s, true);
        co_return;
    }
    // The message gets its own copy, so that deleting a staged picture later does not remove the
    // cached file it came from.
    auto result = co_await copyImImageToOwnedDraft(*path);
    copy = result.file;
    if (!fresh()) {
        if (copy)
            QFile::remove(copy->path);
        // Emptied after the delete, so the caller's error handling does not try to remove the same
        // file again.
        copy.reset();
        co_return;
    }
    switch (result.status) {
    case ImDraftImageCopyStatus::Copied:
        if (copy) {
            // Staging owns the file from here: it deletes it when it refuses.
            const LocalFile staged = *std::exchange(copy, std::nullopt);
            // The same freshness test goes along, since staging waits once more while it reads the
            // aspect.
            if (co_await stageOwnedDraftImage(staged, fresh) && life)
                focusComposer();
        } else {
            notice(kImageReadFailed, true);
        }
        break;
    case ImDraftImageCopyStatus::Unsupported:
        notice(u"暂不支持拖入该图片格式"_s, true);
        break;
    case ImDraftImageCopyStatus::TooLarge:
        notice(kTooLargeNotice);
        break;
    case ImDraftImageCopyStatus::Unreadable:
        notice(kImageReadFailed, true);
        break;
    }
}

// ---- stickers ----

std::optional<StickerPanelActions> RoomComposerHost::stickerPanelActions()
{
    if (!m_services.stickerLibrary)
        return std::nullopt;
    StickerPanelActions actions;
    actions.library = m_services.stickerLibrary;
    actions.onSelect = [this](const StickerSelection& s) { spawn(sendSticker(s)); };
    actions.onAdd = [this] { spawn(addStickerFromGallery()); };
    actions.onRemove = [this](const StickerFavorite& f) { spawn(removeStickerFavorite(f)); };
    return actions;
}

Task<> RoomComposerHost::sendSticker(StickerSelection selection)
{
    QPointer<StickerLibrary> library = m_services.stickerLibrary;
    if (!library || !canUseRoom())
        co_return;
    if (const auto* builtin = std::get_if<BuiltinStickerSelection>(&selection)) {
        if (builtin->sticker)
            co_await sendBuiltinSticker(builtin->sticker);
        co_return;
    }
    const auto* favorite = std::get_if<FavoriteStickerSelection>(&selection);
    if (!favorite)
        co_return;
    // Copied, so the favourite stays valid through the waits below whatever happens to the
    // selection.
    const StickerFavorite fav = favorite->favorite;
    // The paths go from cheapest to dearest: a built-in sticker, a document already known to the
    // favourite, a remembered upload, and last an upload of the local file. An unknown built-in id
    // falls through to the next.
    if (fav.builtinId) {
        if (const auto* sticker = builtinStickerById(*fav.builtinId)) {
            co_await sendBuiltinSticker(sticker);
            co_return;
        }
    }
    if (fav.hasSourceDoc()) {
        sendStickerMeta(*fav.docId, fav.h.value_or(0), fav.mime, fav.wireName(), fav.size, *fav.url, fav.w.value_or(0));
        co_return;
    }
    if (const auto memo = library->uploadMemoFor(fav.uploadKey())) {
        sendStickerMeta(memo->docId, fav.h.value_or(0), fav.mime, fav.wireName(), memo->size, memo->url, fav.w.value_or(0));
        co_return;
    }
    QPointer<RoomChatController> sentBy = controller();
    const auto life = m_life.token();
    const auto file = co_await library->favoriteLocalFile(fav);
    // If the room changed while the file was fetched, nothing is sent, so the sticker does not
    // land in a room the user did not choose.
    if (!life || !sentBy || controller() != sentBy.data())
        co_return;
    if (!file) {
        notice(u"该表情的本地文件已丢失，请重新收藏"_s);
        co_return;
    }
    const QString key = fav.uploadKey();
    // Remembering the result under the upload key lets the next send take the memo path above. The
    // callback can outlive the panel, so the library is held by a guarded pointer.
    queueFileWithFeedback(*file, [library, key](const ImFileUploadResult& r) {
        if (library)
            library->rememberUpload(key, r.resourceId(), r.uploadedBytes(), r.url());
    });
}

Task<> RoomComposerHost::sendBuiltinSticker(const BuiltinSticker* sticker)
{
    QPointer<StickerLibrary> library = m_services.stickerLibrary;
    if (!library || !sticker)
        co_return;
    library->markBuiltinUsed(sticker->id);
    const auto file = library->builtinLocalFile(*sticker, m_services.loadAsset);
    if (!file) {
        notice(kStickerSendFailed);
        co_return;
    }
    const QString key = sticker->uploadKey();
    // The memo counts only if its size equals that of the current file: a memo of 20480 bytes
    // against a file of 18000 leads to a fresh upload, which then replaces the remembered one.
    if (const auto memo = library->uploadMemoFor(key); memo && memo->size == file->size) {
        sendStickerMeta(memo->docId, sticker->pixelSize, sticker->mime, sticker->fileName(), memo->size, memo->url,
            sticker->pixelSize);
        co_return;
    }
    queueFileWithFeedback(*file, [library, key](const ImFileUploadResult& r) {
        if (library)
            library->rememberUpload(key, r.resourceId(), r.uploadedBytes(), r.url());
    });
}

void RoomComposerHost::sendStickerMeta(
    const QString& docId, int height, const QString& mime, const QString& name, qint64 size, const QString& url, int width)
{
    auto* c = controller();
    if (!c)
        return;
    ImFileMeta meta;
    meta.docId = docId;
    meta.url = url;
    meta.name = name;
    meta.size = size;
    meta.mime = mime;
    meta.w = width;
    meta.h = height;
    meta.kind = u"sticker"_s;
    QString text;
    try {
        text = meta.encode();
    } catch (const std::exception&) {
        notice(kStickerSendFailed);
        return;
    }
    // The encoded text is parsed back before it is sent. Values that would not be read as a
    // sticker again end in a notice instead of a broken message.
    const auto decoded = ImFileMeta::fromContent(text);
    if (!decoded || !decoded->isSticker()) {
        notice(kStickerSendFailed);
        return;
    }
    c->send(text, {}, u"file"_s);
}

Task<> RoomComposerHost::addStickerFromGallery()
{
    QPointer<StickerLibrary> library = m_services.stickerLibrary;
    if (!library || !m_services.pickers)
        co_return;
    const auto life = m_life.token();
    ImFilePickers pickers(m_services.pickers);
    const auto picked = co_await pickers.pickImageFiles();
    if (!life || !library)
        co_return;
    // One sticker is added per pick: the first accepted file. Oversized files are reported just
    // when no file was accepted.
    if (!picked.accepted.isEmpty()) {
        const auto& first = picked.accepted.first();
        const auto result = library->addFromFile(first.path, first.mime);
        if (const auto text = stickerAddNotice(result.status))
            notice(*text);
    } else if (!picked.oversized.isEmpty()) {
        if (const auto text = stickerAddNotice(StickerAddStatus::TooLarge))
            notice(*text);
    }
}

Task<> RoomComposerHost::removeStickerFavorite(StickerFavorite favorite)
{
    QPointer<StickerLibrary> library = m_services.stickerLibrary;
    if (!library)
        co_return;
    const auto life = m_life.token();
    bool confirmed = false;
    if (m_services.confirm)
        confirmed = co_await m_services.confirm(this, stickerRemovalQuestion());
    else
        confirmed = co_await ConfirmDialog::ask(this, stickerRemovalQuestion()) == DialogAnswer::Confirmed;
    // The library may disappear while the question is open, so it is tested again along with the
    // host before anything is removed.
    if (!confirmed || !life || !library)
        co_return;
    if (!library->remove(favorite.id))
        notice(stickerRemoveFailedNotice());
}

// ---- height ----

Task<> RoomComposerHost::loadComposerHeight()
{
    // The constructor starts this once. A host that begins in the mobile layout does not load the
    // stored height.
    if (!desktop() || !m_services.heightStore)
        co_return;
    const auto height = m_services.heightStore->load();
    if (height) {
        m_desktopComposerHeight = height;
        syncComposer();
    }
}

RoomComposerHost* installRoomComposer(RoomPage* page, RoomComposerInputs services)
{
    auto* slot = page->composerSlot();
    auto* host = new RoomComposerHost(page, std::move(services), slot);
    // The slot must already have a layout. The host is the slot's child and is deleted with it, so
    // the returned pointer carries no ownership.
    slot->layout()->addWidget(host);
    host->show();
    return host;
}

} // namespace pelican
