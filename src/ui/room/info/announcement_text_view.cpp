/*
 * Shows an announcement as selectable rich text with tappable links. The constructor scans the
 * content for links, cuts it into pieces of one style and at most one link, and buildDocument()
 * writes those pieces into a read-only browser. Piece and link offsets index the same content
 * string, so links, pieces and content must come from one text. A clicked link comes back as its
 * index and runs through openLink(), which reports a failure in a snack bar. The document depends
 * on the window's text scale and is rebuilt on show when that scale differs.
 */
#include "ui/room/info/announcement_text_view.h"

#include "core/spawn.h"
#include "ui/kit/overlays/snack_bar_host.h"
#include "ui/kit/style/text_scaler.h"
#include "ui/kit/style/theme.h"
#include "ui/room/info/room_info_tokens.h"

#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QMenu>
#include <QPointer>
#include <QTextBlock>
#include <QTextBrowser>
#include <QTextCursor>
#include <QTextDocument>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <exception>
#include <memory>

using namespace Qt::StringLiterals;

namespace pelican {

namespace {

// Accepts ASCII digits and letters alone, so a string that passes can go to toUInt() without
// checking for a parse error.
bool isHexDigit(QChar c)
{
    return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F');
}

/// Link pieces point at "announcement:<index of the link>".
const QString kLinkScheme = u"announcement"_s;

/// The announcement's selectable text: a read-only browser as tall as its text, without
/// frame, scroll bars or ground. Its menu copies the selection (or the whole text) and selects
/// all.
class AnnouncementTextBody final : public QTextBrowser {
public:
    explicit AnnouncementTextBody(QString content)
        : m_content(std::move(content))
    {
        setFrameShape(QFrame::NoFrame);
        setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        // With links left open, QTextBrowser would load the clicked href as its new source and
        // replace the announcement. Switched off, it just emits anchorClicked.
        setOpenLinks(false);
        setOpenExternalLinks(false);
        // Adds keyboard selection to the flags QTextBrowser has by default; the link flags must be
        // repeated because this call replaces the whole set.
        setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard | Qt::LinksAccessibleByMouse
            | Qt::LinksAccessibleByKeyboard);
        setContextMenuPolicy(Qt::DefaultContextMenu);
        viewport()->setAutoFillBackground(false);
        setStyleSheet(u"QTextBrowser { background: transparent; }"_s);
        QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
        // The text's height follows from its width, so the layout has to ask heightForWidth()
        // instead of relying on a fixed hint.
        policy.setHeightForWidth(true);
        setSizePolicy(policy);
    }

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override
    {
        // The layout's question, answered on a copy so the shown text keeps its own width.
        std::unique_ptr<QTextDocument> copy(document()->clone());
        // QTextDocument takes a width of -1 as "do not wrap", so the floor of 1 keeps a zero or
        // negative width from being measured as one long line.
        copy->setTextWidth(std::max(1, width));
        // Rounded up, since a lost fraction would clip the last line and there is no scroll bar to
        // reach it.
        return int(std::ceil(copy->size().height()));
    }
    QSize sizeHint() const override { return { 320, heightForWidth(width() > 0 ? width() : 320) }; }
    // Width may shrink to 0, but the height stays that of the whole text, so a tight layout does
    // not cut lines off.
    QSize minimumSizeHint() const override { return { 0, heightForWidth(width() > 0 ? width() : 320) }; }

protected:
    // Wraps the text to the new viewport width, then asks for another layout pass only if the
    // height no longer fits. Narrowed so that 40 px of text becomes 80, the widget requests 80;
    // once it has that height the test fails and the passes end.
    void resizeEvent(QResizeEvent* event) override
    {
        QTextBrowser::resizeEvent(event);
        document()->setTextWidth(viewport()->width());
        const int wanted = int(std::ceil(document()->size().height()));
        if (wanted != height())
            updateGeometry();
    }
    void contextMenuEvent(QContextMenuEvent* event) override
    {
        QMenu menu(this);
        menu.addAction(u"复制"_s, this, [this] {
            // Qt separates paragraphs in selectedText() with U+2029, which other programs may not
            // show as a line break, so it becomes a newline before copying.
            const QString selected = textCursor().selectedText().replace(QChar::ParagraphSeparator, u'\n');
            QApplication::clipboard()->setText(selected.isEmpty() ? m_content : selected);
        });
        menu.addAction(u"全选"_s, this, [this] { selectAll(); });
        menu.exec(event->globalPos());
    }

private:
    QString m_content;
};

} // namespace

// Checks length, '#' and the six digits before converting. "#ff8800" gives 0xFF8800, then
// 0xFFFF8800 with the opaque alpha bits; "#fff" has four characters and gives none.
std::optional<QColor> announcementHexColour(const std::optional<QString>& text)
{
    if (!text || text->size() != 7 || text->at(0) != u'#')
        return std::nullopt;
    for (qsizetype i = 1; i < 7; ++i) {
        if (!isHexDigit(text->at(i)))
            return std::nullopt;
    }
    return QColor::fromRgb(text->mid(1).toUInt(nullptr, 16) | 0xFF000000u);
}

TextStyle announcementTextStyle(const ImAnnouncementTextStyle& style)
{
    const auto& t = roomInfoTokens();
    TextStyle out;
    out.families = theme().type.families;
    // Prepended rather than assigned, so the theme's families remain as fallback for glyphs the
    // chosen family lacks.
    if (style.fontFamily == u"serif"_s)
        out.families.prepend(u"serif"_s);
    else if (style.fontFamily == u"monospace"_s)
        out.families.prepend(theme().type.monoFamily);
    out.size = style.fontSize ? qreal(*style.fontSize) : t.announcementSize;
    out.weight = style.bold ? 700 : 400;
    out.color = announcementHexColour(style.color).value_or(t.announcementInk);
    out.lineHeight = t.announcementLineHeight;
    return out;
}

// Walks the runs with a running offset and splits each at the link boundaries inside it. With runs
// [0,4) and [4,10) and a link [2,6), the pieces are 0-2 plain, 2-4 and 4-6 in link 0, and 6-10
// plain.
QList<AnnouncementPiece> announcementTextPieces(const QString& content,
    const std::optional<ImAnnouncementRichContent>& richContent, const QList<ImInlineLinkRange>& links)
{
    // Runs that do not spell the content exactly are ignored, so the text shown is the content.
    const auto runs = richContent && richContent->plainText() == content
        ? richContent->runs()
        : ImAnnouncementRichContent::fromPlainText(content).runs();
    QList<AnnouncementPiece> out;
    qsizetype a = 0;
    for (const auto& run : runs) {
        const qsizetype b = a + run.text.size();
        // The run's own ends are cuts too. For an empty run both are equal, unique() leaves one,
        // and no piece is made.
        QList<qsizetype> cuts { a, b };
        for (const auto& link : links) {
            if (link.start > a && link.start < b)
                cuts.append(link.start);
            if (link.end > a && link.end < b)
                cuts.append(link.end);
        }
        std::sort(cuts.begin(), cuts.end());
        cuts.erase(std::unique(cuts.begin(), cuts.end()), cuts.end());
        for (qsizetype i = 0; i + 1 < cuts.size(); ++i) {
            const qsizetype c = cuts[i];
            const qsizetype d = cuts[i + 1];
            // After cutting, no link boundary lies inside [c, d), so a link either covers the
            // piece or misses it. If links overlap, the first in the list wins.
            int covering = -1;
            for (qsizetype l = 0; l < links.size(); ++l) {
                if (links[l].start <= c && links[l].end >= d) {
                    covering = int(l);
                    break;
                }
            }
            out.append(AnnouncementPiece { c, d, run.style, covering });
        }
        a = b;
    }
    return out;
}

// Members are initialised in the order the class declares them: m_content first, then m_links
// scanned from it, then m_pieces cut by both. Reordering the declarations would read members that
// are not yet constructed.
AnnouncementTextView::AnnouncementTextView(QString content, std::optional<ImAnnouncementRichContent> richContent,
    std::optional<qint64> staffId, ImLinkOpener opener, QWidget* parent)
    : QWidget(parent)
    , m_content(std::move(content))
    , m_staffId(staffId)
    , m_open(std::move(opener))
    , m_links(scanImInlineLinks(m_content))
    , m_pieces(announcementTextPieces(m_content, richContent, m_links))
    , m_text(new AnnouncementTextBody(m_content))
{
    m_text->setObjectName(u"announcement-text"_s);
    connect(m_text, &QTextBrowser::anchorClicked, this, [this](const QUrl& url) {
        bool ok = false;
        const int index = url.path().toInt(&ok);
        // The scheme constant must stay lower case, because QUrl lower-cases the scheme it parses.
        // "announcement:3" arrives with path "3"; a path that is no number is ignored.
        if (ok && url.scheme() == kLinkScheme)
            spawn(openLink(index));
    });
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_text);
    buildDocument();
}

void AnnouncementTextView::buildDocument()
{
    const auto& t = roomInfoTokens();
    const qreal scale = textScalerOf(this)->textScaleFactor();
    m_builtScale = scale;
    auto* doc = m_text->document();
    doc->clear();
    // Qt's default document margin would add to the measured height and shift the text from the
    // widget's edge.
    doc->setDocumentMargin(0);
    QTextCursor cursor(doc);
    QTextBlockFormat block;
    // Proportional height is a percentage, so a factor of 1.5 is passed as 150.
    block.setLineHeight(t.announcementLineHeight * 100, QTextBlockFormat::ProportionalHeight);
    cursor.setBlockFormat(block);
    for (const auto& piece : m_pieces) {
        const TextStyle style = announcementTextStyle(piece.style);
        QTextCharFormat format;
        // FontPropertiesAll overwrites every font property, so italic, underline and strike-out
        // have to be set after it.
        format.setFont(style.font(scale), QTextCharFormat::FontPropertiesAll);
        format.setFontItalic(piece.style.italic);
        format.setFontUnderline(piece.style.underline);
        format.setFontStrikeOut(piece.style.strike);
        format.setForeground(style.color);
        if (const auto background = announcementHexColour(piece.style.background))
            format.setBackground(*background);
        if (piece.link >= 0) {
            // Inside a link: the link colour and an underline; a struck run stays struck.
            format.setForeground(t.announcementLink);
            format.setFontUnderline(true);
            format.setAnchor(true);
            format.setAnchorHref(kLinkScheme + u":"_s + QString::number(piece.link));
        }
        cursor.insertText(m_content.mid(piece.start, piece.end - piece.start), format);
    }
    // The text has changed, so the height the layout last asked for may be out of date.
    m_text->updateGeometry();
}

// An unchanged scale leaves the document alone, so hiding and showing the view does not drop the
// reader's selection.
void AnnouncementTextView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // Built before the view had its scopes: the text takes the window's scale once shown.
    if (!qFuzzyCompare(m_builtScale, textScalerOf(this)->textScaleFactor()))
        buildDocument();
}

// Measures from the caret before the character to the caret after it. If the next caret is on
// another line, half the caret's height serves as width: left 40 and height 20 give a right edge
// of 50, so the rectangle covers 40 to 49.
QRect AnnouncementTextView::characterRect(qsizetype position) const
{
    QTextCursor cursor(m_text->document());
    cursor.setPosition(int(std::clamp<qsizetype>(position, 0, m_content.size())));
    const QRect caret = m_text->cursorRect(cursor);
    cursor.movePosition(QTextCursor::NextCharacter);
    const QRect next = m_text->cursorRect(cursor);
    const int right = next.top() == caret.top() ? next.left() : caret.left() + caret.height() / 2;
    // QRect's corner points are inclusive, hence the -1. The max() keeps one pixel of width at the
    // end of the text, where both carets coincide.
    return QRect(QPoint(caret.left(), caret.top()), QPoint(std::max(caret.left(), right - 1), caret.bottom()));
}

Task<> AnnouncementTextView::openLink(int index)
{
    if (index < 0 || index >= m_links.size())
        co_return;
    // The view may be destroyed while the opener runs, so the pointer is tested before anything of
    // the view is used again.
    QPointer<AnnouncementTextView> self(this);
    bool opened = false;
    // Without an opener the link counts as not opened, and the notice appears.
    if (m_open) {
        try {
            auto run = m_open(this, m_links[index].link, m_staffId);
            opened = co_await std::move(run);
        } catch (const std::exception&) {
            opened = false;
        }
    }
    if (!self || opened)
        co_return;
    SnackBarSpec notice;
    notice.text = u"链接打开失败，可复制后重试"_s;
    notice.durationMs = 4000;
    SnackBarHost::show(this, notice);
}

} // namespace pelican
