#pragma once

#include "protocol/artifact/artifact_descriptor_v1.h"
#include "protocol/assistant/assistant_doc_file_v1.h"
#include "protocol/assistant/assistant_message.h"
#include "protocol/report/report_ref_v1.h"
#include "ui/assistant/assistant_images.h"

#include <QColor>
#include <QStringList>
#include <QWidget>

#include <functional>
#include <optional>

class QLabel;
class QVBoxLayout;

namespace pelican {

class AssistantButton;
class MarkdownLite;
class SpanTextView;

/// The card builders the host passes down; each makes a view under `parent`.
struct AssistantCardBuilders {
    /// Null: artifacts show no card.
    std::function<QWidget*(QWidget* parent, const ArtifactDescriptorV1&)> artifactCard {};
    /// Null: reply documents show no card.
    std::function<QWidget*(QWidget* parent, const AssistantDocFileV1&)> docFileCard {};
    /// Null: the degraded report card.
    std::function<QWidget*(QWidget* parent, const ReportRefV1&)> reportCard {};
};

/// What one message row is drawn with.
struct AssistantMessageViewInputs {
    /// None: the warm diagonal gradient.
    std::optional<QColor> userBubbleColor;
    qreal userBubbleRadius = 12;
    /// Bottom-right radius; none: `userBubbleRadius`.
    std::optional<qreal> userBubbleTailRadius;
    /// None: no retry control.
    std::function<void()> onRetry {};
    /// Absent: quick-prompt bullets are plain text.
    std::function<void(const QString&)> onQuickPrompt {};
    bool quickPromptsEnabled = true;
    AssistantCardBuilders cards;
    AssistantImageResolver imageResolver = defaultAssistantImageResolver;
    /// Opens a workbench link met in an answer (the host's `openSduiChatLink`).
    /// None: such links stay text.
    std::function<void(const QString&)> openWorkbenchLink {};
    /// Opens web links; default the system browser.
    std::function<void(const QString&)> openExternal {};
};

/// The selectable texts of `message`'s view in reading order, as it lays them out (the user's
/// text, the answer's Markdown blocks), for a copy of rows that have no view.
QStringList assistantMessageSelectableTexts(const AssistantMessage& message);

/// One message of an assistant conversation: the user's bubble on the right (its text never as
/// Markdown), the answer on the left as pending, completed or failed. Answers that change by
/// themselves are live regions. Key "assistant-message-" + id.
class AssistantMessageView : public QWidget {
    Q_OBJECT
public:
    AssistantMessageView(AssistantMessage message, AssistantMessageViewInputs options, QWidget* parent = nullptr);

    const AssistantMessage& message() const { return m_message; }
    /// The answer's Markdown, or null.
    MarkdownLite* markdown() const { return m_markdown; }
    /// The retry button of a failed answer, or null.
    AssistantButton* retryButton() const { return m_retry; }
    /// The cards shown, in order.
    const QList<QWidget*>& cards() const { return m_cards; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void buildUser();
    void buildPending();
    void buildCompleted();
    void buildFailed();
    void addCards(QVBoxLayout* column);
    void fitBubble();

    AssistantMessage m_message;
    AssistantMessageViewInputs m_options;
    QWidget* m_bubble = nullptr;
    SpanTextView* m_userText = nullptr;
    MarkdownLite* m_markdown = nullptr;
    AssistantButton* m_retry = nullptr;
    QList<QWidget*> m_cards;
};

} // namespace pelican
