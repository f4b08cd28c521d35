/*
 * Parses Markdown into blocks and builds one widget per block in a column. setText() leads to
 * rebuild(), which deletes the old widgets, clears the set of live links and builds each block
 * anew; spansFor() refills that set as it meets tappable links. Pointer hooks on the text views
 * report back to this widget, which holds the one hovered and the one pressed link and repaints
 * the views when either changes. A tap is routed only while its link is still in the live set.
 * selectableTexts() repeats the block rules without widgets and has to stay in step with
 * buildBlock().
 */
#include "ui/markdown/markdown_lite.h"

#include "model/markdown/markdown_link_router.h"
#include "model/markdown/md_block_parser.h"
#include "ui/markdown/markdown_code_block.h"
#include "ui/markdown/markdown_lite_rules.h"
#include "ui/markdown/markdown_table.h"
#include "ui/markdown/markdown_theme.h"
#include "ui/markdown/mermaid_block.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QToolButton>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace pelican {

namespace {

// Blends each channel, alpha included, in a straight line: 0 gives from, 1 gives to, and a channel
// going from 0.2 to 0.6 at 0.25 becomes 0.3.
QColor mixColors(const QColor& from, const QColor& to, qreal t)
{
    return QColor::fromRgbF(float(from.redF() + (to.redF() - from.redF()) * t),
        float(from.greenF() + (to.greenF() - from.greenF()) * t),
        float(from.blueF() + (to.blueF() - from.blueF()) * t),
        float(from.alphaF() + (to.alphaF() - from.alphaF()) * t));
}

// Shows the text as one span without the inline pass, so Markdown marks appear as typed and no
// links arise.
SpanTextView* plainTextView(const QString& text, const TextStyle& style, QWidget* parent)
{
    auto* view = new SpanTextView(parent);
    view->setSpans({ TextSpan { text, style, false, {}, false, std::nullopt, false } });
    return view;
}

} // namespace

MarkdownLite::MarkdownLite(MarkdownLiteInputs options, QWidget* parent)
    : QWidget(parent)
    , m_options(std::move(options))
{
    m_column = new QVBoxLayout(this);
    m_column->setContentsMargins(0, 0, 0, 0);
    // No automatic spacing, because rebuild() inserts a gap that depends on the two neighbouring
    // blocks.
    m_column->setSpacing(0);
    m_column->setAlignment(Qt::AlignTop);
}

void MarkdownLite::setText(const QString& text)
{
    // m_text starts out empty, so the count check lets a first call with an empty text through to
    // the build.
    if (text == m_text && m_column->count() > 0)
        return;
    m_text = text;
    rebuild();
}

QList<SpanTextView*> MarkdownLite::textViews() const { return findChildren<SpanTextView*>(); }

QStringList MarkdownLite::selectableTexts(const QString& text, bool detectBareLinks)
{
    // Runs the inline pass and joins only the text of the runs. Style and link data are dropped,
    // so default options and an empty key are passed.
    const auto visible = [](const QString& block) {
        QString out;
        for (const MdInlineRun& run : markdownInlineRuns(block, MdInlineOptions {}, QString()))
            out += run.text;
        return out;
    };
    QStringList texts;
    for (const MdBlock& block : parseMdBlocks(text)) {
        if (const auto* heading = std::get_if<MdHeading>(&block)) {
            // Mirrors buildBlock(), which sends headings through the inline pass only when bare
            // links are detected and otherwise shows the raw text.
            texts.append(detectBareLinks ? visible(heading->text) : heading->text);
        } else if (const auto* code = std::get_if<MdCode>(&block)) {
            // Matches the view, where the source of a chart is made unselectable; the language is
            // compared without regard to case.
            if (code->language.toLower() != u"mermaid"_s)
                texts.append(code->text);
        } else if (const auto* table = std::get_if<MdTable>(&block)) {
            QStringList rows;
            // Row -1 stands for the header. A header of A and B over one row of 1 and 2 gives "A",
            // tab, "B", a line break, then "1", tab, "2".
            for (qsizetype r = -1; r < table->rows.size(); ++r) {
                QStringList cells;
                for (const QString& cell : r < 0 ? table->header : table->rows[r])
                    cells.append(visible(cell));
                rows.append(cells.join(u'\t'));
            }
            texts.append(rows.join(u'\n'));
        } else {
            texts.append(visible(std::get<MdParagraph>(block).text));
        }
    }
    return texts;
}

// Has a side effect: each tappable link found is added to m_live, and without that activate()
// ignores its taps.
QList<TextSpan> MarkdownLite::spansFor(
    const QString& text, const TextStyle& style, const QString& blockKey)
{
    MdInlineOptions inlineOptions;
    // Whether the host set a callback decides whether that kind of link is allowed at all.
    inlineOptions.allowFileLinks = bool(m_options.onOpenFile);
    inlineOptions.allowWorkbenchLinks = bool(m_options.onOpenWorkbenchLink);
    inlineOptions.detectBareLinks = m_options.detectBareLinks;
    inlineOptions.linksInteractive = m_options.linksInteractive;
    inlineOptions.canActivateLink = m_options.canActivateLink;
    const MarkdownTokens& tokens = markdownTokens();
    QList<TextSpan> spans;
    for (const MdInlineRun& run : markdownInlineRuns(text, inlineOptions, blockKey)) {
        TextSpan span;
        span.text = run.text;
        span.style = style;
        // Set before the switch, which leaves the weight alone, so bold code and bold links stay
        // bold.
        if (run.bold)
            span.style.weight = 600;
        switch (run.kind) {
        case MdInlineRun::Kind::Plain:
            break;
        case MdInlineRun::Kind::Code:
            span.code = true;
            span.style.families = { u"monospace"_s };
            span.style.size = style.size - 1;
            span.style.color = tokens.inlineCodeText;
            break;
        case MdInlineRun::Kind::Link: {
            // A host's link style replaces the look as a whole; otherwise the theme's link colour
            // serves for both text and underline.
            const TextLinkLook look
                = m_options.linkStyle.value_or(TextLinkLook { tokens.link, true, tokens.link });
            span.style.color = look.color;
            span.underline = look.underline;
            span.underlineColor = look.underlineColor;
            span.link = run.link;
            span.tappable = run.tappable;
            if (run.tappable)
                m_live.insert(*run.link);
            break;
        }
        }
        spans.append(std::move(span));
    }
    return spans;
}

// The hooks capture this, so a view that holds them must not outlive this widget. Views built here
// are its children and go with it.
SpanLinkInputs MarkdownLite::linkHooks()
{
    SpanLinkInputs hooks;
    hooks.look
        = [this](const MarkdownLinkDescriptor& d, const TextSpan& s) { return linkLookFor(d, s); };
    // The look hook is already set, so links that cannot be tapped still get their colour and
    // underline.
    if (!m_options.linksInteractive)
        return hooks;
    hooks.onHover
        = [this](const MarkdownLinkDescriptor& d, bool entered) { setHovered(d, entered); };
    hooks.onPressed = [this](const std::optional<MarkdownLinkDescriptor>& d) { setPressed(d); };
    hooks.onTap = [this](const MarkdownLinkDescriptor& d) { activate(d); };
    return hooks;
}

void MarkdownLite::attachLinks(SpanTextView* view) { view->setLinkHooks(linkHooks()); }

TextLinkLook MarkdownLite::linkLookFor(
    const MarkdownLinkDescriptor& descriptor, const TextSpan& span) const
{
    const MarkdownTokens& tokens = markdownTokens();
    // The span's own colour comes first; the fallback is for spans whose style has no valid
    // colour.
    const QColor base = span.style.color.isValid() ? span.style.color : tokens.linkFallback;
    TextLinkLook look { base, span.underline, span.underlineColor };
    if (m_pressed == descriptor)
        look.color = mixColors(base, tokens.pressedToward, tokens.pressedShift);
    // Applied after the pressed shift, so a link both pressed and hovered gets shifted text over
    // an underline in the unshifted colour.
    if (m_hovered == descriptor) {
        look.underline = true;
        look.underlineColor = base;
    }
    return look;
}

void MarkdownLite::activate(const MarkdownLinkDescriptor& descriptor)
{
    // Stops a tap that arrives for a link which the latest build no longer contains.
    if (!m_options.linksInteractive || !m_live.contains(descriptor))
        return;
    MarkdownLinkRoutes routes;
    routes.onOpenLink = m_options.onOpenLink;
    routes.onOpenFile = m_options.onOpenFile;
    routes.onOpenWorkbenchLink = m_options.onOpenWorkbenchLink;
    routes.openExternal = m_options.openExternal;
    routeMarkdownLink(descriptor.activation, routes);
}

void MarkdownLite::setHovered(const MarkdownLinkDescriptor& descriptor, bool entered)
{
    // A leave counts only for the link that is hovered now. If the pointer enters B before the
    // leave of A arrives, A differs from m_hovered and B stays hovered.
    std::optional<MarkdownLinkDescriptor> target = m_hovered;
    if (entered)
        target = descriptor;
    else if (m_hovered == descriptor)
        target.reset();
    if (target == m_hovered)
        return;
    m_hovered = target;
    repaintLinks();
}

void MarkdownLite::setPressed(const std::optional<MarkdownLinkDescriptor>& descriptor)
{
    if (descriptor == m_pressed)
        return;
    m_pressed = descriptor;
    repaintLinks();
}

// Hover and press change only colours and underlines, so a repaint is enough and no spans are
// rebuilt. Tables paint their cells themselves and are not among the text views, so they are
// updated separately.
void MarkdownLite::repaintLinks()
{
    for (SpanTextView* view : textViews())
        view->update();
    for (MarkdownTable* table : findChildren<MarkdownTable*>())
        table->update();
}

void MarkdownLite::rebuild()
{
    // Widgets are deleted at once rather than later, so textViews(), which searches the children,
    // cannot find views of the previous build. Gaps are items without a widget, and only the item
    // is freed for them.
    while (QLayoutItem* item = m_column->takeAt(0)) {
        if (QWidget* widget = item->widget())
            delete widget;
        delete item;
    }
    // Has to precede the loop, because building the blocks fills the set again through spansFor().
    m_live.clear();
    const QList<MdBlock> blocks = parseMdBlocks(m_text);
    for (qsizetype i = 0; i < blocks.size(); ++i) {
        // The first block has no gap above it, and markdownBlockGap() reads the block before the
        // index, so it must not be called with 0.
        if (i > 0)
            m_column->addSpacing(int(markdownBlockGap(blocks, i)));
        m_column->addWidget(buildBlock(blocks, i));
    }
    // Links that are gone lose their hover and pressed state with this build.
    if (m_hovered && !m_live.contains(*m_hovered))
        m_hovered.reset();
    if (m_pressed && !m_live.contains(*m_pressed))
        m_pressed.reset();
}

// Picks the widget by block kind and names it with the block's key. The style is settled first
// from the block's surroundings, then refined for headings.
QWidget* MarkdownLite::buildBlock(const QList<MdBlock>& blocks, qsizetype index)
{
    const MdBlock& block = blocks[index];
    const TextStyle style = markdownBlockStyle(blocks, index, m_options.style);
    const QString key = markdownBlockKey(index);
    if (const auto* heading = std::get_if<MdHeading>(&block)) {
        const TextStyle headingStyle
            = markdownHeadingStyle(*heading, isSupplementaryMdHeading(block), style);
        SpanTextView* view = nullptr;
        // Without bare link detection a heading is shown raw and gets no link hooks.
        if (m_options.detectBareLinks) {
            view = new SpanTextView(this);
            view->setSpans(spansFor(heading->text, headingStyle, key));
            attachLinks(view);
        } else {
            view = plainTextView(heading->text, headingStyle, this);
        }
        view->setObjectName(key);
        return view;
    }
    if (const auto* code = std::get_if<MdCode>(&block)) {
        // Created without a parent, because its owner depends on the language: a chart takes it as
        // its fallback, otherwise it becomes a direct child here.
        auto* fallback = new MarkdownCodeBlock(code->text, code->language, style);
        if (code->language.toLower() == u"mermaid"_s) {
            // The source shows only until the chart is drawn: a selection passes over it.
            for (SpanTextView* source : fallback->findChildren<SpanTextView*>())
                source->setSelectable(false);
            auto* mermaid = new MermaidBlock(code->text, code->closed, style, fallback, this);
            mermaid->setObjectName(key);
            return mermaid;
        }
        fallback->setParent(this);
        fallback->setObjectName(key);
        return fallback;
    }
    if (const auto* table = std::get_if<MdTable>(&block)) {
        auto* view = new MarkdownTable(*table, style, key, this);
        view->setObjectName(key);
        return view;
    }
    // Paragraphs and bullets are what remains; std::get throws for any other kind, so a new block
    // type needs its own branch above and in selectableTexts().
    const auto& paragraph = std::get<MdParagraph>(block);
    // No parent yet: a plain paragraph is parented to this widget, while a bullet's text gets the
    // row as parent when the row's layout takes it in.
    auto* text = new SpanTextView;
    text->setSpans(spansFor(paragraph.text, style, key));
    attachLinks(text);
    if (!paragraph.bullet) {
        text->setParent(this);
        text->setObjectName(key);
        return text;
    }
    auto* row = new QWidget(this);
    row->setObjectName(key);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    auto* marker = plainTextView(u"•  "_s, style, row);
    // Keeps the dot out of a selection, in line with selectableTexts(), which returns the bullet's
    // text alone.
    marker->setSelectable(false);
    marker->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Minimum);
    // Rounded up with one pixel spare so that the marker does not wrap: a natural width of 10.2
    // gives 12.
    marker->setFixedWidth(int(std::ceil(marker->naturalWidth())) + 1);
    layout->addWidget(marker, 0, Qt::AlignTop);
    // The stretch gives the text all remaining width, so its wrapped lines stay clear of the
    // marker.
    layout->addWidget(text, 1);
    if (m_options.onQuickPrompt && isMarkdownQuickPromptBullet(blocks, index)) {
        auto* button = new QToolButton(row);
        button->setObjectName(markdownQuickPromptActionKey(paragraph.text));
        button->setText(u"↗"_s);
        button->setAutoRaise(true);
        button->setFixedSize(24, 24);
        button->setEnabled(m_options.quickPromptsEnabled);
        // A copy, since the block list belongs to rebuild() and is gone by the time the button is
        // clicked.
        const QString prompt = paragraph.text;
        connect(button, &QToolButton::clicked, this, [this, prompt] {
            if (m_options.onQuickPrompt)
                m_options.onQuickPrompt(prompt);
        });
        layout->addWidget(button, 0, Qt::AlignVCenter);
    }
    return row;
}

} // namespace pelican
