/*
 * Shows one code block as a header with language and copy button above a sideways-scrolling text
 * view. The constructor builds all child widgets once; after that only the button changes, through
 * refreshButton(), which reads the copy flags. A successful copy starts a clock timer that takes
 * the copied state back, and the destructor cancels it. The rounded background is painted by this
 * widget, so the scroll area over it has to stay transparent.
 */
#include "ui/markdown/markdown_code_block.h"

#include "ui/markdown/markdown_theme.h"
#include "ui/markdown/span_text_view.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace pelican {

namespace {
constexpr qint64 kCopiedResetMs = 2000;
} // namespace

MarkdownCodeBlock::MarkdownCodeBlock(
    QString code, QString language, TextStyle style, QWidget* parent)
    : QWidget(parent)
    , m_code(std::move(code))
{
    const MarkdownTokens& tokens = markdownTokens();
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(12, 8, 12, 10);
    column->setSpacing(6);
    auto* header = new QHBoxLayout;
    // The match is exact and case-sensitive: "text" gives the generic label, while "Text" is shown
    // as written.
    const bool plain = language.isEmpty() || language == u"text"_s || language == u"plaintext"_s;
    auto* label = new QLabel(plain ? u"纯文本"_s : language, this);
    label->setObjectName(u"markdown-code-language"_s);
    TextStyle labelStyle = style;
    labelStyle.size = tokens.codeLabelSize;
    label->setFont(labelStyle.font());
    QPalette grey = label->palette();
    grey.setColor(QPalette::WindowText, tokens.muted);
    label->setPalette(grey);
    // Keeps Qt from reading a language name that looks like markup as rich text.
    label->setTextFormat(Qt::PlainText);
    header->addWidget(label, 1);
    m_copyButton = new QToolButton(this);
    m_copyButton->setObjectName(u"markdown-code-copy"_s);
    m_copyButton->setAutoRaise(true);
    m_copyButton->setToolButtonStyle(Qt::ToolButtonTextOnly);
    connect(m_copyButton, &QToolButton::clicked, this, [this] { copy(); });
    header->addWidget(m_copyButton);
    column->addLayout(header);

    auto* scroller = new QScrollArea(this);
    scroller->setFrameShape(QFrame::NoFrame);
    scroller->setWidgetResizable(true);
    scroller->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroller->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    // Selectable with the text around it, the lines whole at their natural width.
    auto* text = new SpanTextView;
    text->setObjectName(u"markdown-code-text"_s);
    text->setWrapping(false);
    text->setElided(false);
    TextStyle codeStyle = style;
    codeStyle.families = { u"monospace"_s };
    codeStyle.size = style.size - 1;
    TextSpan span;
    // The line separator breaks lines inside a single text layout, so the whole code stays one
    // span. m_code keeps its real line breaks, and those are what copy() puts on the clipboard.
    span.text = QString(m_code).replace(u'\n', QChar::LineSeparator);
    span.style = codeStyle;
    text->setSpans({ span });
    scroller->setWidget(text);
    // Measured once, so the spans must be set before. The vertical scroll bar is off, and the
    // fixed height has to hold all lines.
    scroller->setFixedHeight(text->sizeHint().height() + 16);
    scroller->viewport()->setAutoFillBackground(false);
    // Must come after setWidget(), because QScrollArea turns the widget's background fill on
    // there, and that would cover the painted block.
    text->setAutoFillBackground(false);
    column->addWidget(scroller);
    refreshButton();
}

MarkdownCodeBlock::~MarkdownCodeBlock()
{
    // The timer callback captures this, so it must not fire after the widget is gone.
    if (m_resetTimer)
        clock().cancelTimer(m_resetTimer);
}

QString MarkdownCodeBlock::copyLabel() const
{
    if (m_copied)
        return u"已复制"_s;
    return m_copyFailed ? u"复制失败，重试"_s : u"复制"_s;
}

void MarkdownCodeBlock::refreshButton()
{
    m_copyButton->setText(copyLabel());
    m_copyButton->setEnabled(!m_copying);
}

void MarkdownCodeBlock::copy()
{
    if (m_copying)
        return;
    m_copying = true;
    refreshButton();
    QClipboard* clipboard = QGuiApplication::clipboard();
    if (clipboard) {
        clipboard->setText(m_code);
        m_copied = true;
        m_copyFailed = false;
        // A second copy restarts the wait: copies at 0 ms and 1500 ms put the label back at 3500
        // ms, not at 2000 ms.
        if (m_resetTimer)
            clock().cancelTimer(m_resetTimer);
        m_resetTimer = clock().startTimer(
            kCopiedResetMs,
            [this] {
                // Zero means no timer is pending, so neither the next copy nor the destructor
                // cancels one that has already run.
                m_resetTimer = 0;
                m_copied = false;
                refreshButton();
            },
            false);
    } else {
        // No timer is started here; the flag stays until a later copy succeeds.
        m_copyFailed = true;
    }
    m_copying = false;
    refreshButton();
}

void MarkdownCodeBlock::paintEvent(QPaintEvent*)
{
    const MarkdownTokens& tokens = markdownTokens();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(tokens.codeBlockBorder, 1));
    painter.setBrush(tokens.codeBlockFill);
    // A pen one pixel wide is centred on its path, so the half-pixel inset puts the border on
    // whole pixels and inside the widget.
    painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), tokens.codeBlockRadius,
        tokens.codeBlockRadius);
}

} // namespace pelican
