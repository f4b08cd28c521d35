#pragma once

#include "core/life_guard.h"
#include "core/task.h"
#include "media/files/local_file.h"
#include "media/files/room_composer_draft.h"
#include "protocol/im/im_file_meta.h"
#include "protocol/im/im_mention.h"
#include "protocol/im/im_reply_draft.h"
#include "protocol/im/mention_span.h"
#include "state/room/room_mentions.h"
#include "state/room/room_upload_queue.h"
#include "state/sticker/sticker_library.h"
#include "ui/composer/chat_composer.h"
#include "ui/kit/controls/glass_panel.h"
#include "ui/kit/overlays/confirm_dialog.h"
#include "ui/room/message/room_image_drag.h"

#include <QPointer>
#include <QSet>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QMenu;
class QVBoxLayout;

namespace pelican {

class ComposerHeightStore;
class ComposerVoiceMessages;
class ImClipboard;
class ImPickerPlatform;
class ImScreenCapturer;
class ImStore;
class InlineImageController;
class RoomChatController;
class RoomDesktopDropOverlay;
class RoomImageComposerDropOverlay;
class RoomMentionPanel;
class RoomPage;
class RoomReplyBar;
class ImFileUploadResult;
struct ImFilePickResult;
struct RoomChatRow;
struct VoiceMessageRecording;

/// The composer field's paste: the page's image paste first, the field's own text paste when
/// that takes nothing or fails.
class RoomPasteTextAction {
public:
    RoomPasteTextAction(std::function<Task<bool>()> intent, std::function<void()> callingAction);
    /// As the calling action; false without one.
    bool isActionEnabled() const { return bool(m_callingAction); }
    bool consumesKey() const { return bool(m_callingAction); }
    /// Runs the image paste, then the text paste unless it answered true. `alive` tells whether
    /// the field is still there when the text paste would run.
    Task<> invoke(std::function<bool()> alive) const;

private:
    std::function<Task<bool>()> m_intent;
    std::function<void()> m_callingAction;
};

/// What the room composer uses besides its page; each missing service turns its road off.
struct RoomComposerInputs {
    /// Desktop paste of images; without it a paste is the text paste.
    std::shared_ptr<ImClipboard> clipboard {};
    /// The desktop "截图" tool.
    /// Absent: no "截图" button.
    std::shared_ptr<ImScreenCapturer> screenCapturer {};
    /// The system pickers: attach, and images for new favourite stickers.
    /// Absent: no attach button and no new favourite stickers.
    std::shared_ptr<ImPickerPlatform> pickers {};
    QPointer<StickerLibrary> stickerLibrary;
    /// Reads built-in sticker images; none: a built-in sticker not yet on disk is not sent.
    StickerLibrary::AssetLoader loadAsset {};
    /// The page's voice message recorder (not owned) and where its recordings go.
    /// Absent: no voice message mode.
    ComposerVoiceMessages* voiceMessages = nullptr;
    /// Absent: a finished recording goes nowhere.
    std::function<void(const VoiceMessageRecording&)> onVoiceMessageRecorded {};
    /// The desktop composer height; none keeps the default height.
    std::shared_ptr<ComposerHeightStore> heightStore {};
    /// The full-screen preview of an inline image; `showImagePreviewFile` when empty.
    std::function<Task<>(QWidget* context, QString path)> previewImage {};
    /// The question before a favourite is removed; the confirm dialog when empty.
    std::function<Task<bool>(QWidget* context, ConfirmDialogSpec spec)> confirm {};
    /// A dragged timeline image's file: the cached copy, else a download. Both default to the
    /// page's file cache; without either a timeline image cannot be dropped.
    std::function<std::optional<QString>(const ImFileMeta& meta)> cachedImagePath {};
    std::function<Task<std::optional<QString>>(ImFileMeta meta)> downloadImage {};
};

/// Whether a measured height of the mobile dock moved far enough from the held one to lay the
/// page out again (0.5 px or more).
bool roomMobileComposerHeightMoved(qreal held, qreal measured);

/// The message input of a room page, in its composer slot: a `ChatComposer` over an
/// `InlineImageController`, the reply bar above it and the mention panel in the overlay layer.
/// It keeps the room's draft in the IM store across room switches and disposal, sends text,
/// inline images, mentions and the reply with the upload results of earlier attempts, and
/// takes images by desktop paste, screenshot and drag from the timeline, files by the pickers
/// and by drops from the system, and stickers from the panel.
///
/// Every image in the composer is an owned file: it is deleted when it leaves the composer
/// unsent, after a successful send, and when a draft holding it is refused or dropped; a file a
/// running send reads is never deleted. UI thread only.
class RoomComposerHost final : public QWidget, public RoomImageDropTarget {
    Q_OBJECT
public:
    static constexpr int kMaxImages = 9;
    static constexpr qint64 kMaxFileBytes = 104857600;
    static constexpr double kUnknownAspect = 1.6;
    /// Reading an image file, and then its header, each give up after this long.
    static constexpr qint64 kAspectReadLimitMs = 2000;

    RoomComposerHost(RoomPage* page, RoomComposerInputs services, QWidget* parent = nullptr);
    ~RoomComposerHost() override;

    RoomPage* page() const { return m_page; }
    /// What the host installed the composer with.
    const RoomComposerInputs& services() const { return m_services; }
    ChatComposer* composer() const { return m_composer; }
    InlineImageController* input() const { return m_input; }
    RoomReplyBar* replyBar() const { return m_replyBar; }
    /// The mention panel while shown, else null.
    RoomMentionPanel* mentionPanel() const;
    RoomDesktopDropOverlay* desktopDropOverlay() const { return m_desktopDropOverlay; }
    RoomImageComposerDropOverlay* imageDropOverlay() const { return m_imageDropOverlay; }
    /// The composer field's context menu while it is open, else null.
    QMenu* editorMenu() const;
    /// The floating dock around the composer column on mobile ("mobile-message-bar"), else null.
    GlassPanel* mobileDock() const { return m_mobileDock; }
    /// The dock's height as last measured; the page lays its list out by it.
    qreal mobileComposerHeight() const { return m_mobileComposerHeight; }
    bool mobileComposerMeasureScheduled() const { return m_composerMeasureScheduled; }
    bool mobileEmojiPanelOpen() const { return m_mobileEmojiPanelOpen; }

    bool sending() const { return m_sending; }
    bool acceptingImageDrop() const { return m_acceptingImageDrop; }
    bool pasting() const { return m_pasting; }
    bool capturingScreenshot() const { return m_capturingScreenshot; }
    const std::optional<ImReplyDraft>& replyDraft() const { return m_replyDraft; }
    const QList<MentionSpan>& mentionSpans() const { return m_mentionSpans; }
    const RoomInlineUploads& uploadedImages() const { return m_uploadedImages; }
    bool mentionPanelVisible() const { return m_mentionPanelVisible; }
    int mentionHighlight() const { return m_mentionHighlight; }
    const QString& mentionQuery() const { return m_mentionQuery; }
    std::vector<MentionCandidate> mentionCandidates() const;
    std::vector<MentionCandidate> visibleMentionCandidates() const;

    // Actions of the page and its rows.
    Task<> send();
    bool canReplyTo(const RoomChatRow& row) const;
    void startReply(const RoomChatRow& row);
    void cancelReply();
    std::optional<ImMention> senderQuickMentionOf(const RoomChatRow& row) const;
    void quickMentionSender(const RoomChatRow& row);
    void selectMention(const MentionCandidate& candidate);
    /// Puts the kept text of my recalled message `msgId` back in place of what the composer
    /// holds, drops a pending reply and takes the focus; false when the room kept none.
    bool reEdit(qint64 msgId);
    /// Gives the keyboard focus to the text field (a room was just opened).
    void focusInput();
    void hideMentionPanel();
    /// Measures the mobile dock after the next frame; one measurement is pending at a time.
    void scheduleMobileComposerMeasurement();
    /// A desktop paste: true when it was taken as an image (else the text paste runs).
    Task<bool> handlePasteIntent();
    Task<> captureDesktopScreenshot();
    Task<> pickFiles();
    /// Files dropped from the system onto the room (desktop).
    void handleDesktopDrop(const QList<QUrl>& urls);
    /// Queues picked or dropped files as file messages; the oversized ones get one notice.
    void enqueueGatedFiles(const QList<LocalFile>& files);
    bool queueFileWithFeedback(LocalFile file, std::function<void(const ImFileUploadResult&)> onUploaded = {});
    /// Puts an owned image into the composer: false (and the file deleted) when it is refused.
    Task<bool> stageOwnedDraftImage(LocalFile file, std::function<bool()> stillValid = {});
    bool canAcceptRoomImageDrop(const RoomImageDragRef& ref) const;
    bool acceptRoomImageDrop(const RoomImageDragRef& ref) override;
    void roomImageDragOver(const RoomImageDragRef& ref, bool over) override;
    /// Shows the nine-image refusal while a drag moves over a full composer (once per drag).
    void roomImageDragHover(const RoomImageDragRef& ref);
    void roomImageDragLeft();
    void removeInlineImageAt(int index);
    Task<> previewInlineImage(InlineAttachment attachment);

    // Stickers.
    std::optional<StickerPanelActions> stickerPanelActions();
    Task<> sendSticker(StickerSelection selection);
    Task<> addStickerFromGallery();
    Task<> removeStickerFavorite(StickerFavorite favorite);

Q_SIGNALS:
    /// A send finished (for hosts and tests), with its outcome.
    void sendFinished(bool ok);
    /// A notice bar was asked for (shown when the page can show one).
    void noticeShown(const QString& text, bool error);
    /// A measurement of the mobile dock ran (for tests that pump frames), with what it read.
    void mobileComposerMeasured(qreal height);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    RoomChatController* controller() const;
    bool desktop() const;
    bool canUseRoom() const;
    void rebuildComposer();
    void syncComposer();
    /// Puts the column into the mobile dock (flat while the emoji panel is open), or straight
    /// into the host on the desktop.
    void syncMobileDock();
    void retireMobileDock(GlassPanel* dock);
    void measureMobileComposer();
    void onMobileEmojiPanelChanged(bool open);
    /// The column's box in the host's coordinates.
    QRect columnRect() const;
    void syncReplyBar();
    void onPageParamsChanged();
    void bindDraft();
    void restoreDraft(std::shared_ptr<const RoomComposerDraft> draft);
    std::shared_ptr<const RoomComposerDraft> snapshot(bool sending) const;
    bool saveDraft();
    void unbindStore();
    void onStoreChanged();
    void onInputChanged();
    void followMentionEdit(const QString& oldText, const QString& newText);
    ComposerKeyResult handlePreviewKey(QKeyEvent& event);
    RoomPasteTextAction composerPasteAction();
    void showEditorContextMenu(QPoint globalPos);
    ComposerKeyResult handleMentionKey(QKeyEvent& event);
    void showMentionPanel();
    void refreshMentionPanel();
    void placeMentionPanel();
    void commitMentionInsert(const ImMention& mention, int offset, int replaceLength, bool requestFocus);
    void resyncInlineBaseline();
    void syncMentionSpansAfterProgrammaticEdit(const QString& oldText);
    void setInputValue(const TextEditingValue& value);
    bool insertInlineImage(const InlineAttachment& attachment);
    /// Drops an image the text lost, unless an undo step still holds it.
    void forgetRemovedImage(const InlineAttachment& gone);
    void onImagesReleased(const QList<InlineAttachment>& released);
    void discardImageFile(const LocalFile& file);
    void discardAllPendingImages(bool disposing);
    void clearComposer();
    void notice(const QString& text, bool error = false);
    void focusComposer(std::optional<TextEditingValue> selection = std::nullopt);
    std::optional<ImFileMeta> freshRoomImage(const RoomImageDragRef& ref, const std::optional<QString>& fingerprint) const;
    Task<> runRoomImageDrop(RoomImageDragRef ref, ImFileMeta meta);
    /// `copy` holds the owned copy while this step still owns it.
    Task<> copyRoomImageIn(ImFileMeta meta, std::function<bool()> fresh, std::optional<LocalFile>& copy);
    void syncImageDropOverlay();
    void setDesktopDropHover(bool hover);
    Task<std::optional<double>> resolveAspect(QString path);
    Task<> sendBuiltinSticker(const BuiltinSticker* sticker);
    void sendStickerMeta(const QString& docId, int height, const QString& mime, const QString& name, qint64 size,
        const QString& url, int width);
    Task<> loadComposerHeight();

    RoomPage* m_page;
    RoomComposerInputs m_services;
    LifeGuard m_life;
    InlineImageController* m_input;
    QVBoxLayout* m_columnLayout = nullptr;
    QVBoxLayout* m_outerLayout = nullptr;
    QWidget* m_column = nullptr;
    QPointer<GlassPanel> m_mobileDock;
    bool m_dockFlat = false;
    int m_dockBottomInset = 0;
    qreal m_mobileComposerHeight = 0;
    bool m_composerMeasureScheduled = false;
    bool m_mobileEmojiPanelOpen = false;
    ChatComposer* m_composer = nullptr;
    bool m_composerDesktop = false;
    RoomReplyBar* m_replyBar = nullptr;
    QPointer<QWidget> m_mentionLayer;
    QPointer<RoomMentionPanel> m_mentionPanel;
    QPointer<QMenu> m_editorMenu;
    bool m_editorThumbSecondaryPress = false;
    RoomImageComposerDropOverlay* m_imageDropOverlay = nullptr;
    RoomDesktopDropOverlay* m_desktopDropOverlay = nullptr;
    QMetaObject::Connection m_controllerConnection;
    QPointer<RoomChatController> m_listened;

    // Draft.
    QPointer<ImStore> m_draftStore;
    QMetaObject::Connection m_storeConnection;
    QString m_draftRoomId;
    qint64 m_draftMembershipGeneration = 0;
    QPointer<RoomChatController> m_boundController;
    std::shared_ptr<const RoomComposerDraft> m_lastComposerDraft;
    bool m_sending = false;
    RoomInlineUploads m_uploadedImages;
    QSet<QString> m_sendingImagePaths;
    std::optional<ImReplyDraft> m_replyDraft;
    QList<MentionSpan> m_mentionSpans;
    QString m_inputBaseline;
    bool m_suppressInputSync = false;
    std::optional<double> m_desktopComposerHeight;

    // Mentions.
    bool m_mentionPanelVisible = false;
    int m_mentionAtIndex = -1;
    QString m_mentionQuery;
    int m_mentionHighlight = 0;

    // Images and files.
    bool m_acceptingImageDrop = false;
    std::shared_ptr<int> m_imageDropToken;
    bool m_imageDropLimitNoticeShown = false;
    bool m_imageDragHovering = false;
    bool m_capturingScreenshot = false;
    bool m_pasting = false;
    bool m_desktopDropHover = false;
};

/// Puts a new room composer into `page`'s composer slot and answers it; the page owns it.
RoomComposerHost* installRoomComposer(RoomPage* page, RoomComposerInputs services);

} // namespace pelican
