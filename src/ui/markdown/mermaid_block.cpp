/*
 * Shows one Mermaid flowchart as a card with copy and expand buttons, or its source text when
 * there is no drawing to show. rebuild() is the centre: it clears the block and fills it again
 * from the current state, be that unfinished source, a layout still awaited, a refused source or a
 * finished drawing. Layouts come from a shared service, from its cache or through a callback that
 * stores the result and calls rebuild() again. The fallback widget is kept through every rebuild,
 * while the rest is deleted and made anew.
 */
#include "ui/markdown/mermaid_block.h"

#include "ui/kit/overlays/modal_route.h"
#include "ui/kit/overlays/snack_bar_host.h"
#include "ui/kit/paint/icons.h"
#include "ui/kit/paint/paint_context.h"
#include "ui/markdown/markdown_theme.h"
#include "ui/markdown/mermaid_flowchart_painter.h"
#include "ui/markdown/mermaid_fullscreen.h"

#include <QClipboard>
#include <QEvent>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QToolButton>
#include <QVBoxLayout>

#include <utility>

using namespace Qt::StringLiterals;

namespace pelican {

namespace {

class MermaidCanvas : public QWidget {
public:
    MermaidCanvas(const FlowchartViewData& data, QWidget* parent)
        : QWidget(parent)
        , m_data(data)
    {
        setObjectName(u"mermaid-canvas"_s);
        setAccessibleName(u"流程图，"_s + QString::number(data.diagram.nodes.size())
            + u" 个节点。展开可缩放查看。"_s);
    }

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override
    {
        // Uses the same box rule as the block, so the height the layout grants matches what
        // paintEvent() fills.
        return int(std::ceil(MermaidBlock::drawingBox(m_data.size, width).height()));
    }
    QSize sizeHint() const override { return QSize(640, heightForWidth(640)); }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        const QSizeF box = size();
        // Fit the drawing into the box keeping its proportions, centred.
        const qreal scale
            = std::min(box.width() / m_data.size.width(), box.height() / m_data.size.height());
        // The smaller ratio wins and the spare room is split. A 600 by 1040 drawing in a 600 by
        // 520 box is scaled by 0.5 to 300 wide and starts at x 150.
        painter.translate((box.width() - m_data.size.width() * scale) / 2,
            (box.height() - m_data.size.height() * scale) / 2);
        painter.scale(scale, scale);
        MermaidFlowchartPainter(m_data).paint(painter);
    }

private:
    // A reference, not a copy: the block's m_flowchart must outlive this widget, which is why
    // rebuild() clears the widgets before resetting it.
    const FlowchartViewData& m_data;
};

// The flowchart card: the drawing's background, a thin outline, rounded corners.
class MermaidCard : public QWidget {
public:
    MermaidCard(QColor background, QWidget* parent)
        : QWidget(parent)
        , m_background(background)
    {
        setObjectName(u"mermaid-card"_s);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        const MarkdownTokens& tokens = markdownTokens();
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(tokens.cardOutline, 1));
        painter.setBrush(m_background);
        painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5),
            tokens.mermaidCardRadius, tokens.mermaidCardRadius);
    }

private:
    QColor m_background;
};

// Runs the parser only to see whether it throws, and discards the result.
bool isMermaidFlowchartSource(const QString& source)
{
    try {
        parseMermaidFlowchart(source);
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

QLabel* mutedLabel(const QString& text, const TextStyle& style, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    // Keeps QLabel from guessing that a text is rich text and reading it as markup.
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setFont(style.font());
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, markdownTokens().muted);
    label->setPalette(palette);
    return label;
}

} // namespace

// Takes over `fallback`, which must not be null. The column layout has to exist before rebuild(),
// which reaches it through layout().
MermaidBlock::MermaidBlock(
    QString source, bool closed, TextStyle style, QWidget* fallback, QWidget* parent)
    : QWidget(parent)
    , m_source(std::move(source))
    , m_closed(closed)
    , m_style(std::move(style))
    , m_fallback(fallback)
{
    m_fallback->setParent(this);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    rebuild();
}

// The box takes the full width, and its height is that of the drawing shrunk to fit, never
// enlarged, held between 100 and 520. At width 640, a 1280 by 900 drawing gives 640 by 450, and a
// 300 by 60 one gives 640 by 100.
QSizeF MermaidBlock::drawingBox(QSizeF flowchart, qreal width)
{
    const qreal available = width > 0 ? width : 640;
    const qreal scale = std::min<qreal>(1, available / flowchart.width());
    return QSizeF(available, std::clamp<qreal>(flowchart.height() * scale, 100, 520));
}

void MermaidBlock::clear()
{
    auto* column = static_cast<QVBoxLayout*>(layout());
    while (QLayoutItem* item = column->takeAt(0)) {
        // Deleting a layout item does not delete its widget, so the two are deleted separately.
        // The fallback is spared and only hidden, ready for showFallback() to add again.
        if (QWidget* widget = item->widget(); widget && widget != m_fallback)
            delete widget;
        delete item;
    }
    m_fallback->hide();
}

// The request's callback captures this block, so an open request is withdrawn before the block
// goes.
MermaidBlock::~MermaidBlock() { cancelLayout(); }

void MermaidBlock::cancelLayout()
{
    // A ticket of 0 means no request is open. The exchange clears it, so a second call does
    // nothing.
    if (m_ticket)
        MermaidLayoutService::instance().cancel(std::exchange(m_ticket, 0));
}

void MermaidBlock::showFallback(bool muted)
{
    // The code text follows the block's colours again once the drawing is known.
    if (muted) {
        QPalette grey;
        grey.setColor(QPalette::WindowText, markdownTokens().muted);
        grey.setColor(QPalette::Text, markdownTokens().muted);
        m_fallback->setPalette(grey);
    } else {
        // A default palette removes the grey set above and lets the parent's colours through
        // again.
        m_fallback->setPalette(QPalette());
    }
    layout()->addWidget(m_fallback);
    m_fallback->show();
}

void MermaidBlock::showSource(
    const QString& key, const QString& notice, int spaceAbove, const TextStyle& style)
{
    auto* box = new QWidget(this);
    box->setObjectName(key);
    auto* column = new QVBoxLayout(box);
    column->setContentsMargins(0, spaceAbove, 0, 8);
    column->addWidget(mutedLabel(notice, style, box));
    layout()->addWidget(box);
    showFallback(false);
}

void MermaidBlock::rebuild()
{
    // Must come before m_flowchart is reset or replaced, since the old canvas still refers to it.
    clear();
    auto* column = static_cast<QVBoxLayout*>(layout());
    TextStyle grey = m_style;
    grey.color = markdownTokens().muted;
    if (!m_closed) {
        showSource(u"mermaid-pending"_s, u"流程图代码尚未完整"_s, 8, grey);
        m_flowchart.reset();
        return;
    }
    const PaintContext context = PaintContext::forWidget(this);
    const qreal scaledSize = m_style.size * context.textScale;
    const bool dark = palette().color(QPalette::Window).lightness() < 128;
    const QString family = m_style.families.isEmpty() ? QString() : m_style.families.first();
    const MermaidLayoutKey key { m_source, family, scaledSize };
    // The key covers source, font family and scaled size but not colours, so a change of palette
    // reuses the layout and only restyles it below.
    if (m_layoutKey != key) {
        m_layoutKey = key;
        m_layout.reset();
        // The result of a request for the old key would otherwise be stored as the layout for the
        // new one.
        cancelLayout();
        MermaidLayoutService& service = MermaidLayoutService::instance();
        if (auto kept = service.cached(key)) {
            m_layout = std::move(*kept);
        } else if (!isMermaidFlowchartSource(m_source)) {
            // Parsing is cheap: a source the parser refuses shows as such without a wait.
            m_layout = MermaidLayoutResult();
        } else {
            ++m_layoutCount;
            m_ticket = service.request(key, this, [this](const MermaidLayoutResult& laidOut) {
                // The request is done, so its ticket is dropped first. rebuild() then finds the
                // same key with a layout in place and asks for nothing more. The signal comes
                // last, when the new content is already in the block.
                m_ticket = 0;
                m_layout = laidOut;
                rebuild();
                Q_EMIT layoutArrived();
            });
        }
    }
    m_flowchart.reset();
    // Two levels of emptiness: no value at all means the layout is still awaited, while a value
    // holding nothing means the source cannot be drawn.
    if (!m_layout) {
        showFallback(true);
        return;
    }
    if (*m_layout) {
        m_flowchart = **m_layout;
        // The style is made for the current palette each time, as the stored layout may come from
        // before a theme change.
        m_flowchart->style = mermaidFlowchartStyle(family, scaledSize, dark);
    }
    if (!m_flowchart) {
        showSource(u"mermaid-fallback"_s, u"暂时无法显示此流程图，已保留源码。"_s, 0, grey);
        return;
    }
    auto* card = new MermaidCard(m_flowchart->style.background, this);
    auto* cardColumn = new QVBoxLayout(card);
    cardColumn->setContentsMargins(12, 8, 12, 12);
    auto* header = new QHBoxLayout;
    header->addWidget(mutedLabel(u"流程图"_s, grey, card), 1);
    // Painted, not font glyphs: the copy and expand characters are missing from common fonts.
    const QColor iconColor = markdownTokens().muted;
    auto* copyButton = new QToolButton(card);
    copyButton->setObjectName(u"mermaid-copy"_s);
    copyButton->setToolTip(u"复制源码"_s);
    copyButton->setAccessibleName(copyButton->toolTip());
    copyButton->setIcon(lineIcon(paintCopyIcon, iconColor));
    copyButton->setIconSize(QSize(18, 18));
    copyButton->setAutoRaise(true);
    connect(copyButton, &QToolButton::clicked, this, [this] { copySource(); });
    header->addWidget(copyButton);
    auto* expandButton = new QToolButton(card);
    expandButton->setObjectName(u"mermaid-expand"_s);
    expandButton->setToolTip(u"展开流程图"_s);
    expandButton->setAccessibleName(expandButton->toolTip());
    expandButton->setIcon(lineIcon(paintExpandIcon, iconColor));
    expandButton->setIconSize(QSize(18, 18));
    expandButton->setAutoRaise(true);
    connect(expandButton, &QToolButton::clicked, this, [this] { openFullscreen(); });
    header->addWidget(expandButton);
    cardColumn->addLayout(header);
    cardColumn->addWidget(new MermaidCanvas(*m_flowchart, card));
    column->addWidget(card);
}

void MermaidBlock::copySource()
{
    QClipboard* clipboard = QGuiApplication::clipboard();
    if (clipboard)
        clipboard->setText(m_source);
    SnackBarSpec notice;
    // The clipboard pointer decides the wording, so a missing clipboard shows the failure notice.
    notice.text = clipboard ? u"已复制流程图源码"_s : u"复制失败，请重试"_s;
    SnackBarHost::show(this, std::move(notice));
}

void MermaidBlock::openFullscreen()
{
    if (!m_flowchart)
        return;
    // A second press while the viewer is up finds it open.
    if (m_viewer && !m_viewer->isClosed())
        return;
    m_viewer = MermaidFullscreen::open(this, *m_flowchart);
}

void MermaidBlock::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    // Colours, fonts and icons are fixed when the widgets are made, so a new palette or font means
    // making them again.
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::FontChange)
        rebuild();
}

} // namespace pelican
