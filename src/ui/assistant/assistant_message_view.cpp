/*
 * Builds the widget tree for one message of an assistant conversation. The constructor does this
 * once: role and status pick a single build method, which installs the layout, so a changed
 * message needs a new view. A user message becomes a painted bubble with images, file names, plain
 * text and cards; an answer becomes a waiting row, a failure card, or notices followed by Markdown
 * and cards. Afterwards only the bubble's width is recomputed, on each resize. The free function
 * for selectable texts follows the same rules for user text and completed answers without a view,
 * so the two have to change together.
 */
#include "ui/assistant/assistant_message_view.h"

#include "ui/assistant/assistant_button.h"
#include "ui/assistant/assistant_glyphs.h"
#include "ui/assistant/assistant_report_cards.h"
#include "ui/assistant/assistant_view_parts.h"
#include "ui/assistant/assistant_view_rules.h"
#include "ui/kit/controls/busy_spinner.h"
#include "ui/kit/navigation/reduced_motion.h"
#include "ui/kit/style/target_platform.h"
#include "ui/kit/style/theme.h"
#include "ui/markdown/markdown_lite.h"
#include "ui/markdown/span_text_view.h"

#include <QHBoxLayout>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include <cmath>

namespace pelican {

namespace {

constexpr int kMessageCardGap = 10;
constexpr int kMessageCardSpacing = 8;

// Walks the outline clockwise from the top edge. Both radii are held to half the shorter side so
// that two corners on one side can't overlap: in a box 60 by 20 a radius of 12 becomes 10. `tail`
// rounds only the bottom-right corner.
QPainterPath messageBubblePath(const QRectF& box, qreal radius, qreal tail)
{
    QPainterPath path;
    const qreal r = std::min(radius, std::min(box.width(), box.height()) / 2);
    const qreal t = std::min(tail, std::min(box.width(), box.height()) / 2);
    path.moveTo(box.left() + r, box.top());
    path.lineTo(box.right() - r, box.top());
    // Qt counts arc angles counter-clockwise from three o'clock, so a start of 90 with a sweep of
    // -90 runs from the top of the corner circle to its right side. The later arcs start at 0, 270
    // and 180, each where the line before it ended.
    path.arcTo(QRectF(box.right() - 2 * r, box.top(), 2 * r, 2 * r), 90, -90);
    path.lineTo(box.right(), box.bottom() - t);
    path.arcTo(QRectF(box.right() - 2 * t, box.bottom() - 2 * t, 2 * t, 2 * t), 0, -90);
    path.lineTo(box.left() + r, box.bottom());
    path.arcTo(QRectF(box.left(), box.bottom() - 2 * r, 2 * r, 2 * r), 270, -90);
    path.lineTo(box.left(), box.top() + r);
    path.arcTo(QRectF(box.left(), box.top(), 2 * r, 2 * r), 180, -90);
    path.closeSubpath();
    return path;
}

/// The user's bubble: a fill or the warm gradient, three corners of one radius and a tail.
class AssistantUserBubble : public QWidget {
public:
    AssistantUserBubble(std::optional<QColor> fill, qreal radius, qreal tail, QWidget* parent)
        : QWidget(parent)
        , m_fill(std::move(fill))
        , m_radius(radius)
        , m_tail(tail)
    {
    }

protected:
    // Colours are read from the theme at paint time, except for an explicit fill, which was fixed
    // at construction.
    void paintEvent(QPaintEvent*) override
    {
        const AssistantTokens& t = theme().assistant;
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QRectF box = QRectF(rect());
        p.setPen(Qt::NoPen);
        if (m_fill) {
            p.setBrush(*m_fill);
        } else {
            // Running the gradient between opposite corners of the widget makes it span the whole
            // bubble at whatever size the content gives it.
            QLinearGradient gradient(box.topLeft(), box.bottomRight());
            gradient.setColorAt(0, t.userGradientStart);
            gradient.setColorAt(1, t.userGradientEnd);
            p.setBrush(gradient);
        }
        p.drawPath(messageBubblePath(box, m_radius, m_tail));
    }

private:
    std::optional<QColor> m_fill;
    qreal m_radius;
    qreal m_tail;
};

/// A rounded box with a fill, an optional border, an icon and bold text.
class AssistantNoticeBox : public QWidget {
public:
    // Puts the lines as labels in a column inside a horizontal row. `boldAll` makes each line
    // bold, `boldFirst` only the first. `lines` may be empty: buildFailed creates the box that way
    // and fills the row itself, so the top layout has to stay a QHBoxLayout.
    AssistantNoticeBox(const QString& key, const QStringList& lines, std::optional<AssistantGlyph> icon, QColor fill,
        std::optional<QColor> border, bool boldFirst, bool boldAll, QWidget* parent)
        : QWidget(parent)
        , m_icon(icon)
        , m_fill(std::move(fill))
        , m_border(std::move(border))
    {
        setObjectName(key);
        const AssistantTokens& t = theme().assistant;
        auto* row = new QHBoxLayout(this);
        // The icon is painted, not laid out, so the margin must keep its place free: it starts at
        // 12 and is 18 wide, and 8 more separate it from the text, which gives 38.
        row->setContentsMargins(icon ? 38 : 12, 9, 12, 9);
        auto* column = new QVBoxLayout;
        column->setSpacing(2);
        for (qsizetype i = 0; i < lines.size(); ++i) {
            const bool bold = boldAll || (boldFirst && i == 0);
            QLabel* label = assistantLabel(lines[i], 13, bold ? 600 : 400, t.body, this);
            label->setWordWrap(true);
            column->addWidget(label);
        }
        row->addLayout(column, 1);
        setAccessibleName(lines.join(QStringLiteral("；")));
        setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        const AssistantTokens& t = theme().assistant;
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(m_border ? QPen(*m_border, 1) : Qt::NoPen);
        p.setBrush(m_fill);
        // The half-pixel inset keeps a 1-wide border, which is centred on its path, wholly inside
        // the widget instead of clipped at the edge.
        p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 10, 10);
        if (m_icon)
            paintAssistantGlyph(p, *m_icon, QRectF(12, 10, 18, 18), t.accent);
    }

private:
    std::optional<AssistantGlyph> m_icon;
    QColor m_fill;
    std::optional<QColor> m_border;
};

// The state only picks the icon, SearchOff for Empty and Info for the others; the wording is up to
// the caller. That lets buildCompleted pass Unavailable with texts of its own.
QWidget* resultStateNotice(AssistantResultState state, const QString& text, QWidget* parent)
{
    const AssistantTokens& t = theme().assistant;
    auto* notice = new AssistantNoticeBox(QStringLiteral("assistant-result-notice"), { text },
        state == AssistantResultState::Empty ? AssistantGlyph::SearchOff : AssistantGlyph::Info, t.accentFill,
        t.accent, false, true, parent);
    return notice;
}

QLabel* plainBody(const QString& text, const TextStyle& style, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    // QLabel's default format detects rich text by itself; forcing plain text shows any markup in
    // the message literally.
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setFont(style.font());
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, style.color);
    label->setPalette(palette);
    return label;
}

/// The user's own text: plain, wrapping, and selectable with the answers around it.
SpanTextView* userTextView(const QString& text, const TextStyle& style, QWidget* parent)
{
    auto* view = new SpanTextView(parent);
    TextSpan span;
    // Qt's text layout takes U+2028 as a line break within a paragraph, so the user's line breaks
    // survive while the text stays a single span.
    span.text = QString(text).replace(u'\n', QChar::LineSeparator);
    span.style = style;
    view->setSpans({ span });
    return view;
}

} // namespace

// User text is returned whole and untrimmed, and trimming only decides whether it counts as blank.
// Pending and failed answers give an empty list, even though a failed answer's view has a body
// that can be selected.
QStringList assistantMessageSelectableTexts(const AssistantMessage& message)
{
    if (message.role == AssistantMessageRole::User)
        return message.markdown.trimmed().isEmpty() ? QStringList() : QStringList { message.markdown };
    if (message.status != AssistantMessageStatus::Completed)
        return {};
    QString text = message.markdown;
    // Must strip the same prefix as buildCompleted, or a copy would contain metadata lines that
    // the view doesn't show.
    if (message.replyMeta)
        text = stripKnownAssistantMetadataPrefix(text, *message.replyMeta);
    return text.trimmed().isEmpty() ? QStringList() : MarkdownLite::selectableTexts(text, false);
}

AssistantMessageView::AssistantMessageView(AssistantMessage message, AssistantMessageViewInputs options, QWidget* parent)
    : QWidget(parent)
    , m_message(std::move(message))
    , m_options(std::move(options))
{
    setObjectName(QStringLiteral("assistant-message-") + m_message.id);
    // The role is tested first, so a user message is drawn as a bubble whatever its status, and
    // gets neither the answer's accessible name nor a live region.
    if (m_message.role == AssistantMessageRole::User) {
        buildUser();
        return;
    }
    setAccessibleName(assistantAnswerLabel(m_message.status));
    switch (m_message.status) {
    case AssistantMessageStatus::Pending: buildPending(); break;
    case AssistantMessageStatus::Completed: buildCompleted(); break;
    case AssistantMessageStatus::Failed: buildFailed(); break;
    }
    // A completed answer is left out: it has the accessible name set above but is not marked as a
    // live region.
    if (m_message.status != AssistantMessageStatus::Completed)
        markAssistantLiveRegion(this, assistantAnswerLabel(m_message.status));
}

// The stretch in front pushes the bubble to the right. Inside it the order is images, file lines,
// text, artifact cards, and a part with nothing to show adds no widget, so it takes no spacing
// either.
void AssistantMessageView::buildUser()
{
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->addStretch(1);
    auto* bubble = new AssistantUserBubble(m_options.userBubbleColor, m_options.userBubbleRadius,
        m_options.userBubbleTailRadius.value_or(m_options.userBubbleRadius), this);
    bubble->setObjectName(QStringLiteral("assistant-user-bubble-") + m_message.id);
    m_bubble = bubble;
    auto* column = new QVBoxLayout(bubble);
    column->setContentsMargins(14, 10, 14, 10);
    column->setSpacing(8);
    const AssistantTokens& t = theme().assistant;
    if (!m_message.images.isEmpty())
        column->addWidget(new AssistantMessageImagesBlock(m_message.images, m_options.imageResolver, bubble));
    for (const AssistantMessageFile& file : m_message.files) {
        auto* line = new QWidget(bubble);
        auto* lineRow = new QHBoxLayout(line);
        lineRow->setContentsMargins(0, 0, 0, 0);
        lineRow->setSpacing(6);
        lineRow->addWidget(new AssistantGlyphView(AssistantGlyph::Document, t.secondary, 16, line));
        auto* name = new AssistantElidedLabel(file.name, theme().font(13), t.body, 1, line);
        name->setObjectName(QStringLiteral("assistant-user-file"));
        lineRow->addWidget(name, 1);
        column->addWidget(line);
    }
    // Whitespace alone adds no text view and leaves m_userText null, which fitBubble checks for.
    // Other text is passed on untrimmed.
    if (!m_message.markdown.trimmed().isEmpty()) {
        SpanTextView* text = userTextView(m_message.markdown, assistantBodyStyle(targetPlatformOf(parentWidget())), bubble);
        text->setObjectName(QStringLiteral("assistant-user-text"));
        column->addWidget(text);
        m_userText = text;
    }
    if (m_options.cards.artifactCard) {
        for (const ArtifactDescriptorV1& artifact : m_message.artifacts) {
            // A builder may decline an artifact by returning null. These cards are children of the
            // bubble and sit inside it, unlike an answer's cards, which addCards places below the
            // text.
            if (QWidget* card = m_options.cards.artifactCard(bubble, artifact)) {
                column->addWidget(card);
                m_cards.append(card);
            }
        }
    }
    row->addWidget(bubble, 0, Qt::AlignRight | Qt::AlignTop);
    // Has to come last, since it works on m_bubble and m_userText. The view may not have its final
    // size yet; resizeEvent repeats the fit when it gets one.
    fitBubble();
}

void AssistantMessageView::buildPending()
{
    const AssistantTokens& t = theme().assistant;
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 4, 0, 4);
    row->setSpacing(8);
    // With reduced motion a still hourglass takes the spinner's place at the same size of 16, so
    // the row keeps its shape.
    if (prefersReducedMotion(parentWidget())) {
        auto* glass = new AssistantGlyphView(AssistantGlyph::Hourglass, t.accent, 16, this);
        glass->setObjectName(QStringLiteral("assistant-pending-hourglass"));
        row->addWidget(glass);
    } else {
        auto* spinner = new BusySpinner(t.accent, 16, this);
        spinner->setObjectName(QStringLiteral("assistant-pending-spinner"));
        row->addWidget(spinner);
    }
    row->addWidget(assistantLabel(QStringLiteral("正在分析…"), 14, 400, t.hint, this));
    row->addStretch(1);
}

// Reuses AssistantNoticeBox without lines, icon or border as a bare filled card and puts the icon,
// the message and the optional retry button into its row. The message is shown as plain text, not
// as Markdown.
void AssistantMessageView::buildFailed()
{
    const AssistantTokens& t = theme().assistant;
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    auto* card = new AssistantNoticeBox(QStringLiteral("assistant-failure-card-") + m_message.id, {}, std::nullopt,
        t.neutralFill, std::nullopt, false, false, this);
    // Relies on the box's constructor having installed a QHBoxLayout; with another layout type the
    // cast gives null and the next line dereferences it.
    auto* inner = qobject_cast<QHBoxLayout*>(card->layout());
    inner->setContentsMargins(12, 10, 12, 10);
    inner->setSpacing(8);
    auto* icon = new AssistantGlyphView(AssistantGlyph::Error, t.failure, 18, card);
    // The row already holds the box's empty text column, so the icon and the body are inserted at
    // 0 and 1 to stand before it, while the button is appended after it.
    inner->insertWidget(0, icon, 0, Qt::AlignTop);
    const QString text = m_message.markdown.isEmpty() ? QStringLiteral("回答失败，请稍后再试") : m_message.markdown;
    QLabel* body = plainBody(text, assistantBodyStyle(targetPlatformOf(parentWidget())), card);
    body->setObjectName(QStringLiteral("assistant-failure-text"));
    inner->insertWidget(1, body, 1);
    if (m_options.onRetry) {
        m_retry = new AssistantButton(QStringLiteral("assistant-retry-") + m_message.id, card);
        m_retry->setText(QStringLiteral("重试"));
        m_retry->setToolTip(QStringLiteral("重试回答"));
        m_retry->setAccessibleName(QStringLiteral("重试"));
        const QFont font = theme().font(13, 500);
        // Of the 40 added to the text width, the face painted below uses 28 before the text (8 of
        // margin, a 16 icon, a gap of 4) and 6 after it. Measuring with the same font as the
        // painting keeps the label from being cut.
        m_retry->setPreferredSize(QSize(QFontMetrics(font).horizontalAdvance(m_retry->text()) + 40, 44));
        m_retry->setPaintFace([font](QPainter& p, const AssistantButton& b, const QRectF& face) {
            const AssistantTokens& tokens = theme().assistant;
            paintAssistantGlyph(p, AssistantGlyph::Refresh, QRectF(face.left() + 8, face.center().y() - 8, 16, 16),
                tokens.accent);
            p.setFont(font);
            p.setPen(tokens.accent);
            p.drawText(face.adjusted(28, 0, -6, 0), Qt::AlignVCenter | Qt::AlignLeft, b.text());
        });
        // The click handler owns a copy of the callback, so it doesn't reach back into the view's
        // m_options.
        const auto retry = m_options.onRetry;
        connect(m_retry, &QAbstractButton::clicked, m_retry, [retry] { retry(); });
        inner->addWidget(m_retry, 0, Qt::AlignVCenter);
    }
    // Replaces the name set by the box's constructor, which is empty because the box was given no
    // lines.
    card->setAccessibleName(text);
    row->addWidget(card, 1);
}

// Stacks notices, text and cards from top to bottom. Without metadata there is one notice and the
// text is shown unstripped. With metadata a mock reply adds its metadata box, and then at most one
// state notice follows: the one for a result other than Success, or the one for a Success with
// nothing to show.
void AssistantMessageView::buildCompleted()
{
    const AssistantTokens& t = theme().assistant;
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(10);
    QString text = m_message.markdown;
    if (!m_message.replyMeta) {
        setProperty("assistantResultKey", QStringLiteral("assistant-result-missing"));
        column->addWidget(resultStateNotice(
            AssistantResultState::Unavailable, QStringLiteral("回答信息不完整，暂时无法确认结果状态"), this));
    } else {
        const AssistantReplyMeta& meta = *m_message.replyMeta;
        setProperty("assistantResultKey",
            QStringLiteral("assistant-result-") + assistantResultStateName(meta.resultState));
        text = stripKnownAssistantMetadataPrefix(text, meta);
        if (meta.isMock) {
            auto* box = new AssistantNoticeBox(QStringLiteral("assistant-reply-metadata"),
                assistantReplyMetadataLines(meta), std::nullopt, t.neutralFill, std::nullopt, true, false, this);
            column->addWidget(box);
        }
        if (meta.resultState != AssistantResultState::Success) {
            column->addWidget(resultStateNotice(meta.resultState, assistantResultStateText(meta.resultState), this));
        }
        // Tests the stripped text, so an answer made up only of metadata counts as blank. File
        // cards count as content and suppress the notice, and other result states already have
        // their own notice from above.
        if (text.trimmed().isEmpty() && meta.resultState == AssistantResultState::Success
            && !m_message.hasFileCards()) {
            column->addWidget(resultStateNotice(
                AssistantResultState::Unavailable, QStringLiteral("回答内容暂不可用，请稍后再试"), this));
        }
    }
    if (!text.trimmed().isEmpty()) {
        MarkdownLiteInputs md;
        md.style = assistantBodyStyle(targetPlatformOf(parentWidget()));
        md.onQuickPrompt = m_options.onQuickPrompt;
        md.quickPromptsEnabled = m_options.quickPromptsEnabled;
        md.onOpenWorkbenchLink = m_options.openWorkbenchLink;
        md.detectBareLinks = false;
        md.linksInteractive = true;
        md.wrapTableLinks = false;
        md.cardTables = false;
        // Copied only when set: assigning an empty function would overwrite whatever handler
        // MarkdownLiteInputs starts with.
        if (m_options.openExternal)
            md.openExternal = m_options.openExternal;
        m_markdown = new MarkdownLite(std::move(md), this);
        m_markdown->setObjectName(QStringLiteral("assistant-answer-markdown"));
        m_markdown->setText(text);
        // The text stands before the notices' gap rule: it comes right after them.
        column->addWidget(m_markdown);
    }
    addCards(column);
}

// Gathers the cards in m_cards first and lays them out afterwards. assistantAnswerCards picks a
// single kind, so report, document and artifact cards are not mixed in one answer.
void AssistantMessageView::addCards(QVBoxLayout* column)
{
    auto* cards = new QVBoxLayout;
    cards->setSpacing(kMessageCardSpacing);
    cards->setContentsMargins(0, 0, 0, 0);
    const AssistantCardBuilders& b = m_options.cards;
    switch (assistantAnswerCards(m_message)) {
    case AssistantAnswerCards::report: {
        // A report is the one kind that gets a card in any case: a missing builder and a builder
        // returning null both lead to the degraded card. The dereference needs reportRef to be set
        // whenever the kind is `report`.
        QWidget* card = b.reportCard ? b.reportCard(this, *m_message.reportRef) : nullptr;
        if (!card)
            card = new AssistantReportDegradedCard(*m_message.reportRef, this);
        m_cards.append(card);
        break;
    }
    case AssistantAnswerCards::documents:
        for (const AssistantDocFileV1& doc : m_message.assistantFiles) {
            // Documents and artifacts have no substitute: without a builder, or when it returns
            // null, the item is left out.
            if (QWidget* card = b.docFileCard ? b.docFileCard(this, doc) : nullptr)
                m_cards.append(card);
        }
        break;
    case AssistantAnswerCards::artifacts:
        for (const ArtifactDescriptorV1& artifact : m_message.renderableArtifacts()) {
            if (QWidget* card = b.artifactCard ? b.artifactCard(this, artifact) : nullptr)
                m_cards.append(card);
        }
        break;
    case AssistantAnswerCards::none: break;
    }
    // The layout has no parent until addLayout takes it over, so it has to be deleted by hand
    // here.
    if (m_cards.isEmpty()) {
        delete cards;
        return;
    }
    for (QWidget* card : m_cards)
        cards->addWidget(card, 0, Qt::AlignLeft);
    // The column's own 10 between blocks is the gap above the cards.
    column->addLayout(cards);
}

// Caps the bubble's width by that of the window, not of the view, and then widens the text up to
// the cap. Does nothing for answers, which have no bubble.
void AssistantMessageView::fitBubble()
{
    if (!m_bubble)
        return;
    const QWidget* top = window();
    // A view without a parent is its own window, and then its own width is used.
    const qreal windowWidth = top && top != this ? top->width() : width();
    const int maxWidth = std::max(1, int(assistantUserBubbleMaxWidth(windowWidth)));
    m_bubble->setMaximumWidth(maxWidth);
    if (m_userText) {
        // A wrapping text asks for little width: the bubble grows to its text's own width first.
        const int natural = int(std::ceil(m_userText->naturalWidth())) + 2;
        // The 28 are the bubble's left and right margins of 14. With a cap of 300, a natural width
        // of 80.4 gives a minimum of 83 (81 rounded up, plus 2), so a short text stays on one
        // line; 350.2 would give 353 but is held to 272 and wraps.
        m_userText->setMinimumWidth(std::min(natural, std::max(1, maxWidth - 28)));
    }
}

void AssistantMessageView::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    fitBubble();
}

} // namespace pelican
