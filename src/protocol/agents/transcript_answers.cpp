#include "protocol/agents/transcript_answers.h"

#include <QSet>
#include <QStringView>

#include <algorithm>
#include <vector>

namespace pelican::transcript {

namespace {

/// Finds where the opening `"question"="` of each question first occurs over a run of texts:
/// an Aho-Corasick automaton, so that each text is read once whatever the questions are. A
/// question counts as found once reported and is skipped from then on. The edges of each node
/// sit side by side in one flat array sorted by character (found by binary search): a hash map
/// per edge missed the cache on every character and grew worse than linearly with the text.
class OpeningFinder {
public:
    explicit OpeningFinder(const QStringList& questions)
    {
        std::vector<QString> openings;
        openings.reserve(std::size_t(questions.size()));
        for (const QString& question : questions)
            openings.push_back(u'"' + question + QStringLiteral("\"=\""));
        // Inserted in sorted order, a node's children arrive in rising characters and the child
        // a word continues with is always the newest one: the trie is built without lookups.
        std::vector<int> order(openings.size());
        for (std::size_t q = 0; q < order.size(); ++q)
            order[q] = int(q);
        // By UTF-16 unit, the order the edges are searched in.
        std::sort(order.begin(), order.end(), [&](int a, int b) {
            const QString& x = openings[std::size_t(a)];
            const QString& y = openings[std::size_t(b)];
            return std::lexicographical_compare(
                x.constBegin(), x.constEnd(), y.constBegin(), y.constEnd());
        });
        std::size_t total = 1;
        for (const QString& opening : openings)
            total += std::size_t(opening.size());
        m_nodes.reserve(total);
        m_nodes.emplace_back();
        std::vector<int> lastChild(1, -1);
        lastChild.reserve(total);
        std::vector<std::pair<int, int>> parentOf; // (parent, node) in creation order
        parentOf.reserve(total);
        for (const int q : order) {
            int node = 0;
            for (const QChar c : openings[std::size_t(q)]) {
                const int last = lastChild[std::size_t(node)];
                if (last >= 0 && m_nodes[std::size_t(last)].c == c.unicode()) {
                    node = last;
                    continue;
                }
                const int next = int(m_nodes.size());
                m_nodes.emplace_back();
                m_nodes.back().c = c.unicode();
                lastChild.push_back(-1);
                lastChild[std::size_t(node)] = next;
                parentOf.emplace_back(node, next);
                node = next;
            }
            if (m_nodes[std::size_t(node)].question < 0)
                m_nodes[std::size_t(node)].question = q;
        }
        // Children of one parent were created in rising characters: a stable counting sort by
        // parent keeps them sorted within each node's slice.
        m_edgeStart.assign(m_nodes.size() + 1, 0);
        for (const auto& [parent, node] : parentOf)
            ++m_edgeStart[std::size_t(parent) + 1];
        for (std::size_t n = 0; n < m_nodes.size(); ++n)
            m_edgeStart[n + 1] += m_edgeStart[n];
        m_edgeChar.resize(parentOf.size());
        m_edgeTarget.resize(parentOf.size());
        std::vector<int> fill(m_edgeStart.begin(), m_edgeStart.end() - 1);
        for (const auto& [parent, node] : parentOf) {
            const int at = fill[std::size_t(parent)]++;
            m_edgeChar[std::size_t(at)] = m_nodes[std::size_t(node)].c;
            m_edgeTarget[std::size_t(at)] = node;
        }
        linkSuffixes();
    }

    /// Calls `found(question, end)` for each question not found before whose opening occurs in
    /// `text` ending before `limit`, at the end of its first occurrence.
    template <typename Found> void scan(QStringView text, qsizetype limit, Found&& found)
    {
        int state = 0;
        for (qsizetype i = 0; i < limit; ++i) {
            const char16_t c = text[i].unicode();
            int next = child(state, c);
            while (next < 0 && state != 0) {
                state = m_nodes[std::size_t(state)].fail;
                next = child(state, c);
            }
            state = std::max(next, 0);
            Node& here = m_nodes[std::size_t(state)];
            for (int node = live(here.question >= 0 ? state : here.output); node > 0;
                 node = live(m_nodes[std::size_t(node)].output)) {
                m_nodes[std::size_t(node)].done = true;
                found(m_nodes[std::size_t(node)].question, i + 1);
            }
        }
    }

private:
    struct Node {
        int fail = 0;
        int output = 0; ///< the next node down the suffix chain that ends a question
        int question = -1;
        char16_t c = 0; ///< the character that leads here
        bool done = false;
    };

    int child(int node, char16_t c) const
    {
        const auto first = m_edgeChar.begin() + m_edgeStart[std::size_t(node)];
        const auto last = m_edgeChar.begin() + m_edgeStart[std::size_t(node) + 1];
        const auto it = std::lower_bound(first, last, c);
        return it == last || *it != c ? -1 : m_edgeTarget[std::size_t(it - m_edgeChar.begin())];
    }

    void linkSuffixes()
    {
        std::vector<int> order { 0 };
        order.reserve(m_nodes.size());
        for (std::size_t at = 0; at < order.size(); ++at) {
            const int parent = order[at];
            for (int e = m_edgeStart[std::size_t(parent)]; e < m_edgeStart[std::size_t(parent) + 1];
                 ++e) {
                const int node = m_edgeTarget[std::size_t(e)];
                const char16_t c = m_edgeChar[std::size_t(e)];
                int fail = 0;
                if (parent != 0) {
                    int candidate = m_nodes[std::size_t(parent)].fail;
                    int next = child(candidate, c);
                    while (next < 0 && candidate != 0) {
                        candidate = m_nodes[std::size_t(candidate)].fail;
                        next = child(candidate, c);
                    }
                    fail = std::max(next, 0);
                }
                Node& n = m_nodes[std::size_t(node)];
                n.fail = fail;
                const Node& f = m_nodes[std::size_t(fail)];
                n.output = f.question >= 0 ? fail : f.output;
                order.push_back(node);
            }
        }
    }

    /// The first node from `node` down the output chain whose question is not yet found; the
    /// chain is shortened on the way so found questions are passed over once.
    int live(int node)
    {
        int target = node;
        while (target > 0 && m_nodes[std::size_t(target)].done)
            target = m_nodes[std::size_t(target)].output;
        while (node > 0 && m_nodes[std::size_t(node)].done) {
            const int next = m_nodes[std::size_t(node)].output;
            m_nodes[std::size_t(node)].output = target;
            node = next;
        }
        return target;
    }

    std::vector<Node> m_nodes;
    std::vector<int> m_edgeStart; ///< node n's edges are [m_edgeStart[n], m_edgeStart[n + 1])
    std::vector<char16_t> m_edgeChar;
    std::vector<int> m_edgeTarget;
};

/// Positions of the quotes that end a literal answer: the last character, or before "," or ".".
std::vector<qsizetype> answerEnds(QStringView text)
{
    std::vector<qsizetype> ends;
    for (qsizetype i = text.indexOf(u'"'); i >= 0; i = text.indexOf(u'"', i + 1)) {
        if (i + 1 == text.size() || text[i + 1] == u',' || text[i + 1] == u'.')
            ends.push_back(i);
    }
    return ends;
}

/// Every `"question"="answer"` pair (both non-empty), left to right; a scanner rather than a
/// regular expression, since tool results can be large.
void applyPairs(const QString& text, QHash<QString, QString>& answers)
{
    qsizetype open = text.indexOf(u'"');
    while (open >= 0) {
        const qsizetype close = text.indexOf(u'"', open + 1);
        if (close < 0)
            break;
        if (close > open + 1 && close + 2 < text.size() && text[close + 1] == u'='
            && text[close + 2] == u'"') {
            const qsizetype end = text.indexOf(u'"', close + 3);
            if (end > close + 3) {
                const QString question = text.mid(open + 1, close - open - 1);
                if (!answers.contains(question))
                    answers.insert(question, text.mid(close + 3, end - close - 3));
                open = text.indexOf(u'"', end + 1);
                continue;
            }
        }
        open = close;
    }
}

} // namespace

QHash<QString, QString> collectAnswers(const QStringList& answerTexts, const QStringList& questions)
{
    QHash<QString, QString> answers;
    if (answerTexts.isEmpty())
        return answers;
    QStringList distinct;
    distinct.reserve(questions.size());
    QSet<QString> seen;
    seen.reserve(questions.size());
    for (const QString& question : questions) {
        if (!seen.contains(question)) {
            seen.insert(question);
            distinct.append(question);
        }
    }
    answers.reserve(distinct.size());
    OpeningFinder finder(distinct);
    for (const QString& text : answerTexts) {
        // Past the last quote that can end an answer no opening gives one, so the question
        // stays open for the texts after this one.
        const std::vector<qsizetype> ends = answerEnds(text);
        if (!ends.empty()) {
            finder.scan(text, ends.back(), [&](int question, qsizetype begin) {
                const QString& name = distinct[question];
                if (answers.contains(name))
                    return;
                const auto end = *std::lower_bound(ends.begin(), ends.end(), begin);
                answers.insert(name, text.mid(begin, end - begin));
            });
        }
        applyPairs(text, answers);
    }
    return answers;
}

} // namespace pelican::transcript
