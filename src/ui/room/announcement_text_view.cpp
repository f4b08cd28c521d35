/*
 * Shows an announcement as styled text with tappable links and offers to copy it whole. The
 * constructor scans the content for links, cuts it into pieces that have one style and at most one
 * link each, and turns every piece into a span. Pieces and links are both ranges in the same
 * content string, so their offsets must stay in QString units. A tap comes back with the range of
 * its link, which is looked up again and passed to the opener.
 */
#include "ui/room/announcement_text_view.h"

#include "core/spawn.h"
#include "ui/kit/snack_bar_host.h"
#include "ui/kit/theme.h"
#include "ui/markdown/span_text_view.h"
#include "ui/room/room_info_tokens.h"

#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QMenu>
#include <QPointer>
#include <QVBoxLayout>

#include <algorithm>
#include <exception>

using namespace Qt::StringLiterals;

namespace pelican {

namespace {

// Takes ASCII digits only. QChar::isDigit() would also accept digits of other scripts.
bool isHexDigit(QChar c)
{
    return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F');
}

} // namespace

// Accepts exactly "#" and six hex digits; short forms such as "#FFF" and forms with alpha give no
// colour. "#1A2b3C" becomes 0xFF1A2B3C, which is opaque. The digits are checked beforehand, so the
// conversion needs no error flag.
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

// Turns an announcement style into a text style, with the theme and the tokens filling what is
// absent. A named family is put before the theme's own, which remain as fallbacks, and an unknown
// family name changes nothing. An invalid colour gives the default ink.
TextStyle announcementTextStyle(const ImAnnouncementTextStyle& style)
{
    const auto& t = roomInfoTokens();
    TextStyle out;
    out.families = theme().type.families;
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

// Cuts each run at the link edges inside it. With runs 0–4 and 4–10 and a link 2–7, the pieces are
// 0–2, 2–4, 4–7 and 7–10, and the middle two carry the link. A link across two runs thus keeps the
// style of each.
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
        QList<qsizetype> cuts { a, b };
        for (const auto& link : links) {
            if (link.start > a && link.start < b)
                cuts.append(link.start);
            if (link.end > a && link.end < b)
                cuts.append(link.end);
        }
        std::sort(cuts.begin(), cuts.end());
        // Two links that touch give the same cut twice, and an empty run has equal ends. Dropping
        // duplicates keeps empty pieces out.
        cuts.erase(std::unique(cuts.begin(), cuts.end()), cuts.end());
        for (qsizetype i = 0; i + 1 < cuts.size(); ++i) {
            const qsizetype c = cuts[i];
            const qsizetype d = cuts[i + 1];
            int covering = -1;
            for (qsizetype l = 0; l < links.size(); ++l) {
                // No link edge lies inside a piece, so it is either wholly within a link or
                // outside it. If links overlap, the first in the list wins.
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

// The links are scanned from m_content and the pieces cut from m_links, so these members must be
// declared in that order. The initialisers read m_content because the parameter has been moved
// from.
AnnouncementTextView::AnnouncementTextView(QString content, std::optional<ImAnnouncementRichContent> richContent,
    std::optional<qint64> staffId, ImLinkOpener opener, QWidget* parent)
    : QWidget(parent)
    , m_content(std::move(content))
    , m_staffId(staffId)
    , m_open(std::move(opener))
    , m_links(scanImInlineLinks(m_content))
    , m_pieces(announcementTextPieces(m_content, richContent, m_links))
    , m_text(new SpanTextView)
{
    const auto& t = roomInfoTokens();
    QList<TextSpan> spans;
    spans.reserve(m_pieces.size());
    for (const auto& piece : m_pieces) {
        TextSpan span;
        span.text = m_content.mid(piece.start, piece.end - piece.start);
        span.style = announcementTextStyle(piece.style);
        span.underline = piece.style.underline;
        span.underlineColor = span.style.color;
        // A link overrides the colour and the underline of its run but keeps its family, size and
        // weight.
        if (piece.link >= 0) {
            const auto& link = m_links[piece.link];
            span.style.color = t.announcementLink;
            span.underline = true;
            span.underlineColor = t.announcementLink;
            span.tappable = true;
            span.link = MarkdownLinkDescriptor { u"announcement"_s, link.start, link.end,
                MarkdownLinkActivation { link.link.text, MarkdownLinkKind::Explicit } };
        }
        spans.append(std::move(span));
    }
    m_text->setSpans(std::move(spans));
    SpanLinkInputs hooks;
    // The pieces of one link share its range, so a tap on any of them finds the same link. A
    // descriptor that matches no link is ignored.
    hooks.onTap = [this](const MarkdownLinkDescriptor& descriptor) {
        for (qsizetype i = 0; i < m_links.size(); ++i) {
            if (m_links[i].start == descriptor.start && m_links[i].end == descriptor.end) {
                spawn(openLink(int(i)));
                return;
            }
        }
    };
    m_text->setLinkHooks(std::move(hooks));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_text);
    setContextMenuPolicy(Qt::DefaultContextMenu);
}

// Hands the link to the opener and shows a notice if it did not open. A missing opener, a false
// result and a standard exception all count as not opened.
Task<> AnnouncementTextView::openLink(int index)
{
    if (index < 0 || index >= m_links.size())
        co_return;
    QPointer<AnnouncementTextView> self(this);
    bool opened = false;
    if (m_open) {
        try {
            auto run = m_open(this, m_links[index].link, m_staffId);
            opened = co_await std::move(run);
        } catch (const std::exception&) {
            opened = false;
        }
    }
    // The view may be destroyed while the opener runs, so the weak pointer is tested before the
    // notice uses this.
    if (!self || opened)
        co_return;
    SnackBarSpec notice;
    notice.text = u"链接打开失败，可复制后重试"_s;
    notice.durationMs = 4000;
    SnackBarHost::show(this, notice);
}

// Copies the whole plain content, whichever piece was under the pointer.
void AnnouncementTextView::contextMenuEvent(QContextMenuEvent* event)
{
    QMenu menu(this);
    menu.addAction(u"复制"_s, this, [this] { QApplication::clipboard()->setText(m_content); });
    menu.exec(event->globalPos());
}

} // namespace pelican
