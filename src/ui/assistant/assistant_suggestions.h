#pragma once

#include "protocol/assistant/assistant_records.h"

#include <QList>
#include <QWidget>

#include <functional>
#include <optional>

namespace pelican {

class AssistantButton;

using AssistantPromptHandler = std::function<void(const AssistantPrompt&)>;

/// One prompt card: sparkle, name and a two-line question; it takes taps and focus only while
/// enabled. Key "assistant-prompt-" + id.
AssistantButton* makeAssistantSuggestionCard(
    const AssistantPrompt& prompt, bool enabled, std::function<void()> onTap, QWidget* parent);

/// The responsive card grid: columns by width, cards 12 apart both ways.
class AssistantPromptGridView : public QWidget {
    Q_OBJECT
public:
    AssistantPromptGridView(QList<AssistantPrompt> prompts, AssistantPromptHandler onPromptSelected, bool enabled,
        bool primaryTier, std::optional<int> maxColumns = std::nullopt, std::optional<qreal> cardHeight = std::nullopt,
        QWidget* parent = nullptr);

    int columnsFor(qreal width) const;
    QList<AssistantButton*> cards() const { return m_cards; }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    int arrange(int width, bool apply) const;

    QList<AssistantButton*> m_cards;
    bool m_primary;
    std::optional<int> m_maxColumns;
    std::optional<qreal> m_cardHeight;
};

/// The primary-tier cards, then the "更多示例" / "收起示例" toggle and the more-tier cards.
class AssistantSuggestions : public QWidget {
    Q_OBJECT
public:
    AssistantSuggestions(QList<AssistantPrompt> prompts, bool moreExamplesExpanded,
        std::function<void(bool)> onMoreExamplesChanged, AssistantPromptHandler onPromptSelected, bool enabled,
        QWidget* parent = nullptr);
    /// Null when there is no more tier.
    AssistantButton* toggle() const { return m_toggle; }

private:
    AssistantButton* m_toggle = nullptr;
};

/// The empty conversation: "鹈鹕AI" and, with `showIntro`, the subtitle.
class AssistantConversationEmptyState : public QWidget {
    Q_OBJECT
public:
    explicit AssistantConversationEmptyState(bool showIntro, QWidget* parent = nullptr);
};

/// The empty conversation with suggestions: title, subtitle, description, "演示数据" and cards.
class AssistantEmptyState : public QWidget {
    Q_OBJECT
public:
    AssistantEmptyState(QList<AssistantPrompt> prompts, bool moreExamplesExpanded, bool enabled,
        std::function<void(bool)> onMoreExamplesChanged, AssistantPromptHandler onPromptSelected,
        QWidget* parent = nullptr);
};

/// The full-page analysis catalogue: hero, introduction and a grid of 92-high cards, placed
/// absolutely to fit the height (`assistantCatalogLayout`); nothing is clipped.
class AssistantAnalysisCatalog : public QWidget {
    Q_OBJECT
public:
    AssistantAnalysisCatalog(QList<AssistantPrompt> prompts, bool enabled, AssistantPromptHandler onPromptSelected,
        QWidget* parent = nullptr);

    QWidget* hero() const { return m_hero; }
    QWidget* intro() const { return m_intro; }
    AssistantPromptGridView* grid() const { return m_grid; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    int m_count;
    QWidget* m_hero;
    QWidget* m_intro;
    AssistantPromptGridView* m_grid = nullptr;
};

} // namespace pelican
