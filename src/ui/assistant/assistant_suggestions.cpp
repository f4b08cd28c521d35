/*
 * Builds the widgets that offer example prompts while a conversation is empty, from single cards
 * up to the full-page catalogue. Callers pass the prompts and callbacks at construction. A tap
 * goes from a card's clicked signal through the grid's lambda to the prompt handler. The grid
 * positions its cards by hand, with one routine for both measuring and placing, while the
 * surrounding pages stack their parts in a column. The expanded state of the extra examples
 * belongs to the caller: the toggle reports the wanted state and the widget keeps the one it was
 * built with.
 */
#include "ui/assistant/assistant_suggestions.h"

#include "ui/assistant/assistant_button.h"
#include "ui/assistant/assistant_glyphs.h"
#include "ui/assistant/assistant_hero.h"
#include "ui/assistant/assistant_view_parts.h"
#include "ui/assistant/assistant_view_rules.h"
#include "ui/kit/style/theme.h"

#include <QPainter>
#include <QVBoxLayout>

#include <cmath>

namespace pelican {

namespace {

constexpr qreal kSuggestionRadius = 12;
constexpr int kSuggestionPad = 14;

// Passing AlignHCenter alone also clears QLabel's default vertical centring, so text starts at the
// top of a label taller than its text. Word wrap lets the label get narrower than its text and
// makes its height depend on its width.
QLabel* centredLabel(const QString& text, qreal px, int weight, const QColor& color, QWidget* parent)
{
    QLabel* label = assistantLabel(text, px, weight, color, parent);
    label->setAlignment(Qt::AlignHCenter);
    label->setWordWrap(true);
    return label;
}

/// The natural height of a card: name line, gap and the two-line question box.
int suggestionNaturalHeight()
{
    // These terms mirror the margins, spacing, fonts and two-line limit set in
    // makeAssistantSuggestionCard, so change both together. With line heights of 20 and 18 the sum
    // is 28 + 20 + 6 + 36 = 90.
    return kSuggestionPad * 2 + QFontMetrics(theme().font(14, 600)).height() + 6
        + 2 * QFontMetrics(theme().font(13)).height();
}

} // namespace

AssistantButton* makeAssistantSuggestionCard(
    const AssistantPrompt& prompt, bool enabled, std::function<void()> onTap, QWidget* parent)
{
    const AssistantTokens& t = theme().assistant;
    auto* card = new AssistantButton(QStringLiteral("assistant-prompt-") + prompt.id, parent);
    card->setEnabled(enabled);
    // A disabled card also leaves the tab order, so keyboard focus does not stop on it.
    card->setFocusPolicy(enabled ? Qt::StrongFocus : Qt::NoFocus);
    // The card shows at most two lines of the question, so the tooltip carries the full text.
    card->setToolTip(prompt.question);
    card->setAccessibleName(prompt.name + QStringLiteral("：") + prompt.question);
    card->setRadius(kSuggestionRadius);
    card->setPreferredSize(QSize(220, suggestionNaturalHeight()));
    // The face draws its own border (accent while focused), so no separate ring.
    card->setPaintFace([](QPainter& p, const AssistantButton& b, const QRectF& face) {
        // The theme is read again at each paint, so the face follows the current colours. The
        // labels below instead keep the colours and fonts they are given here.
        const AssistantTokens& tokens = theme().assistant;
        // The pen is centred on the outline, so the 2-wide focus border reaches 1 beyond this box.
        // The inset of 1 keeps that stroke inside the face.
        const QRectF box = face.adjusted(1, 1, -1, -1);
        p.setPen(QPen(b.showsFocusRing() ? tokens.accent : tokens.suggestionBorder, b.showsFocusRing() ? 2 : 1));
        p.setBrush(theme().glass.unblurredFill);
        p.drawRoundedRect(box, kSuggestionRadius, kSuggestionRadius);
    });
    auto* content = new QWidget(card);
    content->setObjectName(QStringLiteral("assistant-prompt-content-padding-") + prompt.id);
    // The content covers the whole card, so without this its widgets would be the mouse target
    // instead of the button beneath.
    content->setAttribute(Qt::WA_TransparentForMouseEvents);
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(kSuggestionPad, kSuggestionPad, kSuggestionPad, kSuggestionPad);
    column->setSpacing(6);
    auto* head = new QHBoxLayout;
    head->setSpacing(6);
    head->addWidget(new AssistantGlyphView(AssistantGlyph::Sparkle, t.accent, 16, content));
    head->addWidget(new AssistantElidedLabel(prompt.name, theme().font(14, 600), t.title, 1, content), 1);
    column->addLayout(head);
    auto* question = new AssistantElidedLabel(prompt.question, theme().font(13), t.secondary, 2, content);
    question->setObjectName(QStringLiteral("assistant-prompt-description-") + prompt.id);
    // A short question still takes two lines of height, which keeps the label in step with
    // suggestionNaturalHeight.
    question->setReserveLines(true);
    column->addWidget(question);
    // When the grid makes a card taller than its natural height, the surplus collects here and the
    // text stays at the top.
    column->addStretch(1);
    auto* fill = new QVBoxLayout(card);
    fill->setContentsMargins(0, 0, 0, 0);
    fill->addWidget(content);
    // An empty std::function throws when called, so without a callback the click is left
    // unconnected.
    if (onTap)
        QObject::connect(card, &QAbstractButton::clicked, card, [onTap] { onTap(); });
    return card;
}

AssistantPromptGridView::AssistantPromptGridView(QList<AssistantPrompt> prompts, AssistantPromptHandler onPromptSelected,
    bool enabled, bool primaryTier, std::optional<int> maxColumns, std::optional<qreal> cardHeight, QWidget* parent)
    : QWidget(parent)
    , m_primary(primaryTier)
    , m_maxColumns(maxColumns)
    , m_cardHeight(cardHeight)
{
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    for (const AssistantPrompt& prompt : prompts) {
        // Each card keeps its own copy of the prompt and the handler, since the constructor's
        // arguments are gone by the time of a tap. This wrapper is never empty itself, so the
        // check for a missing handler sits inside it.
        m_cards.append(makeAssistantSuggestionCard(prompt, enabled,
            [onPromptSelected, prompt] {
                if (onPromptSelected)
                    onPromptSelected(prompt);
            },
            this));
    }
}

int AssistantPromptGridView::columnsFor(qreal width) const
{
    return assistantPromptGridColumns(width, m_maxColumns, m_primary);
}

// Works out the grid for a width and returns its total height; the cards move only when `apply` is
// set. Measuring and placing share this code so that the height reported to a parent layout
// matches what is drawn. For 7 cards in 3 columns, index 6 lands in row 2, column 0; with cards 92
// high and gaps of 12 the result is 3 * 92 + 2 * 12 = 300.
int AssistantPromptGridView::arrange(int width, bool apply) const
{
    // With zero rows the closing formula would count -1 gaps and return a negative height.
    if (m_cards.isEmpty())
        return 0;
    // The column count divides the index below, so the column rule must give at least 1.
    const int columns = columnsFor(width);
    const qreal cardWidth = assistantPromptCardWidth(width, columns);
    const int cardHeight = m_cardHeight ? int(*m_cardHeight) : suggestionNaturalHeight();
    int rows = 0;
    for (qsizetype i = 0; i < m_cards.size(); ++i) {
        const int row = int(i) / columns;
        const int column = int(i) % columns;
        rows = row + 1;
        if (apply) {
            const qreal x = column * (cardWidth + kAssistantPromptGap);
            const qreal y = row * (cardHeight + kAssistantPromptGap);
            // Position and width are rounded separately, so a gap can differ by a pixel. With
            // cards 100.33 wide, the columns start at 0, 112 and 225 and each card is 100 wide,
            // giving gaps of 12 and 13.
            m_cards[i]->setGeometry(QRect(int(std::round(x)), int(y), int(std::round(cardWidth)), cardHeight));
        }
    }
    return rows * cardHeight + (rows - 1) * int(kAssistantPromptGap);
}

int AssistantPromptGridView::heightForWidth(int width) const
{
    return arrange(width, false);
}

QSize AssistantPromptGridView::sizeHint() const
{
    // A nominal width for a caller that asks without one; a layout that knows the width gets the
    // matching height from heightForWidth.
    const int width = 720;
    return { width, arrange(width, false) };
}

void AssistantPromptGridView::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // The grid has no layout object, so this is the step that gives the cards their geometry.
    arrange(width(), true);
}

AssistantSuggestions::AssistantSuggestions(QList<AssistantPrompt> prompts, bool moreExamplesExpanded,
    std::function<void(bool)> onMoreExamplesChanged, AssistantPromptHandler onPromptSelected, bool enabled,
    QWidget* parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("assistant-suggestions"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);
    // Without prompts the widget stays empty and toggle() returns null, as it also does when there
    // is no more tier.
    if (prompts.isEmpty())
        return;
    QList<AssistantPrompt> primary;
    QList<AssistantPrompt> more;
    // Anything not marked More counts as primary, and appending keeps the given order within each
    // tier.
    for (const AssistantPrompt& prompt : prompts)
        (prompt.tier == AssistantPromptTier::More ? more : primary).append(prompt);
    column->addWidget(new AssistantPromptGridView(primary, onPromptSelected, enabled, true, std::nullopt, std::nullopt, this));
    if (more.isEmpty())
        return;
    m_toggle = new AssistantButton(QStringLiteral("assistant-more-examples-toggle"), this);
    m_toggle->setText(moreExamplesExpanded ? QStringLiteral("收起示例") : QStringLiteral("更多示例"));
    m_toggle->setToolTip(moreExamplesExpanded ? QStringLiteral("收起更多示例") : QStringLiteral("展开更多示例"));
    m_toggle->setAccessibleName(m_toggle->text());
    const QFont font = theme().font(13, 500);
    // The extra 44 covers the face's insets: 10 before the text and 26 after it for the arrow,
    // with 8 to spare. For text 52 wide the button is 96 wide, the text area runs from 10 to 70
    // and the arrow from 72 to 88.
    m_toggle->setPreferredSize(QSize(QFontMetrics(font).horizontalAdvance(m_toggle->text()) + 44, 44));
    const bool expanded = moreExamplesExpanded;
    m_toggle->setPaintFace([font, expanded](QPainter& p, const AssistantButton& b, const QRectF& face) {
        const AssistantTokens& t = theme().assistant;
        p.setFont(font);
        p.setPen(t.secondary);
        p.drawText(face.adjusted(10, 0, -26, 0), Qt::AlignVCenter | Qt::AlignLeft, b.text());
        paintAssistantGlyph(p, expanded ? AssistantGlyph::ArrowUp : AssistantGlyph::ArrowDown,
            QRectF(face.right() - 24, face.center().y() - 8, 16, 16), t.secondary);
    });
    // A click asks for the opposite of the state built in and changes nothing here. Until the
    // caller builds a new widget, further clicks send the same value again.
    connect(m_toggle, &QAbstractButton::clicked, m_toggle, [onMoreExamplesChanged, expanded] {
        if (onMoreExamplesChanged)
            onMoreExamplesChanged(!expanded);
    });
    column->addWidget(m_toggle, 0, Qt::AlignLeft);
    // The second grid exists only while expanded; the collapsed state has no hidden cards.
    if (expanded)
        column->addWidget(new AssistantPromptGridView(more, onPromptSelected, enabled, false, std::nullopt, std::nullopt, this));
}

AssistantConversationEmptyState::AssistantConversationEmptyState(bool showIntro, QWidget* parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("assistant-conversation-empty"));
    const AssistantTokens& t = theme().assistant;
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 48, 0, 0);
    column->setSpacing(8);
    column->addWidget(centredLabel(QStringLiteral("鹈鹕AI"), 26, 700, t.title, this));
    if (showIntro)
        column->addWidget(centredLabel(QStringLiteral("你的服装经营智能助手"), 15, 600, t.body, this));
    column->addStretch(1);
}

AssistantEmptyState::AssistantEmptyState(QList<AssistantPrompt> prompts, bool moreExamplesExpanded, bool enabled,
    std::function<void(bool)> onMoreExamplesChanged, AssistantPromptHandler onPromptSelected, QWidget* parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("assistant-empty-state"));
    const AssistantTokens& t = theme().assistant;
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 24, 0, 0);
    column->setSpacing(8);
    column->addWidget(centredLabel(QStringLiteral("鹈鹕AI"), 24, 800, t.title, this));
    column->addWidget(centredLabel(QStringLiteral("你的服装经营智能助手"), 15, 600, t.body, this));
    column->addWidget(centredLabel(QStringLiteral("可以帮你分析销售、商品、库存、客户和员工服务数据"), 13, 400, t.secondary, this));
    if (!prompts.isEmpty()) {
        column->addSpacing(16);
        QLabel* demo = centredLabel(QStringLiteral("演示数据"), 11, 400, t.hint, this);
        demo->setObjectName(QStringLiteral("assistant-demo-label"));
        column->addWidget(demo);
        // The column adds its own 8 between the label and the cards, so a spacer of 24 - 8 = 16
        // makes the gap 24.
        column->addSpacing(24 - column->spacing());
        column->addWidget(new AssistantSuggestions(
            prompts, moreExamplesExpanded, std::move(onMoreExamplesChanged), std::move(onPromptSelected), enabled, this));
    }
    column->addStretch(1);
}

namespace {

// Draws the hero to fill its own rectangle, so the catalogue sizes the picture through the
// widget's geometry alone.
class AssistantHeroView : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        paintAssistantHero(p, QRectF(rect()));
    }
};

} // namespace

// The children get no layout here; resizeEvent places them. Without prompts there is no grid, and
// grid() returns null.
AssistantAnalysisCatalog::AssistantAnalysisCatalog(
    QList<AssistantPrompt> prompts, bool enabled, AssistantPromptHandler onPromptSelected, QWidget* parent)
    : QWidget(parent)
    , m_count(int(prompts.size()))
{
    setObjectName(QStringLiteral("assistant-analysis-catalog"));
    const AssistantTokens& t = theme().assistant;
    m_hero = new AssistantHeroView(this);
    m_hero->setObjectName(QStringLiteral("assistant-analysis-hero"));
    m_intro = new QWidget(this);
    m_intro->setObjectName(QStringLiteral("assistant-analysis-intro"));
    auto* intro = new QVBoxLayout(m_intro);
    intro->setContentsMargins(0, 0, 0, 0);
    intro->setSpacing(4);
    intro->addWidget(centredLabel(QStringLiteral("鹈鹕AI"), 26, 700, t.title, m_intro));
    intro->addWidget(centredLabel(QStringLiteral("你的服装经营智能助手"), 14, 300, t.secondary, m_intro));
    intro->addWidget(centredLabel(QStringLiteral("可以帮你分析销售、商品、库存、客户和员工服务数据"), 13, 400, t.body, m_intro));
    if (!prompts.isEmpty()) {
        // The explicit card height replaces the font-based one, so the row height does not vary
        // with font metrics.
        m_grid = new AssistantPromptGridView(
            prompts, std::move(onPromptSelected), enabled, true, 3, kAssistantCatalogCardHeight, this);
        m_grid->setObjectName(QStringLiteral("assistant-analysis-grid"));
    }
}

void AssistantAnalysisCatalog::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    const AssistantCatalogLayout layout = assistantCatalogLayout(width(), height(), m_count);
    // A hidden hero keeps its old geometry; it is placed again once the layout shows it.
    m_hero->setVisible(layout.showHero);
    if (layout.showHero)
        m_hero->setGeometry(QRectF(0, layout.top, width(), layout.heroHeight).toRect());
    m_intro->setGeometry(QRectF(0, layout.introTop, width(), 84).toRect());
    if (m_grid)
        m_grid->setGeometry(QRectF(0, layout.gridTop, width(), layout.gridHeight).toRect());
    // Nothing is clipped: a host scroll view takes over when the grid runs past the bottom.
    const AssistantCatalogLayout tightest = assistantCatalogLayout(width(), 0, m_count);
    // Asking for a layout of height 0 gives the tightest placement, whose bottom edge becomes the
    // minimum height. It is recomputed at each resize because it depends on the width; it does not
    // depend on the current height, so a resize caused by the new minimum yields the same value.
    // Rounding up keeps a fractional last pixel: 411.2 becomes 412.
    setMinimumHeight(int(std::ceil(tightest.gridTop + tightest.gridHeight)));
}

} // namespace pelican
