#pragma once

#include "media/spreadsheet/xlsx_xml_stream.h"

#include <QByteArray>
#include <QHash>
#include <QString>
#include <QStringList>
#include <QStringView>

#include <optional>
#include <vector>

namespace pelican {

/// One small XML part of an untrusted workbook (the workbook and its relationships) as a
/// read-only tree, names compared by local name (any prefix ignored). `parse` reads the part
/// through `XlsxXmlStream`, with all its checks and bounds, and throws
/// `SpreadsheetPreviewException`. Pure; any thread.
class XlsxXmlDocument {
public:
    static constexpr int kMaxEvents = XlsxXmlStream::kMaxEvents;
    static constexpr int kMaxDepth = XlsxXmlStream::kMaxDepth;

    /// An element of the tree (an index); -1 is none.
    using Element = int;
    /// The id of a local name in this document; -1 when no element or attribute has it.
    using NameId = int;

    /// Strict UTF-8; the root's local name must be `expectedRoot`.
    static XlsxXmlDocument parse(const QByteArray& bytes, QStringView expectedRoot);

    Element root() const { return m_root; }
    NameId nameId(QStringView localName) const;
    /// The first child element of `element` with the local name, or -1.
    Element child(Element element, NameId name) const;
    /// The child elements of `element` with the local name, in document order.
    std::vector<Element> children(Element element, NameId name) const;
    /// Every child element of `element`, in document order.
    std::vector<Element> childElements(Element element) const;
    NameId nameOf(Element element) const { return m_nodes[size_t(element)].name; }
    /// The value of the first attribute with the local name, or none.
    std::optional<QString> attribute(Element element, NameId name) const;

private:
    struct Node {
        NameId name = -1; ///< -1 for a text node
        int text = -1;
        int firstAttribute = 0;
        int attributeCount = 0;
        int firstChild = -1;
        int lastChild = -1;
        int nextSibling = -1;
    };
    struct Attribute {
        NameId name;
        QString value;
    };

    void build(XlsxXmlStream& stream);
    NameId intern(QByteArrayView localName);
    void appendText(int node, QString& out) const;

    std::vector<Node> m_nodes;
    std::vector<Attribute> m_attributes;
    QStringList m_texts;
    QStringList m_names;
    QHash<QByteArray, NameId> m_ids;
    Element m_root = -1;
};

} // namespace pelican
