#pragma once

#include "scribe/scribe_meeting_record.h"
#include "scribe/scribe_minutes.h"

#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

namespace pelican {

/// One node of a parsed minutes document; nodes live in one array and point at each other by
/// index.
struct MinutesNode {
    enum class Kind { Element, Text, Other };
    Kind kind = Kind::Other;
    /// Lower-case tag name of an element.
    QString tag;
    QString id;
    QStringList classes;
    QString style;
    /// The text of a text node.
    QString text;
    int parent = -1;
    QList<int> children;

    bool hasClass(QStringView cls) const;
    bool isElement() const { return kind == Kind::Element; }
};

/// The meeting page's parsed minutes: the HTML as a node tree with a small selector matcher
/// (tags, classes, ids, descendants and groups), the service layer's plain reading of the same
/// text, and the to-do rows the user ticked. A document larger than 8 MiB or nested deeper
/// than 512 elements reads as empty.
class DetailMinutesDocument {
public:
    DetailMinutesDocument() = default;
    explicit DetailMinutesDocument(const QString& html);

    const std::vector<MinutesNode>& nodes() const { return m_nodes; }
    const MinutesNode& node(int index) const { return m_nodes[size_t(index)]; }
    /// The document root (-1 for an empty document).
    int root() const { return m_nodes.empty() ? -1 : 0; }
    /// Read from the text on first use: most minutes are drawn from the tree, never from it.
    const ScribeMinutes& minutes() const;

    /// Elements matching `selector` under `scope` (the root when -1), in document order.
    QList<int> select(const QString& selector, int scope = -1) const;
    /// The first match, or -1.
    int selectFirst(const QString& selector, int scope = -1) const;
    /// The text of every text node under `index`, joined in order.
    QString textOf(int index) const;

    QString title() const;
    QString transcript() const;
    QList<double> waveform() const;
    int todoCount() const;
    /// The meta chips from the document's ".metas .meta" (placeholders filled from `detail`).
    QStringList metas(const ScribeMeetingRecord& detail) const;

    bool isChecked(int node) const { return m_checked.contains(node); }
    void setChecked(int node, bool checked);
    void clearChecks() { m_checked.clear(); }
    bool hasChecks() const { return !m_checked.isEmpty(); }

private:
    std::vector<MinutesNode> m_nodes;
    QString m_html;
    mutable std::optional<ScribeMinutes> m_minutes;
    QSet<int> m_checked;
};

/// The time chip of a "createdDate" ("MM-dd HH:mm", with "yy-" in front outside `currentYear`);
/// empty when it does not parse.
QString scribeMetaTime(const QString& created, int currentYear);
/// "时长 " and the duration of `seconds`; empty below 1 s.
QString scribeMetaDuration(qint64 seconds);

} // namespace pelican
