/*
 * Turns answer text with Markdown-like marks into styled runs or into plain text, and applies JSON
 * events to an answer as they come in. Both readings resolve numbered citations through a table
 * such as `scribeQaCitations` builds. The runs come from one scan whose cursors remember their
 * last hit; the plain text comes from a chain of rewriting passes whose order matters. While an
 * answer still grows, `scribeQaVisibleLength` hides the citation section and a half-arrived
 * citation, and the scanner can report the first mark that later text could still close.
 */
#include "scribe/scribe_qa.h"

#include "core/json_object.h"
#include "core/json_read.h"
#include "scribe/scribe_readers.h"

#include <QUrl>

#include <atomic>
#include <vector>

using namespace Qt::Literals::StringLiterals;

namespace pelican {
namespace {

const QString kQaCitesMarker = u"===CITES==="_s;
constexpr char16_t kQaOpen = u'〔';
constexpr char16_t kQaClose = u'〕';

bool qaDigit(QChar c) { return c >= u'0' && c <= u'9'; }

// Line terminators of "." in the answer patterns.
bool qaLineEnd(QChar c)
{
    const char16_t u = c.unicode();
    return u == u'\n' || u == u'\r' || u == 0x2028 || u == 0x2029;
}

// For each position the first index at or after it whose character passes `test` (size when
// none): every pattern below asks "where is the next X" in O(1), so no scan restarts.
template<typename Test>
std::vector<qsizetype> qaNextTable(QStringView text, Test test)
{
    // Filled from the back, with one extra entry for the end. For `a*b*` and a star test the table
    // is 1, 1, 3, 3, 4.
    std::vector<qsizetype> next(size_t(text.size()) + 1, text.size());
    for (qsizetype i = text.size() - 1; i >= 0; --i)
        next[size_t(i)] = test(text[i]) ? i : next[size_t(i) + 1];
    return next;
}

qsizetype qaAt(const std::vector<qsizetype>& table, qsizetype i)
{
    // Positions past the end are clamped to the last entry, which holds the text size, so callers
    // may ask at `i + 2` without a bounds check.
    return table[size_t(std::min<qsizetype>(i, qsizetype(table.size()) - 1))];
}

QString qaBeforeCites(const QString& content)
{
    const qsizetype cut = content.indexOf(kQaCitesMarker);
    return cut < 0 ? content : content.left(cut);
}

// "〔(\d+)〕" at `i`: the index after the closing mark, or -1.
qsizetype qaCitationEnd(QStringView text, qsizetype i)
{
    // `i` must lie inside the text. `〔12〕` at 0 answers 4, from which callers take the digits as
    // `mid(i + 1, e - i - 2)`, here two characters. `〔〕` has no digits and answers -1.
    if (text[i] != kQaOpen)
        return -1;
    qsizetype j = i + 1;
    while (j < text.size() && qaDigit(text[j]))
        ++j;
    return j > i + 1 && j < text.size() && text[j] == kQaClose ? j + 1 : -1;
}

qint64 qaAnchor(QStringView digits)
{
    bool ok = false;
    const qint64 value = digits.toLongLong(&ok);
    // Text that is no number, or too large for 64 bits, gives -1. `scribeQaCitations` stores no
    // negative key, so such a citation is not found in its table.
    return ok ? value : -1;
}

/// "Where is the next character that passes `Test` at or after `from`", answered by a forward
/// search whose last answer is kept: the scan asks at rising positions, so each character is
/// looked at about once and nothing is allocated.
template<typename Test>
class QaNextCursor {
public:
    QaNextCursor(QStringView text, Test test)
        : m_text(text)
        , m_test(test)
    {
    }
    // Answers the text size when nothing passes. A question outside the kept range starts a new
    // search, so answers are right in any order and rising questions are merely cheaper. For stars
    // in `a*b*`, asking at 0 finds 1, asking at 1 reuses it, and asking at 2 searches on to 3.
    qsizetype at(qsizetype from) const
    {
        from = std::min(from, m_text.size());
        // The kept answer holds for every start between its question and it.
        if (m_from <= from && from <= m_at)
            return m_at;
        qsizetype i = from;
        while (i < m_text.size() && !m_test(m_text, i))
            ++i;
        m_from = from;
        m_at = i;
        return i;
    }

private:
    QStringView m_text;
    Test m_test;
    // Starts as an empty range, from 1 to 0, so the first question has to search. `at` is const
    // yet writes both fields, so threads must not share a cursor without a lock.
    mutable qsizetype m_from = 1;
    mutable qsizetype m_at = 0;
};

bool qaIsLineEnd(QStringView t, qsizetype i) { return qaLineEnd(t[i]); }
// Tests take an index instead of a character because a pair needs a look at its neighbour.
bool qaIsStarPair(QStringView t, qsizetype i) { return t[i] == u'*' && i + 1 < t.size() && t[i + 1] == u'*'; }
bool qaIsUnderscorePair(QStringView t, qsizetype i) { return t[i] == u'_' && i + 1 < t.size() && t[i + 1] == u'_'; }
bool qaIsTick(QStringView t, qsizetype i) { return t[i] == u'`'; }
bool qaIsStarOrFeed(QStringView t, qsizetype i) { return t[i] == u'*' || t[i] == u'\n'; }
bool qaIsBracket(QStringView t, qsizetype i) { return t[i] == u']'; }
bool qaIsParen(QStringView t, qsizetype i) { return t[i] == u')'; }

using QaCursor = QaNextCursor<bool (*)(QStringView, qsizetype)>;

/// The scanner of `scribeQaInline`: next-character cursors over the whole text, scanned over
/// ranges so that bold content is read again without copying.
class QaInlineScanner {
public:
    // Keeps a view and a reference, so the text and the citation table must outlive the scanner.
    QaInlineScanner(QStringView text, const ScribeQaCitations& citations)
        : m_text(text)
        , m_citations(citations)
        , m_lineEnd(text, qaIsLineEnd)
        , m_starPair(text, qaIsStarPair)
        , m_underscorePair(text, qaIsUnderscorePair)
        , m_tick(text, qaIsTick)
        , m_starOrFeed(text, qaIsStarOrFeed)
        , m_bracket(text, qaIsBracket)
        , m_paren(text, qaIsParen)
    {
    }

    /// `settled`, when given, learns where the first mark that more text could still close
    /// opens (the runs before it are final), and how much text the runs before it show.
    void scan(qsizetype begin, qsizetype end, bool bold, QList<ScribeQaRun>& out, ScribeQaSettled* settled = nullptr) const
    {
        // Start of the text not yet put out. It moves when a mark matches, so a failed mark stays
        // part of the pending plain text.
        qsizetype plainFrom = begin;
        // -1 stands for "no open mark met"; `scribeQaInline` then fills in the total.
        if (settled)
            *settled = { end, -1 };
        // A mark at `i` failed for want of text: more could still close it.
        const auto open = [&](qsizetype i) {
            // The first open mark is kept, since whatever follows it may still change.
            if (!settled || settled->shown >= 0)
                return;
            // Pending plain text is not in `out` yet and has to be added. In `ab *cd` the star at
            // 3 has no partner, which gives position 3 and shown 3.
            qsizetype shown = i - plainFrom;
            for (const ScribeQaRun& run : std::as_const(out))
                shown += run.text.size();
            *settled = { i, shown };
        };
        auto flush = [&](qsizetype upTo) {
            // Leaves `plainFrom` alone: callers within the loop set `matchEnd` afterwards, and the
            // loop moves `plainFrom` there.
            if (upTo > plainFrom)
                append(out, { ScribeQaRun::Kind::Plain, m_text.mid(plainFrom, upTo - plainFrom).toString(), {}, bold });
        };
        qsizetype i = begin;
        while (i < end) {
            const QChar c = m_text[i];
            qsizetype matchEnd = -1;
            if (c == kQaOpen) {
                // The view is cut at `end`, so a citation inside bold text cannot reach beyond the
                // closing pair.
                const qsizetype e = qaCitationEnd(m_text.first(end), i);
                if (e > 0) {
                    flush(i);
                    const auto found = m_citations.constFind(qaAnchor(m_text.mid(i + 1, e - i - 2)));
                    // A number without an entry adds no run, but its mark is still swallowed.
                    if (found != m_citations.constEnd())
                        append(out, { ScribeQaRun::Kind::Citation, u"▶ "_s + *found, *found, bold });
                    matchEnd = e;
                } else {
                    qsizetype j = i + 1;
                    while (j < end && qaDigit(m_text[j]))
                        ++j;
                    // `〔12` at the end may still receive its closing mark; `〔1x` cannot become a
                    // citation any more.
                    if (j == end)
                        open(i);
                }
            } else if ((c == u'*' || c == u'_') && i + 1 == end) {
                // A pair may yet open here.
                open(i);
            } else if ((c == u'*' || c == u'_') && i + 1 < end && m_text[i + 1] == c) {
                // "**(.+?)**" / "__(.+?)__": the nearest closing pair on the same line.
                const qsizetype j = (c == u'*' ? m_starPair : m_underscorePair).at(i + 3);
                // The search from `i + 3` guarantees at least one character of content: `**a**`
                // finds its closing pair at 3. Both characters of that pair must lie before `end`,
                // and no line end may come before it.
                if (j + 1 < end && m_lineEnd.at(i + 2) >= j) {
                    flush(i);
                    // The content is scanned in place with the same cursors. `settled` is not
                    // passed on, because this mark is already closed.
                    scan(i + 2, j, true, out);
                    matchEnd = j + 2;
                } else if (m_lineEnd.at(i + 2) >= end) {
                    // No line end follows, so the closing pair can still arrive on this line.
                    open(i);
                }
            }
            if (matchEnd < 0 && c == u'`') {
                // Code may run across line ends, and its content is not scanned for other marks.
                // Two ticks in a row enclose nothing and stay text.
                const qsizetype j = m_tick.at(i + 1);
                if (j < end && j >= i + 2) {
                    flush(i);
                    append(out, { ScribeQaRun::Kind::Code, m_text.mid(i + 1, j - i - 1).toString(), {}, bold });
                    matchEnd = j + 1;
                } else if (j >= end) {
                    open(i);
                }
            }
            if (matchEnd < 0 && c == u'*') {
                // A line feed met before the next star makes this star plain text. After a failed
                // `**` the next star is at `i + 1`, too near to enclose anything, so the second
                // star gets its own try in the next step.
                const qsizetype j = m_starOrFeed.at(i + 1);
                if (j < end && j >= i + 2 && m_text[j] == u'*') {
                    flush(i);
                    append(out, { ScribeQaRun::Kind::Italic, m_text.mid(i + 1, j - i - 1).toString(), {}, bold });
                    matchEnd = j + 1;
                } else if (j >= end) {
                    open(i);
                }
            }
            if (matchEnd < 0 && c == u'[') {
                const qsizetype k = m_bracket.at(i + 1);
                // Open while `]` is missing, or while it is the last character and `(` could still
                // follow. `[]` has no label and is not a link.
                if (k >= end || (k >= i + 2 && k + 1 >= end)) {
                    open(i);
                } else if (k >= i + 2 && m_text[k + 1] == u'(') {
                    const qsizetype m = m_paren.at(k + 2);
                    if (m < end && m >= k + 3) {
                        flush(i);
                        // In `[a](b)` the bracket is at 2 and the parenthesis at 5: the label is
                        // one character from 1, the target one character from 4, and the scan
                        // resumes at 6.
                        append(out, { ScribeQaRun::Kind::Link, m_text.mid(i + 1, k - i - 1).toString(),
                                        m_text.mid(k + 2, m - k - 2).toString(), bold });
                        matchEnd = m + 1;
                    } else if (m >= end) {
                        open(i);
                    }
                }
            }
            if (matchEnd < 0) {
                // `plainFrom` stays behind, so this character joins the pending plain text.
                ++i;
                continue;
            }
            i = matchEnd;
            plainFrom = i;
        }
        flush(end);
    }

private:
    static void append(QList<ScribeQaRun>& out, ScribeQaRun run)
    {
        // Neighbouring plain runs of one style are one run.
        if (run.kind == ScribeQaRun::Kind::Plain && !out.isEmpty() && out.last().kind == ScribeQaRun::Kind::Plain
            && out.last().bold == run.bold) {
            // Needed when a citation without an entry is swallowed: `a〔9〕b` comes out as the
            // single run `ab`.
            out.last().text += run.text;
            return;
        }
        out.append(std::move(run));
    }

    QStringView m_text;
    const ScribeQaCitations& m_citations;
    QaCursor m_lineEnd, m_starPair, m_underscorePair, m_tick, m_starOrFeed, m_bracket, m_paren;
};

// One pass of the copy text: `step(text, i, out)` answers the index after what it consumed
// at `i` (having written its replacement), or -1 to copy the character as it is.
template<typename Step>
QString qaRewrite(const QString& text, Step step)
{
    // `step` reads the unchanged source and not `out`, so a replacement is not rewritten again
    // within one pass. An index it answers must lie beyond `i`, or the loop would not end.
    QString out;
    out.reserve(text.size());
    qsizetype i = 0;
    while (i < text.size()) {
        const qsizetype next = step(QStringView(text), i, out);
        if (next < 0) {
            out.append(text[i]);
            ++i;
        } else {
            i = next;
        }
    }
    return out;
}

bool qaLineStart(QStringView text, qsizetype i) { return i == 0 || qaLineEnd(text[i - 1]); }

bool qaBlank(QChar c) { return c == u' ' || c == u'\t'; }

// Unicode white space of "\s".
bool qaSpace(QChar c) { return c.isSpace() || c.unicode() == 0xFEFF; }

} // namespace

quint64 scribeQaNewSerial()
{
    // Atomic, so callers on different threads get different numbers; the first one is 1.
    static std::atomic<quint64> next { 1 };
    return next++;
}

ScribeQaCitations scribeQaCitations(const Json& citations)
{
    ScribeQaCitations table;
    if (!citations.is_array())
        return table;
    for (const Json& element : citations) {
        const Json& anchor = json::fieldOrNull(element, "anchor");
        // An anchor may be a number or text. Unreadable and negative ones are filed under 0, the
        // key that `〔0〕` looks up.
        qint64 number = anchor.is_number() ? scribeInt(anchor) : qaAnchor(QStringView(scribeText(anchor).trimmed()));
        if (number < 0)
            number = 0;
        const Json& moment = json::fieldOrNull(element, "mmss");
        // An element without `mmss` still gets an entry with an empty moment, so its citation
        // counts as found and shows the bare arrow.
        table.insert(number, element.is_object() && element.contains("mmss") ? scribeText(moment) : QString());
    }
    return table;
}

ScribeQaEntry ScribeQaEntry::fromJson(const Json& value)
{
    ScribeQaEntry entry;
    entry.question = json::stringOr(value, "role") == u"user"_s;
    entry.content = scribeText(json::fieldOrNull(value, "content"));
    entry.citations = scribeQaCitations(json::fieldOrNull(value, "citations"));
    if (json::hasValue(value, "thinkSecs"))
        entry.thinkSecs = scribeText(json::fieldOrNull(value, "thinkSecs"));
    return entry;
}

// `scan` carries the progress from call to call, so a growing answer is not read from the start
// each time. It belongs to one text, whose part already scanned must stay as it was.
qsizetype scribeQaVisibleLength(QStringView content, ScribeQaVisibleScan& scan)
{
    // The marker may arrive in pieces, so the search steps back by its length less one. With 11
    // characters and 20 already searched, it resumes at 10.
    const qsizetype from
        = std::clamp<qsizetype>(scan.markerFree - (kQaCitesMarker.size() - 1), 0, content.size());
    const qsizetype cut = content.indexOf(kQaCitesMarker, from);
    const qsizetype end = cut < 0 ? content.size() : cut;
    // With a marker present this stays at the marker's start, so the next call finds it again at
    // once.
    scan.markerFree = end;
    if (scan.digitsEnd > end || scan.digitsFrom > scan.digitsEnd) {
        // The end moved back (a marker arrived): read the run again from there, once.
        qsizetype i = end;
        while (i > 0 && qaDigit(content[i - 1]))
            --i;
        scan.digitsFrom = i;
    } else {
        // Reads just the new characters. Each one that is no digit pushes the start of the
        // trailing digit run behind it.
        for (qsizetype i = scan.digitsEnd; i < end; ++i) {
            if (!qaDigit(content[i]))
                scan.digitsFrom = i + 1;
        }
    }
    scan.digitsEnd = end;
    const qsizetype i = scan.digitsFrom;
    // Hides a citation that is still arriving: for `ab〔12` the digit run starts at 3, the opening
    // mark is at 2, and the visible length is 2.
    return i > 0 && content[i - 1] == kQaOpen ? i - 1 : end;
}

// Stateless counterpart of `scribeQaVisibleLength`. Both must hide the same things, so a change to
// one belongs in the other.
QString scribeQaVisibleText(const QString& content)
{
    QString text = qaBeforeCites(content);
    qsizetype i = text.size();
    while (i > 0 && qaDigit(text[i - 1]))
        --i;
    if (i > 0 && text[i - 1] == kQaOpen)
        text.truncate(i - 1);
    return text;
}

bool scribeQaOpensLink(const QString& target)
{
    const QUrl url(target, QUrl::StrictMode);
    if (!url.isValid())
        return false;
    const QString scheme = url.scheme().toLower();
    // Targets with another scheme, or with none as in a relative path, are refused, and so is a
    // web address without a host.
    return (scheme == u"http"_s || scheme == u"https"_s) && !url.host().isEmpty();
}

QList<ScribeQaRun> scribeQaInline(QStringView text, const ScribeQaCitations& citations, ScribeQaSettled* settled)
{
    QList<ScribeQaRun> runs;
    QaInlineScanner(text, citations).scan(0, text.size(), false, runs, settled);
    // No mark was left open, so the runs are final as they stand and their whole length counts as
    // shown.
    if (settled && settled->shown < 0) {
        settled->shown = 0;
        for (const ScribeQaRun& run : std::as_const(runs))
            settled->shown += run.text.size();
    }
    return runs;
}

QString scribeQaPlainText(const QString& content, const ScribeQaCitations& citations)
{
    QString text = qaBeforeCites(content);
    // Citations without an entry vanish here as well. The blanks put around the arrow may double
    // existing ones, which a later pass narrows again.
    text = qaRewrite(text, [&](QStringView t, qsizetype i, QString& out) -> qsizetype {
        const qsizetype e = qaCitationEnd(t, i);
        if (e < 0)
            return -1;
        const auto found = citations.constFind(qaAnchor(t.mid(i + 1, e - i - 2)));
        if (found != citations.constEnd())
            out += u" ▶ "_s + *found + u' ';
        return e;
    });
    // Fences go before inline code, whose pass would otherwise pair up their ticks. The letters of
    // a language label and the line feed right after them go too: the opening line "```cpp"
    // disappears whole.
    text = qaRewrite(text, [](QStringView t, qsizetype i, QString&) -> qsizetype {
        if (!t.mid(i).startsWith(u"```"))
            return -1;
        qsizetype j = i + 3;
        while (j < t.size() && t[j].isLetter() && t[j].unicode() < 128)
            ++j;
        return j < t.size() && t[j] == u'\n' ? j + 1 : j;
    });
    {
        // The table holds positions in this very text. Earlier passes have shifted the characters,
        // so each pass that needs a table builds it afresh.
        const QString source = text;
        const auto tick = qaNextTable(source, [](QChar c) { return c == u'`'; });
        text = qaRewrite(source, [&](QStringView t, qsizetype i, QString& out) -> qsizetype {
            if (t[i] != u'`')
                return -1;
            const qsizetype j = qaAt(tick, i + 1);
            if (j >= t.size() || j < i + 2)
                return -1;
            out += t.mid(i + 1, j - i - 1);
            return j + 1;
        });
    }
    {
        const QString source = text;
        const auto bracket = qaNextTable(source, [](QChar c) { return c == u']'; });
        const auto paren = qaNextTable(source, [](QChar c) { return c == u')'; });
        text = qaRewrite(source, [&](QStringView t, qsizetype i, QString& out) -> qsizetype {
            // An image is treated like a link with `!` in front: `![a](b)` and `[a](b)` both leave
            // `a`. An empty label or target is accepted here, unlike in the inline scanner.
            const qsizetype open = t[i] == u'!' && i + 1 < t.size() && t[i + 1] == u'[' ? i + 1 : i;
            if (t[open] != u'[')
                return -1;
            const qsizetype k = qaAt(bracket, open + 1);
            if (k + 1 >= t.size() || t[k + 1] != u'(')
                return -1;
            const qsizetype m = qaAt(paren, k + 2);
            if (m >= t.size())
                return -1;
            out += t.mid(open + 1, k - open - 1);
            return m + 1;
        });
    }
    {
        const QString source = text;
        const auto star = qaNextTable(source, [](QChar c) { return c == u'*'; });
        const auto underscore = qaNextTable(source, [](QChar c) { return c == u'_'; });
        text = qaRewrite(source, [&](QStringView t, qsizetype i, QString& out) -> qsizetype {
            const QChar c = t[i];
            if ((c != u'*' && c != u'_') || i + 1 >= t.size() || t[i + 1] != c)
                return -1;
            // Looks for the nearest single mark and then demands its twin, so the content cannot
            // contain the mark character itself. Unlike in the inline scanner, it may span lines.
            // This pass must precede the italic one, which would turn `**a**` into `*a*`.
            const qsizetype k = qaAt(c == u'*' ? star : underscore, i + 2);
            if (k < i + 3 || k + 1 >= t.size() || t[k + 1] != c)
                return -1;
            out += t.mid(i + 2, k - i - 2);
            return k + 2;
        });
    }
    text = qaRewrite(text, [](QStringView t, qsizetype i, QString&) -> qsizetype {
        if (!qaLineStart(t, i))
            return -1;
        // Takes the quote mark with at most one white space character after it. The line start is
        // judged in the source, so `> # a` becomes `# a` in this pass.
        if (t[i] == u'>')
            return i + 1 < t.size() && qaSpace(t[i + 1]) ? i + 2 : i + 1;
        // One to six `#` followed by white space make a heading; with seven, the character after
        // the sixth is another `#` and the line stays.
        qsizetype j = i;
        while (j < t.size() && j - i < 6 && t[j] == u'#')
            ++j;
        if (j == i || j >= t.size() || !qaSpace(t[j]))
            return -1;
        while (j < t.size() && qaSpace(t[j]))
            ++j;
        return j;
    });
    // A pass of its own, so a bullet behind a quote mark now stands at a line start: `> - a` has
    // become `- a` and turns into `• a`. Indentation is dropped. It has to run before the italic
    // pass, which would take the bullet star of `* a *b*` for an opening mark.
    text = qaRewrite(text, [](QStringView t, qsizetype i, QString& out) -> qsizetype {
        if (!qaLineStart(t, i))
            return -1;
        qsizetype j = i;
        while (j < t.size() && qaBlank(t[j]))
            ++j;
        if (j + 1 >= t.size() || (t[j] != u'-' && t[j] != u'*' && t[j] != u'+') || !qaSpace(t[j + 1]))
            return -1;
        j += 1;
        while (j < t.size() && qaSpace(t[j]))
            ++j;
        out += u"• "_s;
        return j;
    });
    {
        const QString source = text;
        const auto starOrFeed = qaNextTable(source, [](QChar c) { return c == u'*' || c == u'\n'; });
        text = qaRewrite(source, [&](QStringView t, qsizetype i, QString& out) -> qsizetype {
            if (t[i] != u'*')
                return -1;
            const qsizetype j = qaAt(starOrFeed, i + 1);
            if (j >= t.size() || j < i + 2 || t[j] != u'*')
                return -1;
            out += t.mid(i + 1, j - i - 1);
            return j + 1;
        });
    }
    text = qaRewrite(text, [](QStringView t, qsizetype i, QString& out) -> qsizetype {
        // A single space or tab is copied as it is; two or more in a row become one space.
        if (!qaBlank(t[i]) || i + 1 >= t.size() || !qaBlank(t[i + 1]))
            return -1;
        qsizetype j = i;
        while (j < t.size() && qaBlank(t[j]))
            ++j;
        out += u' ';
        return j;
    });
    text = qaRewrite(text, [](QStringView t, qsizetype i, QString& out) -> qsizetype {
        qsizetype j = i;
        while (j < t.size() && t[j] == u'\n')
            ++j;
        // One or two line feeds stay. Longer runs shrink to two, which leaves at most one empty
        // line between paragraphs.
        if (j - i < 3)
            return -1;
        out += u"\n\n"_s;
        return j;
    });
    return text.trimmed();
}

ScribeQaEventKind scribeQaApplyEvent(ScribeQaEntry& answer, const Json& event,
    std::optional<qint64> thinkMicros, std::optional<QString>* error)
{
    const QString type = scribeText(json::fieldOrNull(event, "type"));
    if (type == u"text"_s) {
        answer.content += scribeText(json::fieldOrNull(event, "content"));
        return ScribeQaEventKind::Text;
    }
    if (type == u"done"_s) {
        answer.serial = scribeQaNewSerial();
        const Json& text = json::fieldOrNull(event, "answer");
        // A final answer given as a string replaces the streamed pieces; otherwise the text
        // collected so far stays.
        if (text.is_string())
            answer.content = scribeText(text);
        // Replaced in any case: an event without a citation array leaves an empty table.
        answer.citations = scribeQaCitations(json::fieldOrNull(event, "citations"));
        // Whole seconds, rounded down: 2999999 microseconds give `2`. Without a measured time the
        // earlier value stays.
        if (thinkMicros)
            answer.thinkSecs = QString::number(*thinkMicros / 1000000);
        return ScribeQaEventKind::Done;
    }
    if (type == u"error"_s) {
        // The answer is left as it was, and the message goes out through `error`, which may be
        // null.
        if (error)
            *error = scribeText(json::fieldOrNull(event, "content"));
        return ScribeQaEventKind::Error;
    }
    return ScribeQaEventKind::Other;
}

} // namespace pelican
