#include "protocol/agents/transcript_answers.h"

#include <QStringView>

#include <algorithm>
#include <unordered_map>
#include <vector>

namespace pelican::transcript {

namespace {

/// Finds where the opening `"question"="` of each question first occurs over a run of texts:
/// an Aho-Corasick automaton, so that each text is read once whatever the questions are. A
/// question counts as found once reported and is skipped from then on.
class OpeningFinder {
public:
    explicit OpeningFinder(const QStringList& questions)
    {
        qsizetype total = 1;
        for (const QString& question : questions)
            total += question.size() + 4;
        m_nodes.reserve(std::size_t(total));
        m_edges.reserve(std::size_t(total));
        m_nodes.emplace_back();
        for (qsizetype q = 0; q < questions.size(); ++q) {
            int node = 0;
            const QString opening = u'"' + questions[q] + QStringLiteral("\"=\"");
            for (const QChar c : opening) {
                int next = child(node, c.unicode());
                if (next < 0) {
                    next = int(m_nodes.size());
                    m_nodes.emplace_back();
                    m_edges.emplace(key(node, c.unicode()), next);
                    Node& added = m_nodes.back();
                    added.c = c.unicode();
                    added.sibling = m_nodes[std::size_t(node)].child;
                    m_nodes[std::size_t(node)].child = next;
                }
                node = next;
            }
            if (m_nodes[std::size_t(node)].question < 0)
                m_nodes[std::size_t(node)].question = int(q);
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
        int child = -1; ///< the first child; the others follow as its siblings
        int sibling = -1;
        char16_t c = 0; ///< the character that leads here
        bool done = false;
    };

    static quint64 key(int node, char16_t c) { return (quint64(quint32(node)) << 16) | c; }

    int child(int node, char16_t c) const
    {
        const auto it = m_edges.find(key(node, c));
        return it == m_edges.end() ? -1 : it->second;
    }

    void linkSuffixes()
    {
        std::vector<int> order { 0 };
        for (std::size_t at = 0; at < order.size(); ++at) {
            const int parent = order[at];
            for (int node = m_nodes[std::size_t(parent)].child; node >= 0;
                 node = m_nodes[std::size_t(node)].sibling) {
                const char16_t c = m_nodes[std::size_t(node)].c;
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
    std::unordered_map<quint64, int> m_edges;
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
    QHash<QString, qsizetype> seen;
    for (const QString& question : questions) {
        if (!seen.contains(question)) {
            seen.insert(question, distinct.size());
            distinct.append(question);
        }
    }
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
