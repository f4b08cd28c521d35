/*
 * Splits markdown text into plain, bold, code and link pieces, and answers questions about the
 * links in it. One matcher walks the text from left to right and yields matches that do not
 * overlap; each consumer handles the gap before a match, then the match, and resumes at its end.
 * The run builder turns these pieces into display runs and decides which links can be tapped,
 * while the other functions use the same walk to strip markers or to collect or detect links. Bare
 * links are not the matcher's work: they come from a separate scan over the pieces.
 */
#include "model/markdown/markdown_inline.h"

#include "model/markdown/md_block_parser.h"
#include "protocol/im/im_inline_link_scan.h"
#include "protocol/workbench/sdui_deep_link.h"

namespace pelican {

namespace {

// The smallest index >= a query position where a predicate holds. Queries must not decrease,
// which the left-to-right match walk guarantees; so each finder passes the text once and the
// whole inline pass stays linear (a backtracking regex is quadratic on "[[[[..." or "** ** **").
template <typename Pred> class MdForwardFinder {
public:
    MdForwardFinder(QStringView text, Pred pred)
        : m_text(text)
        , m_pred(pred)
    {
    }

    qsizetype find(qsizetype from)
    {
        // Only ever moves forward. A hit is not consumed, so a later query at or before it gets
        // the same index without a new search: with a hit at 9, queries from 3 and from 7 both
        // return 9.
        if (m_at < from)
            m_at = from;
        while (m_at < m_text.size() && !m_pred(m_text, m_at))
            ++m_at;
        // Once the end is reached, `m_at` stays there and later queries answer -1 at once. This is
        // what keeps many unclosed markers cheap.
        return m_at < m_text.size() ? m_at : -1;
    }

private:
    QStringView m_text;
    Pred m_pred;
    // No hit lies between the last query and this index.
    qsizetype m_at = 0;
};

template <typename Pred> MdForwardFinder<Pred> makeMdFinder(QStringView text, Pred pred)
{
    return MdForwardFinder<Pred>(text, pred);
}

// All ranges are half-open indices into the matched text. `start` to `end` covers the markers too,
// so the walk can resume at `end`.
struct MdInlineMatch {
    enum class Kind { Bold, Code, Link };
    Kind kind = Kind::Bold;
    qsizetype start = 0;
    qsizetype end = 0;
    // Bold text, code text or link text.
    qsizetype innerStart = 0;
    qsizetype innerEnd = 0;
    // Stays 0 to 0 for bold and code, which have no target.
    qsizetype targetStart = 0;
    qsizetype targetEnd = 0;
};

// Finds the matches of
//   \*\*(.+?)\*\*|`([^`]+)`|\[([^\]]+)\]\(([^)\s]+)\)
// and, with angle targets, the variant whose target may also be "<[^>\n]+>".
class MdInlineMatcher {
public:
    MdInlineMatcher(QStringView text, bool allowAngleTargets)
        : m_text(text)
        , m_angle(allowAngleTargets)
    {
    }

    // Returns the leftmost match at or after `from`. A marker that opens no match counts as text,
    // and the search goes on with the next character. `from` must not decrease between calls on
    // one matcher, because the finders cannot go back; callers pass the end of the previous match.
    std::optional<MdInlineMatch> next(qsizetype from)
    {
        const qsizetype n = m_text.size();
        const QChar* const data = m_text.data();
        for (qsizetype p = from; p < n; ++p) {
            const QChar c = data[p];
            if (c.unicode() > u'`') // past every marker: most of a text
                continue;
            if (c == u'*') {
                if (auto m = bold(p))
                    return m;
            } else if (c == u'`') {
                if (auto m = code(p))
                    return m;
            } else if (c == u'[') {
                if (auto m = link(p))
                    return m;
            }
        }
        return std::nullopt;
    }

private:
    std::optional<MdInlineMatch> bold(qsizetype p)
    {
        const qsizetype n = m_text.size();
        // The shortest bold is five characters, as in "**a**", so `p + 4` must still be an index.
        if (p + 4 >= n)
            return std::nullopt;
        if (m_text[p + 1] != u'*' || isMdLineTerminator(m_text[p + 2].unicode()))
            return std::nullopt;
        // Starting at `p + 3` leaves at least one character inside. In "a**b**" with `p` at 1, the
        // close is found at 4, which gives the inner range 3 to 4 and the end 6.
        const qsizetype close = m_doubleStar.find(p + 3);
        if (close < 0)
            return std::nullopt;
        // The dot in the pattern does not cross lines, so a line end before the closing stars
        // rules the match out: in "**a\nb**" the line end at 3 comes before the close at 5.
        const qsizetype lineEnd = m_lineEnd.find(p + 2);
        if (lineEnd >= 0 && lineEnd < close)
            return std::nullopt;
        return MdInlineMatch { MdInlineMatch::Kind::Bold, p, close + 2, p + 2, close, 0, 0 };
    }

    std::optional<MdInlineMatch> code(qsizetype p)
    {
        const qsizetype close = m_backtick.find(p + 1);
        // An empty pair is no code, but its second backtick may still open one: "``a`" fails at 0
        // and matches from 1 to 4 with the text "a".
        if (close < 0 || close == p + 1)
            return std::nullopt;
        return MdInlineMatch { MdInlineMatch::Kind::Code, p, close + 1, p + 1, close, 0, 0 };
    }

    std::optional<MdInlineMatch> link(qsizetype p)
    {
        const qsizetype n = m_text.size();
        const qsizetype close = m_closeBracket.find(p + 1);
        // The first "]" decides: it must follow some link text and have "(" right after it. No
        // later "]" is tried for this "[".
        if (close < 0 || close == p + 1 || close + 1 >= n || m_text[close + 1] != u'(')
            return std::nullopt;
        const qsizetype target = close + 2;
        if (target >= n)
            return std::nullopt;
        if (m_angle && m_text[target] == u'<') {
            const qsizetype gt = m_gtOrNewline.find(target + 1);
            // The first comparison also rejects -1, so it must come before `m_text[gt]` is read.
            // The target keeps its angle brackets: "[a](<b c>)" gives the target range 4 to 9 and
            // the end 10. When this form fails, the plain form below is still tried.
            if (gt > target + 1 && m_text[gt] == u'>' && gt + 1 < n && m_text[gt + 1] == u')')
                return MdInlineMatch { MdInlineMatch::Kind::Link, p, gt + 2, p + 1, close, target,
                    gt + 1 };
        }
        // White space before the ")" means no link. `stop <= target` covers both an empty target
        // and -1, again before the index is used.
        const qsizetype stop = m_parenOrSpace.find(target);
        if (stop <= target || m_text[stop] != u')')
            return std::nullopt;
        return MdInlineMatch { MdInlineMatch::Kind::Link, p, stop + 1, p + 1, close, target, stop };
    }

    // Predicates as types, not function pointers, so that each finder's walk is inlined.
    struct IsDoubleStar {
        bool operator()(QStringView t, qsizetype i) const
        {
            // The bound check lets a lone star at the very end be tested without reading past the
            // text.
            return t[i] == u'*' && i + 1 < t.size() && t[i + 1] == u'*';
        }
    };
    struct IsLineEnd {
        bool operator()(QStringView t, qsizetype i) const
        {
            return isMdLineTerminator(t[i].unicode());
        }
    };
    struct IsBacktick {
        bool operator()(QStringView t, qsizetype i) const { return t[i] == u'`'; }
    };
    struct IsCloseBracket {
        bool operator()(QStringView t, qsizetype i) const { return t[i] == u']'; }
    };
    struct IsGtOrNewline {
        bool operator()(QStringView t, qsizetype i) const { return t[i] == u'>' || t[i] == u'\n'; }
    };
    struct IsParenOrSpace {
        bool operator()(QStringView t, qsizetype i) const
        {
            return t[i] == u')' || isMdWhiteSpace(t[i].unicode());
        }
    };

    // Must stay declared before the finders: their initialisers copy it, and members are
    // initialised in declaration order. It is a view, so the text has to outlive the matcher.
    QStringView m_text;
    bool m_angle;
    MdForwardFinder<IsDoubleStar> m_doubleStar { m_text, {} };
    MdForwardFinder<IsLineEnd> m_lineEnd { m_text, {} };
    MdForwardFinder<IsBacktick> m_backtick { m_text, {} };
    MdForwardFinder<IsCloseBracket> m_closeBracket { m_text, {} };
    MdForwardFinder<IsGtOrNewline> m_gtOrNewline { m_text, {} };
    MdForwardFinder<IsParenOrSpace> m_parenOrSpace { m_text, {} };
};

// Keeps references to the text, options and block key, so all three must outlive it. `build` moves
// the list out, so a builder serves one call.
class MdRunBuilder {
public:
    MdRunBuilder(const QString& text, const MdInlineOptions& options, const QString& blockKey)
        : m_text(text)
        , m_options(options)
        , m_blockKey(blockKey)
    {
    }

    QList<MdInlineRun> build()
    {
        MdInlineMatcher matcher(m_text, m_options.allowFileLinks);
        qsizetype at = 0;
        while (auto m = matcher.next(at)) {
            appendPlain(at, m->start, false);
            switch (m->kind) {
            case MdInlineMatch::Kind::Bold:
                // The inside of bold is not matched again, so code or link markers in it stay as
                // text; only bare links are looked for.
                appendPlain(m->innerStart, m->innerEnd, true);
                break;
            case MdInlineMatch::Kind::Code:
                // Code goes in as written, without the scan for bare links.
                m_runs.append(MdInlineRun { MdInlineRun::Kind::Code,
                    m_text.mid(m->innerStart, m->innerEnd - m->innerStart), false, std::nullopt,
                    false });
                break;
            case MdInlineMatch::Kind::Link:
                // The visible text is the link text alone, while the recorded range spans the
                // whole markup from "[" to ")".
                appendLink(m_text.mid(m->innerStart, m->innerEnd - m->innerStart), m->start, m->end,
                    m_text.mid(m->targetStart, m->targetEnd - m->targetStart),
                    MarkdownLinkKind::Explicit, false);
                break;
            }
            at = m->end;
        }
        appendPlain(at, m_text.size(), false);
        return std::move(m_runs);
    }

private:
    void appendText(qsizetype start, qsizetype end, bool bold)
    {
        if (end <= start)
            return;
        m_runs.append(MdInlineRun {
            MdInlineRun::Kind::Plain, m_text.mid(start, end - start), bold, std::nullopt, false });
    }

    void appendPlain(qsizetype start, qsizetype end, bool bold)
    {
        if (end <= start)
            return;
        if (!m_options.detectBareLinks) {
            appendText(start, end, bold);
            return;
        }
        const QStringView run = QStringView(m_text).mid(start, end - start);
        qsizetype at = 0;
        // Ranges count from the start of `run`, so `start` is added to get indices into the whole
        // text: with `start` 10, a range 4 to 9 is recorded as 14 to 19. The walk needs them
        // ascending and without overlap; empty gaps are dropped by `appendText`.
        for (const ImInlineLinkRange& range : scanImInlineLinks(run)) {
            appendText(start + at, start + range.start, bold);
            const QString found = run.mid(range.start, range.end - range.start).toString();
            appendLink(
                found, start + range.start, start + range.end, found, MarkdownLinkKind::Bare, bold);
            at = range.end;
        }
        appendText(start + at, end, bold);
    }

    void appendLink(QString visible, qsizetype start, qsizetype end, QString url,
        MarkdownLinkKind kind, bool bold)
    {
        MarkdownLinkDescriptor descriptor { m_blockKey, start, end, { std::move(url), kind } };
        bool tappable = m_options.linksInteractive;
        if (tappable && m_options.canActivateLink) {
            // Asked only when links are interactive at all. No answer counts as yes, and a no is
            // final.
            const std::optional<bool> answer = m_options.canActivateLink(descriptor.activation);
            tappable = answer.value_or(true);
        }
        // A yes from the callback is not enough for an explicit link, whose target must also be
        // routable. Bare links skip that check. The address is read from the descriptor because
        // `url` has been moved into it.
        tappable = tappable
            && (kind == MarkdownLinkKind::Bare
                || isRoutableMarkdownTarget(descriptor.activation.url, m_options.allowFileLinks,
                    m_options.allowWorkbenchLinks));
        // A link that cannot be tapped is still a link run with its descriptor; only the flag
        // differs.
        m_runs.append(MdInlineRun {
            MdInlineRun::Kind::Link, std::move(visible), bold, std::move(descriptor), tappable });
    }

    const QString& m_text;
    const MdInlineOptions& m_options;
    const QString& m_blockKey;
    QList<MdInlineRun> m_runs;
};

void appendBareActivations(QStringView text, QList<MarkdownLinkActivation>& out)
{
    for (const ImInlineLinkRange& range : scanImInlineLinks(text))
        out.append(
            { text.mid(range.start, range.end - range.start).toString(), MarkdownLinkKind::Bare });
}

// Collects in text order: bare links from the gaps and from bold text, and the targets of explicit
// links when they are HTTP addresses. Code adds nothing, and a link's visible text is not scanned.
void appendActivationsOf(const QString& text, QList<MarkdownLinkActivation>& out)
{
    MdInlineMatcher matcher(text, false);
    const QStringView view(text);
    qsizetype at = 0;
    while (auto m = matcher.next(at)) {
        appendBareActivations(view.mid(at, m->start - at), out);
        if (m->kind == MdInlineMatch::Kind::Bold) {
            appendBareActivations(view.mid(m->innerStart, m->innerEnd - m->innerStart), out);
        } else if (m->kind == MdInlineMatch::Kind::Link) {
            const QString target = text.mid(m->targetStart, m->targetEnd - m->targetStart);
            if (isHttpMarkdownUrl(target))
                out.append({ target, MarkdownLinkKind::Explicit });
        }
        at = m->end;
    }
    appendBareActivations(view.mid(at), out);
}

} // namespace

// HTTP addresses pass whatever the flags say; file paths and workbench page links each need their
// own flag.
bool isRoutableMarkdownTarget(const QString& url, bool allowFileLinks, bool allowWorkbenchLinks)
{
    return isHttpMarkdownUrl(url) || (allowFileLinks && markdownFilePath(url))
        || (allowWorkbenchLinks && sduiPageIdFromDeepLink(url));
}

QList<MdInlineRun> markdownInlineRuns(
    const QString& text, const MdInlineOptions& options, const QString& blockKey)
{
    return MdRunBuilder(text, options, blockKey).build();
}

// Keeps the gaps and the inner text and drops markers and link targets: "a **b** [c](d)" becomes
// "a b c".
QString visibleMarkdownText(const QString& text, bool allowAngleTargets)
{
    MdInlineMatcher matcher(text, allowAngleTargets);
    QString out;
    qsizetype at = 0;
    while (auto m = matcher.next(at)) {
        out.append(QStringView(text).mid(at, m->start - at));
        out.append(QStringView(text).mid(m->innerStart, m->innerEnd - m->innerStart));
        at = m->end;
    }
    out.append(QStringView(text).mid(at));
    return out;
}

QList<MarkdownLinkActivation> markdownLinkActivations(const QString& text)
{
    QList<MarkdownLinkActivation> out;
    // Only paragraphs, headings and table cells are searched, the header row before the others.
    // Repeated links are kept.
    for (const MdBlock& block : parseMdBlocks(text)) {
        if (const auto* paragraph = std::get_if<MdParagraph>(&block)) {
            appendActivationsOf(paragraph->text, out);
        } else if (const auto* heading = std::get_if<MdHeading>(&block)) {
            appendActivationsOf(heading->text, out);
        } else if (const auto* table = std::get_if<MdTable>(&block)) {
            for (const QString& cell : table->header)
                appendActivationsOf(cell, out);
            for (const QStringList& row : table->rows) {
                for (const QString& cell : row)
                    appendActivationsOf(cell, out);
            }
        }
    }
    return out;
}

bool markdownContainsInteractiveLink(const QString& text, const MdInlineOptions& options)
{
    MdInlineMatcher matcher(text, options.allowFileLinks);
    qsizetype at = 0;
    while (auto m = matcher.next(at)) {
        // A link with an unroutable target does not settle the answer; the walk goes on to the
        // next match.
        if (m->kind == MdInlineMatch::Kind::Link
            && isRoutableMarkdownTarget(text.mid(m->targetStart, m->targetEnd - m->targetStart),
                options.allowFileLinks, options.allowWorkbenchLinks))
            return true;
        at = m->end;
    }
    return options.detectBareLinks && !scanImInlineLinks(text).isEmpty();
}

} // namespace pelican
