/*
 * Turns diagram text into a chart of nodes and edges that refer to nodes by index.
 * mermaidStatements cuts the source into trimmed statements; parseMermaidFlowchart takes the first
 * as the header and reads each later one with readStatement, which calls readNode for the nodes of
 * a chain. These readers answer none when the text does not fit, and parseMermaidFlowchart turns
 * that into a FormatError. Only when all statements have been read are the chains merged, so that
 * mentions of the same id share one node.
 */
#include "model/markdown/mermaid_flowchart.h"

#include "core/errors.h"
#include "core/text.h"

#include <QHash>

#include <array>

using namespace Qt::StringLiterals;

namespace pelican {

namespace {

[[noreturn]] void failMermaid(const char* message)
{
    throw FormatError(QString::fromLatin1(message));
}

bool isMermaidSpace(QChar c) { return isUnicodeWhiteSpace(c.unicode()); }

bool isIdStart(QChar c)
{
    return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') || c == u'_';
}

bool isIdPart(QChar c) { return isIdStart(c) || (c >= u'0' && c <= u'9'); }

struct MermaidShapeSyntax {
    QStringView open;
    QStringView close;
    MermaidNodeShape shape;
};

// In the order the grammar tries them.
const std::array<MermaidShapeSyntax, 8> kMermaidShapes { {
    { u"([", u"])", MermaidNodeShape::Stadium },
    { u"((", u"))", MermaidNodeShape::Circle },
    { u"[[", u"]]", MermaidNodeShape::Subroutine },
    { u"[(", u")]", MermaidNodeShape::Cylinder },
    { u"{{", u"}}", MermaidNodeShape::Hexagon },
    { u"[", u"]", MermaidNodeShape::Rectangle },
    { u"(", u")", MermaidNodeShape::RoundedRectangle },
    { u"{", u"}", MermaidNodeShape::Diamond },
} };

struct MermaidOperator {
    QStringView text;
    MermaidEdgeKind kind;
};

// No operator is a prefix of another, so their order does not matter. Longer arrows are not read:
// "a--->b" matches "---" and then fails because ">" starts no node.
const std::array<MermaidOperator, 4> kMermaidOperators { {
    { u"-->", MermaidEdgeKind::Arrow },
    { u"-.->", MermaidEdgeKind::Dotted },
    { u"==>", MermaidEdgeKind::Thick },
    { u"---", MermaidEdgeKind::Line },
} };

// mermaidStatements keeps a semicolon inside brackets, but here it ends an unquoted label, so
// a[x;y] is refused while a["x;y"] is read.
bool isUnquotedLabelChar(QChar c)
{
    switch (c.unicode()) {
    case u'"':
    case u'[':
    case u']':
    case u'(':
    case u')':
    case u'{':
    case u'}':
    case u';':
    case u'\r':
    case u'\n':
        return false;
    default:
        return true;
    }
}

struct MermaidNodeRef {
    QString id;
    std::optional<MermaidNodeShape> shape;
    QString label;
};

// NODE of the grammar at `at`; answers the index after it. At most one shape can match at a
// position (labels hold no brackets unless quoted), so no backtracking is needed.
std::optional<qsizetype> readNode(QStringView s, qsizetype at, MermaidNodeRef& node)
{
    if (at >= s.size() || !isIdStart(s[at]))
        return std::nullopt;
    qsizetype i = at + 1;
    while (i < s.size() && isIdPart(s[i]))
        ++i;
    node.id = s.mid(at, i - at).toString();
    node.shape.reset();
    // When no shape fits, the bare id is still a result. A broken shape such as "a[]" thus leaves
    // its bracket to readStatement, which finds no operator there and refuses the statement.
    for (const MermaidShapeSyntax& syntax : kMermaidShapes) {
        if (!s.mid(i).startsWith(syntax.open))
            continue;
        const qsizetype labelStart = i + syntax.open.size();
        qsizetype labelEnd = -1;
        if (labelStart < s.size() && s[labelStart] == u'"') {
            qsizetype k = labelStart + 1;
            while (k < s.size() && s[k] != u'"' && s[k] != u'\r' && s[k] != u'\n')
                ++k;
            // At least one character must stand between the quotes. The end lies after the closing
            // quote, so the quotes stay in the label until mermaidPlainLabel drops them.
            if (k < s.size() && s[k] == u'"' && k > labelStart + 1)
                labelEnd = k + 1;
        } else {
            qsizetype k = labelStart;
            while (k < s.size() && isUnquotedLabelChar(s[k]))
                ++k;
            if (k > labelStart)
                labelEnd = k;
        }
        if (labelEnd < 0 || !s.mid(labelEnd).startsWith(syntax.close))
            continue;
        node.shape = syntax.shape;
        node.label = s.mid(labelStart, labelEnd - labelStart).toString();
        return labelEnd + syntax.close.size();
    }
    return i;
}

struct MermaidChainLink {
    MermaidEdgeKind kind;
    std::optional<QString> label;
    MermaidNodeRef node;
};

// A chain: each link leads from the node before it to its own, so "a-->b---c" has "a" as first and
// two links.
struct MermaidStatement {
    MermaidNodeRef first;
    QList<MermaidChainLink> links;
};

// Expects trimmed text: whatever follows a node must lead to another operator and node, so a
// trailing blank or a trailing "-->" makes the whole statement fail.
std::optional<MermaidStatement> readStatement(QStringView s)
{
    MermaidStatement statement;
    auto at = readNode(s, 0, statement.first);
    if (!at)
        return std::nullopt;
    qsizetype i = *at;
    while (i < s.size()) {
        while (i < s.size() && isMermaidSpace(s[i]))
            ++i;
        const MermaidOperator* op = nullptr;
        for (const MermaidOperator& candidate : kMermaidOperators) {
            if (s.mid(i).startsWith(candidate.text)) {
                op = &candidate;
                break;
            }
        }
        if (!op)
            return std::nullopt;
        i += op->text.size();
        MermaidChainLink link { op->kind, std::nullopt, {} };
        // The label has to follow its operator directly. In "a--> |x|b" the blank hides the bar
        // from this check, and readNode then fails on the bar.
        if (i < s.size() && s[i] == u'|') {
            qsizetype k = i + 1;
            while (k < s.size() && s[k] != u'|' && s[k] != u'\r' && s[k] != u'\n')
                ++k;
            if (k >= s.size() || s[k] != u'|' || k == i + 1)
                return std::nullopt;
            link.label = s.mid(i + 1, k - i - 1).toString();
            i = k + 1;
        }
        while (i < s.size() && isMermaidSpace(s[i]))
            ++i;
        auto next = readNode(s, i, link.node);
        if (!next)
            return std::nullopt;
        i = *next;
        statement.links.append(std::move(link));
    }
    return statement;
}

std::optional<MermaidDirection> readHeader(QStringView s)
{
    qsizetype i = 0;
    if (s.startsWith(u"flowchart"))
        i = 9;
    else if (s.startsWith(u"graph"))
        i = 5;
    else
        return std::nullopt;
    const qsizetype spaceStart = i;
    while (i < s.size() && isMermaidSpace(s[i]))
        ++i;
    // At least one blank must part the keyword from the direction, so "graphTD" is no header. The
    // rest has to equal a direction exactly, in capitals.
    if (i == spaceStart)
        return std::nullopt;
    const QStringView direction = s.mid(i);
    if (direction == u"TD" || direction == u"TB")
        return MermaidDirection::TopBottom;
    if (direction == u"BT")
        return MermaidDirection::BottomTop;
    if (direction == u"LR")
        return MermaidDirection::LeftRight;
    if (direction == u"RL")
        return MermaidDirection::RightLeft;
    return std::nullopt;
}

// Whether a quoted or bracketed part (taken left to right without overlap: an opener up to the
// next matching closer) holds a link operator. Earliest operator ends and next closers are
// computed once, so the check stays linear.
bool hasArrowInsideLabel(QStringView s)
{
    const qsizetype n = s.size();
    // Entry i holds the smallest end (exclusive) of an operator starting at or after i. The value
    // n + 1 means none and exceeds every closer index; the extra entry at n lets i + 1 be read for
    // the last character.
    QList<qsizetype> minOperatorEnd(n + 1, n + 1);
    for (qsizetype i = n - 1; i >= 0; --i) {
        qsizetype here = n + 1;
        for (const MermaidOperator& op : kMermaidOperators) {
            if (s.mid(i).startsWith(op.text))
                here = std::min(here, i + op.text.size());
        }
        minOperatorEnd[i] = std::min(here, minOperatorEnd[i + 1]);
    }
    static constexpr std::array<std::pair<char16_t, char16_t>, 4> kPairs { { { u'"', u'"' },
        { u'[', u']' }, { u'{', u'}' }, { u'(', u')' } } };
    // Entry [p][i] is the index of the first closer of pair p at or after i, or -1.
    std::array<QList<qsizetype>, 4> nextCloser;
    for (size_t p = 0; p < kPairs.size(); ++p) {
        nextCloser[p] = QList<qsizetype>(n + 1, -1);
        for (qsizetype i = n - 1; i >= 0; --i)
            nextCloser[p][i] = s[i] == kPairs[p].second ? i : nextCloser[p][i + 1];
    }
    qsizetype i = 0;
    while (i < n) {
        bool jumped = false;
        for (size_t p = 0; p < kPairs.size(); ++p) {
            if (s[i] != kPairs[p].first)
                continue;
            // The search starts after the opener, since a quote would otherwise close itself. An
            // opener without a closer is stepped over like any other character.
            const qsizetype close = nextCloser[p][i + 1];
            if (close < 0)
                break;
            // In "a[x-->y]" the bracket at 1 closes at 7 and the operator ends at 6, so it lies
            // inside. In "a[x]-->b" the closer is at 3 and the operator ends at 7, so the scan
            // goes on at 4.
            if (minOperatorEnd[i + 1] <= close)
                return true;
            i = close + 1;
            jumped = true;
            break;
        }
        if (!jumped)
            ++i;
    }
    return false;
}

} // namespace

// Quotes and brackets are tracked per line, so a label cannot run over a line feed. Semicolons
// within them do not split: graph TD; a["x;y"]-->b gives two statements.
QStringList mermaidStatements(const QString& source)
{
    QStringList statements;
    for (const QStringView line : QStringView(source).split(u'\n')) {
        qsizetype lead = 0;
        while (lead < line.size() && isMermaidSpace(line[lead]))
            ++lead;
        if (line.mid(lead).startsWith(u"%%"))
            continue;
        bool quoted = false;
        // One count serves all three kinds of bracket, so "[)" balances here; readNode is what
        // demands the matching closer.
        int depth = 0;
        QString current;
        const auto finish = [&] {
            const QString trimmed = unicodeTrim(current);
            if (!trimmed.isEmpty())
                statements.append(trimmed);
            current.clear();
        };
        for (const QChar c : line) {
            if (c == u'"') {
                quoted = !quoted;
            } else if (!quoted) {
                if (c == u'[' || c == u'(' || c == u'{') {
                    ++depth;
                } else if (c == u']' || c == u')' || c == u'}') {
                    --depth;
                } else if (c == u';' && depth == 0) {
                    finish();
                    continue;
                }
            }
            current.append(c);
        }
        // A closer too many leaves the depth negative and is reported with the same message.
        if (quoted || depth != 0)
            failMermaid("Unclosed node label");
        finish();
    }
    return statements;
}

QString mermaidPlainLabel(const QString& label)
{
    QString text = unicodeTrim(label);
    // The size check keeps a lone quote from being taken as both ends. Blanks inside the quotes
    // stay.
    if (text.size() > 1 && text.startsWith(u'"') && text.endsWith(u'"'))
        text = text.mid(1, text.size() - 2);
    QString out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        // Blanks may stand before the slash or the ">", as in "<BR />"; other tags are copied as
        // they are. In "a<br/>b" k goes from 4 to 5, the ">", and the loop resumes at "b".
        if (text[i] == u'<'
            && QStringView(text).mid(i + 1, 2).compare(u"br", Qt::CaseInsensitive) == 0) {
            qsizetype k = i + 3;
            while (k < text.size() && isMermaidSpace(text[k]))
                ++k;
            if (k < text.size() && text[k] == u'/')
                ++k;
            if (k < text.size() && text[k] == u'>') {
                out.append(u'\n');
                i = k;
                continue;
            }
        }
        out.append(text[i]);
    }
    return out;
}

MermaidFlowchart parseMermaidFlowchart(const QString& source)
{
    if (source.size() > kMermaidMaxSourceLength)
        failMermaid("Diagram is too large");
    const QStringList statements = mermaidStatements(source);
    if (statements.isEmpty())
        failMermaid("Unsupported diagram type");
    const auto direction = readHeader(statements.first());
    if (!direction)
        failMermaid("Unsupported diagram type");
    QList<MermaidStatement> parsed;
    for (qsizetype i = 1; i < statements.size(); ++i) {
        auto statement = readStatement(statements[i]);
        if (!statement)
            failMermaid("Unsupported flowchart syntax");
        // Checked after the syntax, because unquoted labels accept dashes and ">": "a[x-->y]" is a
        // readable node and is refused only here.
        if (hasArrowInsideLabel(statements[i]))
            failMermaid("Arrow inside label");
        parsed.append(std::move(*statement));
    }

    MermaidFlowchart chart;
    chart.direction = *direction;
    QHash<QString, qsizetype> indexOf;
    // Answers the index of the mentioned node, adding it on first mention as a rectangle labelled
    // with its id. A later bare mention changes nothing. Callers keep indexes, not references,
    // because appending may move the nodes.
    const auto nodeIndex = [&](const MermaidNodeRef& ref) {
        auto found = indexOf.constFind(ref.id);
        qsizetype index = 0;
        if (found == indexOf.cend()) {
            index = chart.nodes.size();
            indexOf.insert(ref.id, index);
            chart.nodes.append(MermaidNode { ref.id, ref.id, MermaidNodeShape::Rectangle, {} });
        } else {
            index = *found;
        }
        // A later shaped mention redefines the node, as the diagram syntax has it.
        if (ref.shape) {
            chart.nodes[index].shape = *ref.shape;
            chart.nodes[index].label = ref.label;
        }
        return index;
    };
    for (const MermaidStatement& statement : parsed) {
        qsizetype previous = nodeIndex(statement.first);
        for (const MermaidChainLink& link : statement.links) {
            const qsizetype next = nodeIndex(link.node);
            MermaidEdge edge;
            edge.from = previous;
            edge.to = next;
            edge.kind = link.kind;
            if (link.label)
                edge.label = mermaidPlainLabel(*link.label);
            chart.edges.append(std::move(edge));
            previous = next;
        }
        // Checked after each statement, so the chart may pass the bounds by what one statement
        // adds before it is refused.
        if (chart.nodes.size() > kMermaidMaxNodes || chart.edges.size() > kMermaidMaxEdges)
            failMermaid("Empty or oversized diagram");
    }
    if (chart.nodes.isEmpty())
        failMermaid("Empty or oversized diagram");
    for (MermaidNode& node : chart.nodes)
        node.label = mermaidPlainLabel(node.label);
    return chart;
}

} // namespace pelican
