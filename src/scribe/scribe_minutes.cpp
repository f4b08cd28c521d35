/*
 * Reads an HTML document into lists of plain-text blocks plus one transcript string. `parse`
 * checks size and estimated nesting first, lets Gumbo build a tree, picks subtrees by id and
 * destroys the tree before it returns. The lookup helpers share one iterative walk, while
 * `MinutesProjector` keeps its own stack because it must also act when an element closes. Text
 * gathers in the projector's buffer and becomes a block at the next block boundary. Tag names may
 * be read from the source bytes, so the UTF-8 buffer has to live as long as the tree.
 */
#include "scribe/scribe_minutes.h"

#include "core/text.h"

#include <QByteArray>
#include <QSet>

#include <gumbo.h>

#include <functional>
#include <utility>
#include <vector>

using namespace Qt::Literals::StringLiterals;

namespace pelican {

namespace {

bool minutesAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

/// Elements that never deepen the tree: void elements and those the parser closes by itself
/// when a sibling opens.
bool minutesFlatTag(const QByteArray& name)
{
    // Lookup is exact and the names are lower case, so the caller lowers the name first.
    static const QSet<QByteArray> flat = { "area", "base", "br", "col", "embed", "hr", "img",
        "input", "link", "meta", "param", "source", "track", "wbr", "p", "li", "dt", "dd", "td",
        "th", "tr", "thead", "tbody", "tfoot", "option", "optgroup", "colgroup", "caption", "rb",
        "rt", "rp" };
    return flat.contains(name);
}

QString minutesAttribute(const GumboElement& element, const char* name)
{
    const GumboAttribute* attr = gumbo_get_attribute(&element.attributes, name);
    // A missing attribute reads like an empty one.
    return attr ? QString::fromUtf8(attr->value) : QString();
}

// Compares whole, case-sensitive tokens: `sec-t` matches class="sec-t wide" but not
// class="sec-title".
bool minutesHasClass(const GumboElement& element, const QString& cls)
{
    const QString classes = minutesAttribute(element, "class");
    if (classes.isEmpty())
        return false;
    qsizetype i = 0;
    const qsizetype n = classes.size();
    while (i < n) {
        while (i < n && classes[i].isSpace())
            ++i;
        qsizetype j = i;
        while (j < n && !classes[j].isSpace())
            ++j;
        if (j > i && QStringView(classes).sliced(i, j - i) == cls)
            return true;
        i = j;
    }
    return false;
}

QString minutesTagName(const GumboElement& element)
{
    if (element.tag != GUMBO_TAG_UNKNOWN)
        return QString::fromUtf8(gumbo_normalized_tagname(element.tag));
    // Elements unknown to Gumbo, such as custom ones, have no normalized name, so the name is cut
    // out of the source text. The piece points into the parsed bytes, which must still be alive;
    // cutting a copy leaves the tree unchanged.
    GumboStringPiece piece = element.original_tag;
    gumbo_tag_from_original_text(&piece);
    return QString::fromUtf8(piece.data, qsizetype(piece.length)).toLower();
}

bool minutesIsText(const GumboNode* node)
{
    // White space nodes count as text: without them `<b>a</b> <b>b</b>` would read `ab`.
    return node->type == GUMBO_NODE_TEXT || node->type == GUMBO_NODE_WHITESPACE
        || node->type == GUMBO_NODE_CDATA;
}

// Null marks a node that cannot have children, which is how both tree walks recognise a leaf.
const GumboVector* minutesChildren(const GumboNode* node)
{
    if (node->type == GUMBO_NODE_ELEMENT || node->type == GUMBO_NODE_TEMPLATE)
        return &node->v.element.children;
    if (node->type == GUMBO_NODE_DOCUMENT)
        return &node->v.document.children;
    return nullptr;
}

/// Calls `visit` on every node below `root` in document order (root excluded), iteratively;
/// `visit` answers false to skip a node's children.
template<typename Visit>
void minutesWalk(const GumboNode* root, Visit&& visit)
{
    std::vector<std::pair<const GumboNode*, unsigned>> stack;
    stack.emplace_back(root, 0);
    while (!stack.empty()) {
        // References into the vector: `next` is advanced through them, and they may dangle once
        // `emplace_back` grows the stack, so nothing reads them after that.
        auto& [node, next] = stack.back();
        const GumboVector* children = minutesChildren(node);
        if (!children || next >= children->length) {
            stack.pop_back();
            continue;
        }
        const auto* child = static_cast<const GumboNode*>(children->data[next++]);
        if (visit(child) && minutesChildren(child))
            stack.emplace_back(child, 0);
    }
}

// Applies no skip list, unlike `MinutesProjector`: text inside a script element is read too, and
// white space stays as it is.
QString minutesTextContent(const GumboNode* node)
{
    QString text;
    minutesWalk(node, [&](const GumboNode* child) {
        if (minutesIsText(child))
            text += QString::fromUtf8(child->v.text.text);
        return true;
    });
    return text;
}

const GumboNode* minutesFind(const GumboNode* root, const std::function<bool(const GumboElement&)>& match)
{
    const GumboNode* found = nullptr;
    minutesWalk(root, [&](const GumboNode* child) {
        // The walk has no early exit. Once a match is kept, answering false just stops further
        // descent, so the first match in document order stands.
        if (found)
            return false;
        if (child->type == GUMBO_NODE_ELEMENT && match(child->v.element)) {
            found = child;
            return false;
        }
        return true;
    });
    return found;
}

// `id` must not be empty, since an element without an id would then match.
const GumboNode* minutesById(const GumboNode* root, const QString& id)
{
    return minutesFind(root, [&](const GumboElement& e) { return minutesAttribute(e, "id") == id; });
}

const GumboNode* minutesByClass(const GumboNode* root, const QString& cls)
{
    return minutesFind(root, [&](const GumboElement& e) { return minutesHasClass(e, cls); });
}

// Judges the element alone; `project` then drops it with its whole subtree.
bool minutesSkipped(const GumboElement& element, const QString& tag)
{
    static const QSet<QString> tags
        = { u"script"_s, u"style"_s, u"svg"_s, u"audio"_s, u"input"_s, u"button"_s };
    if (tags.contains(tag))
        return true;
    for (const QString& cls : { u"foot"_s, u"player"_s, u"tabs"_s, u"hero"_s }) {
        if (minutesHasClass(element, cls))
            return true;
    }
    const QString id = minutesAttribute(element, "id");
    return id == u"zrk-parts"_s || id == u"p-full"_s;
}

/// Turns one element's subtree into blocks (see `project`).
class MinutesProjector {
public:
    // Returns the blocks in document order. The list is moved out at the end, so one projector
    // serves one call.
    QList<MinutesBlock> project(const GumboNode* root)
    {
        // Explicit stack of open elements so that deep markup never exhausts the call stack.
        struct Frame {
            const GumboNode* node;
            unsigned next;
            bool block;
            bool heading;
            bool cell;
        };
        std::vector<Frame> stack;
        // The root goes in untested: its own tag, id and classes neither skip it nor make it a
        // block. Loose text left in it goes out with the last flush.
        stack.push_back({ root, 0, false, false, false });
        while (!stack.empty()) {
            Frame& frame = stack.back();
            const GumboVector* children = minutesChildren(frame.node);
            if (!children || frame.next >= children->length) {
                // Copied because the pop ends the life of what `frame` refers to.
                const Frame done = frame;
                stack.pop_back();
                // Keeps neighbouring cells apart. `flush` narrows the two blanks to one, so a row
                // with the cells `a` and `b` reads `a b`.
                if (done.cell)
                    m_buffer += u"  "_s;
                if (done.block)
                    flush(done.heading);
                continue;
            }
            // The index moves on before any push, because `push_back` may relocate the frame.
            const auto* child = static_cast<const GumboNode*>(children->data[frame.next++]);
            if (minutesIsText(child)) {
                m_buffer += QString::fromUtf8(child->v.text.text);
                continue;
            }
            if (child->type != GUMBO_NODE_ELEMENT && child->type != GUMBO_NODE_TEMPLATE)
                continue;
            const GumboElement& element = child->v.element;
            const QString tag = minutesTagName(element);
            if (minutesSkipped(element, tag))
                continue;
            if (minutesHasClass(element, u"zrk-todo"_s)) {
                // The item is read as a unit and its children are not pushed, or their text would
                // appear a second time.
                addTodo(child);
                continue;
            }
            if (tag == u"br"_s) {
                m_buffer += u'\n';
                continue;
            }
            static const QSet<QString> headings = { u"h1"_s, u"h2"_s, u"h3"_s, u"h4"_s };
            static const QSet<QString> blocks
                = { u"div"_s, u"section"_s, u"article"_s, u"p"_s, u"li"_s, u"label"_s, u"tr"_s };
            const bool heading = headings.contains(tag) || minutesHasClass(element, u"sec-t"_s)
                || minutesHasClass(element, u"topic-t"_s) || minutesHasClass(element, u"sublabel"_s);
            const bool block = heading || blocks.contains(tag);
            // Text gathered so far belongs to the enclosing element and leaves as a block of its
            // own: `<div>a<p>b</p>c</div>` gives `a`, `b` and `c`.
            if (block)
                flush(false);
            if (tag == u"li"_s)
                m_buffer += u"• "_s;
            stack.push_back({ child, 0, block, heading, tag == u"td"_s || tag == u"th"_s });
        }
        flush(false);
        return std::move(m_blocks);
    }

private:
    // Ends the block being gathered. A run of spaces and tabs becomes one space, while line feeds,
    // whether from `br` or from the source, are kept.
    void flush(bool heading)
    {
        QString text;
        text.reserve(m_buffer.size());
        bool blank = false;
        for (const QChar c : std::as_const(m_buffer)) {
            if (c == u' ' || c == u'\t') {
                if (!blank)
                    text += u' ';
                blank = true;
            } else {
                text += c;
                blank = false;
            }
        }
        // Cleared ahead of the early return, so a dropped block leaves nothing behind for the next
        // one.
        m_buffer.clear();
        text = unicodeTrim(text);
        // A block that holds this marker anywhere is dropped whole, not just the marker.
        if (text.isEmpty() || text.contains(u"__ZRK_"_s))
            return;
        m_blocks.append({ text, heading });
    }

    void addTodo(const GumboNode* node)
    {
        // Text before the item goes out first, which keeps the document order.
        flush(false);
        const GumboNode* task = minutesByClass(node, u"zrk-todo-tx"_s);
        QString text = unicodeTrim(minutesTextContent(task ? task : node));
        if (const GumboNode* owner = minutesByClass(node, u"zrk-todo-owner"_s)) {
            const QString who = unicodeTrim(minutesTextContent(owner));
            // A blank owner adds no separator; otherwise the task `Call` with the owner `Team A`
            // reads `Call · Team A`.
            if (!who.isEmpty())
                text += u" · "_s + who;
        }
        m_blocks.append({ text, false });
    }

    // Text since the last block boundary, with its white space still as in the source.
    QString m_buffer;
    QList<MinutesBlock> m_blocks;
};

const GumboNode* minutesBody(const GumboOutput* output)
{
    const GumboNode* body = minutesFind(output->root, [](const GumboElement& e) {
        return e.tag == GUMBO_TAG_BODY;
    });
    return body ? body : output->root;
}

} // namespace

/// A linear over-estimate of the element nesting of `html`, stopping once above `limit`.
bool scribeHtmlNestingWithin(const QByteArray& html, int limit)
{
    // Lowering makes tag names, comment ends and the closing tags of raw text comparable in one
    // form, whatever case the source uses.
    const QByteArray lower = html.toLower();
    const QByteArrayView text(lower);
    const qsizetype n = text.size();
    // Past the next `needle` from `from`; the end of the text when there is none.
    const auto skipPast = [&](qsizetype from, QByteArrayView needle) {
        const qsizetype at = text.indexOf(needle, from);
        return at < 0 ? n : at + needle.size();
    };
    int depth = 0;
    qsizetype i = 0;
    while (i < n) {
        const qsizetype lt = text.indexOf('<', i);
        // A `<` in last place cannot start a tag.
        if (lt < 0 || lt + 1 >= n)
            break;
        i = lt + 1;
        if (text.sliced(i).startsWith("!--")) {
            i = skipPast(i + 3, "-->");
            continue;
        }
        const bool closing = text[i] == '/';
        const qsizetype nameStart = closing ? i + 1 : i;
        // `<` before anything but a letter, as in `a < b`, is text. `i` is already past it, so the
        // scan still advances.
        if (nameStart >= n || !minutesAsciiLetter(text[nameStart]))
            continue;
        qsizetype nameEnd = nameStart;
        while (nameEnd < n
            && (minutesAsciiLetter(text[nameEnd]) || (text[nameEnd] >= '0' && text[nameEnd] <= '9')))
            ++nameEnd;
        const QByteArray name = text.sliced(nameStart, nameEnd - nameStart).toByteArray();
        i = nameEnd;
        // Tested before the closing branch, because `</p>` must not lower a depth that `<p>` did
        // not raise: `<div><p></p>` stays at 1.
        if (minutesFlatTag(name))
            continue;
        if (closing) {
            // Stray closing tags stop at zero. `</b></b><b>` ends at 1; a negative depth would
            // hide later openings.
            depth = std::max(0, depth - 1);
            continue;
        }
        // Raw text: whatever a script or style holds is no markup.
        if (name == "script" || name == "style") {
            // The skip also passes `</script` itself, so neither end of the pair is counted. With
            // no closing tag the rest of the text is skipped.
            i = skipPast(i, QByteArray("</" + name));
            continue;
        }
        // The limit itself is allowed: with 512, the opening that reaches 513 answers false.
        if (++depth > limit)
            return false;
    }
    return true;
}

ScribeMinutes ScribeMinutes::parse(const QString& html)
{
    ScribeMinutes minutes;
    const QByteArray utf8 = html.toUtf8();
    // The size is measured in UTF-8 bytes, not characters, and compared first, so an oversized
    // text is not scanned at all.
    if (utf8.size() > kMaxHtmlBytes || !scribeHtmlNestingWithin(utf8, kMaxNesting))
        return minutes;
    GumboOutput* output = gumbo_parse_with_options(&kGumboDefaultOptions, utf8.constData(), size_t(utf8.size()));
    if (!output)
        return minutes;
    if (const GumboNode* raw = minutesById(output->root, u"ts-raw"_s))
        minutes.transcript = unicodeTrim(minutesTextContent(raw));
    const GumboNode* brief = minutesById(output->root, u"p-brief"_s);
    minutes.brief = MinutesProjector().project(brief ? brief : minutesBody(output));
    if (const GumboNode* todo = minutesById(output->root, u"p-todo"_s))
        minutes.todo = MinutesProjector().project(todo);
    // The text has been copied into QStrings by now; node pointers such as `brief` must not be
    // used after this.
    gumbo_destroy_output(&kGumboDefaultOptions, output);
    return minutes;
}

} // namespace pelican
