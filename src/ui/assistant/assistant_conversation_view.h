#pragma once

#include "core/clock.h"
#include "protocol/assistant/assistant_records.h"
#include "ui/assistant/assistant_message_view.h"

#include <QColor>
#include <QHash>
#include <QMargins>
#include <QPointer>
#include <QSet>
#include <QWidget>

#include <functional>
#include <optional>
#include <vector>

class QScrollBar;

namespace pelican {

class AssistantButton;
class AssistantController;
class ListChangeModel;
class VirtualWidgetList;

/// What the host sets on an `AssistantConversationView`.
struct AssistantConversationViewInputs {
    QList<AssistantPrompt> prompts;
    bool moreExamplesExpanded = false;
    /// Absent: the host is not told the examples opened or closed.
    std::function<void(bool)> onMoreExamplesChanged {};
    QMargins listPadding { 40, 28, 40, 64 };
    /// None: the warm gradient.
    std::optional<QColor> userBubbleColor;
    qreal userBubbleRadius = 12;
    std::optional<qreal> userBubbleTailRadius = 4;
    qreal messageSpacing = 24;
    /// None: no fade.
    std::optional<QColor> bottomFadeColor;
    qreal bottomFadeHeight = 64;
    /// Else 16 from the right edge.
    bool centerBackToBottom = true;
    qreal backToBottomSize = 36;
    qreal backToBottomOffset = 4;
    /// An empty conversation shows the prompt empty state (with `showIntro`).
    bool showSuggestions = false;
    bool showIntro = true;
    AssistantCardBuilders cards;
    AssistantImageResolver imageResolver = defaultAssistantImageResolver;
    /// The host's `openSduiChatLink`.
    /// None: workbench links in answers stay text.
    std::function<void(const QString&)> openWorkbenchLink {};
};

/// The current conversation of an `AssistantController` as one scrolling column: the history
/// notice, then the loading skeleton, the messages or an empty state. The column is a
/// virtualised list: only the rows on screen (and a band around it) exist as widgets, and a
/// changed message rebuilds its own row alone. While an answer arrives
/// the end stays in sight unless the reader scrolled 80 or more away, who gets the round
/// "回到底部" button instead. Follow steps run after the frame that laid the new content out, on
/// the ambient clock, and become jumps when motion is reduced. Turns prompts, quick prompts and
/// retries into controller calls. UI thread only.
class AssistantConversationView : public QWidget {
    Q_OBJECT
public:
    AssistantConversationView(
        AssistantController* controller, AssistantConversationViewInputs options = {}, QWidget* parent = nullptr);
    ~AssistantConversationView() override;

    /// Replaces the controller: the new one is attached and the button hidden.
    void setController(AssistantController* controller);
    AssistantController* controller() const;
    const AssistantConversationViewInputs& options() const { return m_options; }

    /// The list ("assistant-conversation-list") and its scroll bar.
    VirtualWidgetList* list() const { return m_list; }
    QScrollBar* scrollBar() const;
    bool backToBottomShown() const { return m_showBackToBottom; }
    AssistantButton* backToBottomButton() const { return m_backToBottom; }
    /// The row of a message while it is built (on screen or near it), else null.
    AssistantMessageView* messageView(const QString& messageId) const;
    /// True while a follow animation runs.
    bool following() const { return m_animation.isActive(); }
    /// Runs the follow-to-bottom step (the button's action).
    void followToBottom();

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void attach(AssistantController* controller);
    void onControllerChanged();
    void onScroll();
    void refreshBackToBottom();
    void setShowBackToBottom(bool show);
    bool isNearBottom() const;
    bool hasPosition() const;
    void rebuild();
    QWidget* buildItem(int item);
    int gapBefore(int item) const;
    void scheduleFollowToBottom();
    void jumpToBottom();
    void settleAtBottom();
    void animateToBottom(int ms, bool second);
    void placeOverlays();
    void sendQuickPrompt(const QString& text);
    void sendPrompt(const AssistantPrompt& prompt);

    /// One row of the column; rows with equal fields draw the same.
    struct Item {
        enum class Kind { Notice, Skeleton, Message, Suggestions, Empty };
        Kind kind = Kind::Empty;
        QString key;
        AssistantMessage message;
        QString notice;
        bool quickPromptsEnabled = true;
        bool retriable = false;
        bool expanded = false;
        bool operator==(const Item&) const = default;
    };

    QPointer<AssistantController> m_controller;
    AssistantConversationViewInputs m_options;
    VirtualWidgetList* m_list = nullptr;
    ListChangeModel* m_model = nullptr;
    QWidget* m_fade = nullptr;
    AssistantButton* m_backToBottom = nullptr;
    std::vector<Item> m_items;
    /// Keys of built message rows that offer quick prompts.
    QSet<QString> m_promptRows;
    QString m_conversationId;
    QString m_fingerprint;
    bool m_historyLoading = false;
    bool m_showBackToBottom = false;
    Timer m_animation;
    QMetaObject::Connection m_listening;
};

} // namespace pelican
