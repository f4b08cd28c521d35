/*
 * Turns the minutes HTML into a flat array of nodes and answers questions about it. The text is
 * parsed once with gumbo and copied in document order, so a parent has a lower index than its
 * children. Selector queries walk that array, and the title, transcript, waveform and chips are
 * read through them. A rejected text leaves the array empty and the queries find nothing, though
 * the plain reading of the same text stays available.
 */
#include "ui/scribe/detail/detail_minutes_document.h"

#include "core/clock.h"
#include "core/text.h"
#include "scribe/scribe_list_format.h"

#include <QDateTime>
#include <QRegularExpression>

#include <gumbo.h>

#include <algorithm>
#include <cmath>
#include <utility>

using namespace Qt::Literals::StringLiterals;

namespace pelican {

namespace {

/// One compound of a selector: tag, id and classes, all optional.
struct MinutesCompound {
    QString tag;
    QString id;
    QStringList classes;
};

using MinutesChain = QList<MinutesCompound>;

QList<MinutesChain> parseMinutesSelector(const QString& selector)
{
    QList<MinutesChain> groups;
    for (const QString& group : selector.split(u',')) {
        MinutesChain chain;
        for (const QString& part : group.split(u' ', Qt::SkipEmptyParts)) {
            MinutesCompound compound;
            qsizetype i = 0;
            const qsizetype n = part.size();
            const auto word = [&] {
                const qsizetype from = i;
                while (i < n && part[i] != u'.' && part[i] != u'#')
                    ++i;
                // Stops at the next mark, so for ".tag" the first word is empty and the compound
                // accepts any tag name.
                return part.sliced(from, i - from);
            };
            // Tags are lowered to match the stored names; ids and classes keep their case.
            compound.tag = word().toLower();
            while (i < n) {
                const QChar mark = part[i++];
                const QString name = word();
                if (mark == u'#')
                    compound.id = name;
                else
                    compound.classes.append(name);
            }
            chain.append(std::move(compound));
        }
        if (!chain.isEmpty())
            groups.append(std::move(chain));
    }
    return groups;
}

bool minutesCompoundMatches(const MinutesNode& node, const MinutesCompound& c)
{
    // Text nodes and the document's other nodes can never match, not even an empty compound.
    if (!node.isElement())
        return false;
    if (!c.tag.isEmpty() && node.tag != c.tag)
        return false;
    if (!c.id.isEmpty() && node.id != c.id)
        return false;
    for (const QString& cls : c.classes) {
        if (!node.hasClass(cls))
            return false;
    }
    return true;
}

QString minutesGumboTag(const GumboElement& element)
{
    // Gumbo has no name for tags outside its list, such as "r"; for those the name is cut out of
    // the source text.
    if (element.tag != GUMBO_TAG_UNKNOWN)
        return QString::fromUtf8(gumbo_normalized_tagname(element.tag));
    GumboStringPiece piece = element.original_tag;
    gumbo_tag_from_original_text(&piece);
    return QString::fromUtf8(piece.data, qsizetype(piece.length)).toLower();
}

QString minutesGumboAttribute(const GumboElement& element, const char* name)
{
    const GumboAttribute* attr = gumbo_get_attribute(&element.attributes, name);
    return attr ? QString::fromUtf8(attr->value) : QString();
}

/// Copies gumbo's tree into flat nodes, without recursion.
void copyMinutesTree(const GumboNode* top, std::vector<MinutesNode>& out)
{
    std::vector<std::pair<const GumboNode*, int>> stack { { top, -1 } };
    while (!stack.empty()) {
        const auto [g, parent] = stack.back();
        stack.pop_back();
        MinutesNode node;
        node.parent = parent;
        // The node will land at this index, because nothing is appended to the array before the
        // push at the end of this round; its children can already refer to it.
        const int index = int(out.size());
        switch (g->type) {
        case GUMBO_NODE_DOCUMENT:
        case GUMBO_NODE_ELEMENT:
        case GUMBO_NODE_TEMPLATE: {
            node.kind = MinutesNode::Kind::Element;
            const GumboVector* children = nullptr;
            if (g->type == GUMBO_NODE_DOCUMENT) {
                node.tag = u"#document"_s;
                children = &g->v.document.children;
            } else {
                const GumboElement& e = g->v.element;
                node.tag = minutesGumboTag(e);
                node.id = minutesGumboAttribute(e, "id");
                static const QRegularExpression blanks(u"\\s+"_s);
                node.classes = minutesGumboAttribute(e, "class").split(blanks, Qt::SkipEmptyParts);
                node.style = minutesGumboAttribute(e, "style");
                children = &e.children;
            }
            // Reversed, so that the stack hands them out in document order.
            for (unsigned i = children->length; i > 0; --i)
                stack.emplace_back(static_cast<const GumboNode*>(children->data[i - 1]), index);
            break;
        }
        case GUMBO_NODE_TEXT:
        case GUMBO_NODE_WHITESPACE:
        case GUMBO_NODE_CDATA:
            node.kind = MinutesNode::Kind::Text;
            node.text = QString::fromUtf8(g->v.text.text);
            break;
        // Comments and the like stay as Other nodes: they take an index but match no selector and
        // add no text.
        default:
            break;
        }
        // The parent was stored in an earlier round. Children are popped in document order, so its
        // list is in that order too.
        if (parent >= 0)
            out[size_t(parent)].children.append(index);
        out.push_back(std::move(node));
    }
}

} // namespace

bool MinutesNode::hasClass(QStringView cls) const
{
    for (const QString& c : classes) {
        if (c == cls)
            return true;
    }
    return false;
}

DetailMinutesDocument::DetailMinutesDocument(const QString& html)
    : m_html(html)
{
    const QByteArray utf8 = html.toUtf8();
    // Both limits are checked before gumbo sees the text. m_html is already set, so minutes() can
    // still read a text refused here.
    if (utf8.isEmpty() || utf8.size() > ScribeMinutes::kMaxHtmlBytes
        || !scribeHtmlNestingWithin(utf8, ScribeMinutes::kMaxNesting))
        return;
    GumboOutput* output = gumbo_parse_with_options(&kGumboDefaultOptions, utf8.constData(), size_t(utf8.size()));
    if (!output)
        return;
    copyMinutesTree(output->document, m_nodes);
    // The copied nodes hold their own strings, so gumbo's tree can go at once.
    gumbo_destroy_output(&kGumboDefaultOptions, output);
}

QList<int> DetailMinutesDocument::select(const QString& selector, int scope) const
{
    QList<int> found;
    if (m_nodes.empty())
        return found;
    const QList<MinutesChain> groups = parseMinutesSelector(selector);
    // The scope itself is not a candidate, but it can stand for an ancestor in the chain.
    const int top = scope < 0 ? 0 : scope;
    // Walk the scope's descendants in document order.
    std::vector<int> stack;
    for (qsizetype i = node(top).children.size(); i > 0; --i)
        stack.push_back(node(top).children[i - 1]);
    while (!stack.empty()) {
        const int at = stack.back();
        stack.pop_back();
        const MinutesNode& n = node(at);
        for (const MinutesChain& chain : groups) {
            // The last compound must fit the element itself; only then are its ancestors looked
            // at.
            if (!minutesCompoundMatches(n, chain.last()))
                continue;
            // The other compounds must match ancestors in order, nearest last, inside the scope.
            qsizetype want = chain.size() - 2;
            // Climbs from the parent up to and including the scope. For "#pl-wave i" want starts
            // at 0 and drops to -1 at the element with that id, which is a match; a single
            // compound starts at -1 and skips the climb.
            for (int up = n.parent; want >= 0 && up >= 0 && up != node(top).parent; up = node(up).parent) {
                if (minutesCompoundMatches(node(up), chain[want]))
                    --want;
                if (up == top)
                    break;
            }
            if (want < 0) {
                found.append(at);
                // One matching group is enough, so an element that fits two groups is listed once.
                break;
            }
        }
        for (qsizetype i = n.children.size(); i > 0; --i)
            stack.push_back(n.children[i - 1]);
    }
    return found;
}

int DetailMinutesDocument::selectFirst(const QString& selector, int scope) const
{
    // Does the whole walk and takes its first hit, so it costs as much as select().
    const QList<int> all = select(selector, scope);
    return all.isEmpty() ? -1 : all.first();
}

QString DetailMinutesDocument::textOf(int index) const
{
    QString text;
    // Lets callers pass the -1 of a failed selectFirst() straight in.
    if (index < 0)
        return text;
    std::vector<int> stack { index };
    while (!stack.empty()) {
        const MinutesNode& n = node(stack.back());
        stack.pop_back();
        if (n.kind == MinutesNode::Kind::Text)
            text += n.text;
        for (qsizetype i = n.children.size(); i > 0; --i)
            stack.push_back(n.children[i - 1]);
    }
    return text;
}

const ScribeMinutes& DetailMinutesDocument::minutes() const
{
    if (!m_minutes)
        m_minutes = ScribeMinutes::parse(m_html);
    return *m_minutes;
}

QString DetailMinutesDocument::title() const { return unicodeTrim(textOf(selectFirst(u".hero-title"_s))); }

QString DetailMinutesDocument::transcript() const
{
    const int raw = selectFirst(u"#ts-raw"_s);
    // An element that is present but blank gives an empty transcript; the plain reading is used
    // only when the element is missing.
    return raw >= 0 ? unicodeTrim(textOf(raw)) : minutes().transcript;
}

QList<double> DetailMinutesDocument::waveform() const
{
    QList<double> bars;
    for (const int at : select(u"#pl-wave i"_s)) {
        const QString& style = node(at).style;
        // The value for a bar without a usable percentage: "height: 42%" gives 0.42, while
        // "height: 12px" or no height gives 0.08. Results are clamped, so 3% also gives 0.08 and
        // 130% gives 1.
        double value = 8;
        const qsizetype key = style.indexOf(u"height:"_s);
        if (key >= 0) {
            // Skips the seven characters of "height:".
            qsizetype i = key + 7;
            while (i < style.size() && style[i].isSpace())
                ++i;
            const qsizetype from = i;
            while (i < style.size() && (style[i].isDigit() || style[i] == u'.'))
                ++i;
            bool ok = false;
            const double n = QStringView(style).sliced(from, i - from).toDouble(&ok);
            if (ok && i < style.size() && style[i] == u'%' && std::isfinite(n))
                value = n;
        }
        bars.append(std::clamp(value / 100, 0.08, 1.0));
    }
    return bars;
}

// A row carrying both classes counts once.
int DetailMinutesDocument::todoCount() const { return int(select(u".zrk-todo, .tcard"_s).size()); }

void DetailMinutesDocument::setChecked(int node, bool checked)
{
    if (checked)
        m_checked.insert(node);
    else
        m_checked.remove(node);
}

QString scribeMetaTime(const QString& created, int currentYear)
{
    const QDateTime at = QDateTime::fromString(created.trimmed(), u"yyyy-MM-dd HH:mm:ss"_s);
    if (!at.isValid())
        return {};
    const QString time = at.toString(u"MM-dd HH:mm"_s);
    if (at.date().year() == currentYear)
        return time;
    // The year is cut to two digits with a leading zero, so 2007 becomes "07-".
    return u"%1-"_s.arg(at.date().year() % 100, 2, 10, QLatin1Char('0')) + time;
}

QString scribeMetaDuration(qint64 s)
{
    if (s < 1)
        return {};
    QString text;
    // Examples: 59 gives "59 秒", 90 rounds 1.5 up to "2 分钟", and 5400 gives "1 小时 30 分".
    if (s <= 59) {
        text = QString::number(s) + u" 秒"_s;
    } else if (s >= 3600) {
        text = QString::number(s / 3600) + u" 小时"_s;
        const qint64 m = qint64(std::llround(double(s % 3600) / 60));
        // Fewer than 30 seconds past the hour round to 0 minutes and are left out.
        if (m >= 1)
            text += u' ' + QString::number(m) + u" 分"_s;
    } else {
        text = QString::number(qint64(std::llround(double(s) / 60))) + u" 分钟"_s;
    }
    return u"时长 "_s + text;
}

QStringList DetailMinutesDocument::metas(const ScribeMeetingRecord& detail) const
{
    const int year = QDateTime::fromMSecsSinceEpoch(clock().nowMillis()).date().year();
    const QString time = scribeMetaTime(detail.createdDate, year);
    const QString duration = scribeMetaDuration(detail.audioDuration);
    const QString people = scPeople(detail);
    const QString& place = detail.location;
    const QList<std::pair<QString, QString>> tokens = { { u"__ZRK_M_TIME__"_s, time },
        { u"__ZRK_M_DUR__"_s, duration }, { u"__ZRK_M_SPK__"_s, people }, { u"__ZRK_M_LOC__"_s, place } };
    QStringList texts;
    const QList<int> entries = select(u".metas .meta"_s);
    // Without chips in the document the four values stand in for them, in the order of the tokens.
    if (entries.isEmpty()) {
        for (const auto& token : tokens)
            texts.append(token.second);
    }
    for (const int at : entries) {
        QString text = unicodeTrim(textOf(at));
        for (const auto& token : tokens) {
            // Only a chip that is exactly a token is filled in. One that mixes a token with other
            // words keeps it and is dropped below.
            if (text == token.first) {
                text = token.second;
                break;
            }
        }
        texts.append(text);
    }
    QStringList kept;
    for (const QString& text : texts) {
        // Drops chips whose value is empty and those still holding a placeholder.
        if (!text.isEmpty() && !text.contains(u"__ZRK_"_s))
            kept.append(text);
    }
    return kept;
}

} // namespace pelican
