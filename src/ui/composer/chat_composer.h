#pragma once

#include "activity/draft_lease_binding.h"
#include "core/text_editing_value.h"
#include "media/files/inline_attachment.h"
#include "state/composer/emoji_recents_store.h"
#include "state/voice/composer_voice.h"
#include "ui/im/emoji_panel.h"
#include "ui/im/sticker_panel_actions.h"

#include <QPointer>
#include <QStringList>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QBoxLayout;
class QHBoxLayout;
class QKeyEvent;
class QLabel;

namespace pelican {

class ComposerAction;
class ComposerHoldButton;
class ComposerRoundSend;
class ComposerSendButton;
class ComposerStopButton;
class ComposerWaveform;
class GlassPanel;
class InlineImageController;
class InlineImageTextEdit;
class TranscribingRow;
class VoiceMessageElapsed;

/// A row of round actions around a growing field (phones, agent session replies), or a card
/// with a large field and a toolbar (desktop rooms).
enum class ChatComposerLayout { MobileMessage, DesktopMessage };

/// What a key hook answers.
enum class ComposerKeyResult { Ignored, Handled };

/// What a host passes to the composer. The layout is fixed when the composer is made.
struct ChatComposerInputs {
    /// The host's text controller (not owned).
    /// None: the field is empty and nothing is typed, sent or undone.
    InlineImageController* controller = nullptr;
    QString hintText;
    bool sending = false;
    bool enabled = true;
    /// Whether sending is permitted now; `enabled` decides when absent.
    std::optional<bool> sendEnabled;
    /// Absent: Enter and the send button send nothing.
    std::function<void()> onSend {};
    /// Enter sends, Shift+Enter breaks the line.
    bool submitOnEnter = false;
    ChatComposerLayout layout = ChatComposerLayout::MobileMessage;
    bool attachEnabled = false;
    /// Absent: no attach button.
    std::function<void()> onAttach {};
    /// Absent: no screenshot button.
    std::function<void()> onScreenshot {};
    /// Dictation (not owned).
    /// None: no dictation.
    ComposerVoiceInput* voiceInput = nullptr;
    /// Voice messages (not owned), with `onVoiceMessageRecorded`.
    /// None (or no `onVoiceMessageRecorded`): no voice message mode.
    ComposerVoiceMessages* voiceMessages = nullptr;
    std::function<void(const VoiceMessageRecording&)> onVoiceMessageRecorded {};
    bool emojiEnabled = false;
    /// Absent: the host is not told the emoji panel opened or closed.
    std::function<void(bool)> onEmojiPanelChanged {};
    /// Sees every key event of the field before the Enter handling.
    /// Absent: keys go straight to the field.
    std::function<ComposerKeyResult(QKeyEvent&)> onDesktopPreviewKey {};
    std::optional<StickerPanelActions> stickerActions;
    std::optional<double> desktopHeight;
    /// Absent: a resized desktop card is not remembered.
    std::function<void(std::optional<double>)> onHeightChanged {};
    /// The draft has attachments outside the text.
    bool hasAttachments = false;
    /// Inline images that neither the text nor any undo or redo step holds any more; the host
    /// deletes their files.
    /// Absent: released image files stay on disk.
    std::function<void(const QList<InlineAttachment>&)> onAttachmentsReleased {};
};

/// The one message input of rooms and agent sessions: the text field over the host's
/// controller, send, attach, screenshot, the emoji and sticker panel, voice messages and
/// dictation, the desktop card with its height and one draft lease while a draft exists.
/// Actions are found by object name ("composer-send", ...) and announced by their labels.
/// The field keeps Qt's undo off; Ctrl+Z, Ctrl+Shift+Z and Ctrl+Y walk the composer's own
/// stack of editing values, each with the inline images it had, so an undone picture comes
/// back with its redo. UI thread only.
class ChatComposer : public QWidget {
    Q_OBJECT
public:
    static constexpr int kUndoDepth = 100;
    static constexpr qreal kHoldCancelDistance = 64;

    explicit ChatComposer(ChatComposerInputs options, QWidget* parent = nullptr);
    ~ChatComposer() override;

    const ChatComposerInputs& options() const { return m_options; }
    /// New parameters (the layout stays).
    void setOptions(ChatComposerInputs options);

    InlineImageTextEdit* editor() const { return m_editor; }
    bool hasDraft() const;
    bool canSend() const;
    bool sendAllowed() const;
    bool hasVoiceMessage() const;

    bool isEmojiPanelOpen() const { return m_emojiOpen; }
    EmojiPanel* emojiPanel() const { return m_panel; }
    void toggleEmojiPanel();
    void closeEmojiPanel();

    /// The user's desktop card height; none for the default.
    std::optional<double> cardHeight() const { return m_cardHeight; }
    /// The desktop card height shown now.
    double shownCardHeight() const;

    bool isVoiceMode() const { return m_voiceMode; }
    bool isVoiceStarting() const { return m_voiceStarting; }
    bool isHolding() const { return m_holding; }
    bool isCancelArmed() const { return m_cancelArmed; }
    /// The mobile recording overlay while shown, else null.
    QWidget* voiceOverlay() const { return m_voiceOverlay; }
    bool holdsDraftLease() const { return m_lease.holdsLease(); }

    /// Whether an undo or redo step, or the step being recorded, holds the image of `path`; its
    /// file must stay while one does.
    bool historyHolds(const QString& path) const;
    /// Forgets the undo and redo steps, releasing the images only they held.
    void clearHistory();
    /// Forgets the steps without releasing anything: the host replaced the text with another
    /// draft, and what the steps held lives on in the draft it stored.
    void forgetHistory();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    bool event(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    /// One undo or redo step: the editing value and the inline images it had.
    struct HistoryStep {
        TextEditingValue value;
        QList<InlineAttachment> attachments;
    };

    void buildDesktop();
    void buildMobile();
    QWidget* buildRecordingRow(QWidget* parent);
    ComposerAction* makeAction(const QString& key, int glyph, QWidget* parent);
    void connectController();
    void connectVoice();
    void sync();
    void syncDesktopToolbar();
    void syncDraftLease();
    void updateCardHeight();
    void onControllerChanged();
    void onPhase();

    bool handleKey(QKeyEvent& event);
    void insertNewline();
    void undo();
    void redo();
    void applyHistory(const HistoryStep& step);

    void ensureRecentsLoaded();
    void onEmojiSelected(const QString& item);
    void onEmojiBackspace();
    void onStickerSelected(const StickerSelection& selection);
    std::optional<StickerPanelActions> wrappedStickerActions();
    void showFloatingPanel();
    void hideFloatingPanel();

    void startVoiceMessage();
    void stopVoiceMessageAndDeliver(ComposerVoiceMessages* controller);
    void toggleVoiceMode();
    void holdDown(int pointer, qreal y);
    void holdMove(int pointer, qreal y);
    void holdUp(int pointer);
    void holdCancel(int pointer);
    void finishHold(bool cancel);
    void clearHold();
    void showVoiceOverlay();
    void hideVoiceOverlay();
    void syncVoiceOverlay();
    void recordStop(bool thenSend);
    void appendToInput(const QString& text);

    ChatComposerInputs m_options;
    const ChatComposerLayout m_layout;
    InlineImageTextEdit* m_editor = nullptr;
    QMetaObject::Connection m_controllerConnection;
    std::vector<QMetaObject::Connection> m_voiceConnections;
    DraftLeaseBinding m_lease;
    QMetaObject::Connection m_scopeConnection;

    // Undo history.
    QList<InlineAttachment> heldAttachments() const;
    void releaseDropped(const QList<InlineAttachment>& heldBefore);
    std::vector<HistoryStep> m_undo;
    std::vector<HistoryStep> m_redo;
    TextEditingValue m_lastValue;
    QList<InlineAttachment> m_lastAttachments;
    bool m_applyingHistory = false;

    // Emoji panel.
    bool m_emojiOpen = false;
    QStringList m_recentEmojis;
    QStringList m_panelRecents;
    std::unique_ptr<EmojiRecentsStore> m_emojiStore;
    bool m_recentsRequested = false;
    QPointer<QWidget> m_emojiOverlay;
    QPointer<EmojiPanel> m_panel;

    // Voice gesture.
    bool m_voiceMode = false;
    bool m_voiceStarting = false;
    bool m_holding = false;
    bool m_cancelArmed = false;
    std::optional<int> m_holdPointer;
    std::optional<qreal> m_holdStartY;
    QPointer<QWidget> m_voiceOverlay;
    ComposerWaveform* m_overlayWave = nullptr;
    VoiceMessageElapsed* m_overlayElapsed = nullptr;
    QLabel* m_overlayHint = nullptr;

    // Desktop card.
    std::optional<double> m_cardHeight;
    double m_dragStartHeight = 0;
    std::optional<qreal> m_dragStartY;

    // Widgets of both layouts.
    QWidget* m_card = nullptr;
    QWidget* m_cardFrame = nullptr;
    QWidget* m_resizeStrip = nullptr;
    QWidget* m_toolbar = nullptr;
    QWidget* m_phasePanel = nullptr;
    QWidget* m_recordingRow = nullptr;
    TranscribingRow* m_transcribing = nullptr;
    ComposerRoundSend* m_recordSend = nullptr;
    ComposerAction* m_recordCancel = nullptr;
    ComposerStopButton* m_recordStop = nullptr;
    QWidget* m_voiceBar = nullptr;
    ComposerAction* m_voiceBarCancel = nullptr;
    ComposerRoundSend* m_voiceBarSend = nullptr;
    GlassPanel* m_pill = nullptr;
    QWidget* m_mobileColumn = nullptr;
    QWidget* m_mobileRow = nullptr;
    QWidget* m_inputBox = nullptr;
    ComposerHoldButton* m_holdButton = nullptr;
    ComposerAction* m_mic = nullptr;
    ComposerAction* m_emoji = nullptr;
    ComposerAction* m_attach = nullptr;
    ComposerAction* m_screenshot = nullptr;
    ComposerSendButton* m_send = nullptr;
    QBoxLayout* m_column = nullptr;
    QWidget* m_placeholder = nullptr;
};

} // namespace pelican
