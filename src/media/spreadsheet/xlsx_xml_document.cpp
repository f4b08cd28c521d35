/*
 * Turns a stream of XML events into a flat tree: nodes lie in one vector in document order and
 * refer to each other by index. `parse` runs `build` over the stream and then checks the root;
 * `build` interns each local name, so the lookups compare small ids instead of strings. Callers
 * get an id from `nameId` and pass it to the lookups, where -1 stands for a missing element or
 * name.
 */
#include "media/spreadsheet/xlsx_xml_document.h"

#include "media/spreadsheet/spreadsheet_preview_workbook.h"

namespace pelican {

XlsxXmlDocument XlsxXmlDocument::parse(const QByteArray& bytes, QStringView expectedRoot)
{
    // The callback starts from an empty document each time it runs, so a run that ends in an
    // exception leaves nothing behind in the result.
    XlsxXmlDocument doc = readXlsxXml(bytes, [](XlsxXmlStream& stream) {
        XlsxXmlDocument read;
        read.build(stream);
        return read;
    });
    if (doc.m_root < 0 || doc.m_names[doc.m_nodes[size_t(doc.m_root)].name] != expectedRoot)
        throw SpreadsheetPreviewException(SpreadsheetPreviewException::Kind::Damaged);
    return doc;
}

void XlsxXmlDocument::build(XlsxXmlStream& stream)
{
    // Indices of the elements not yet closed, innermost last. For "<a><b/>t</a>" the nodes are 0
    // (a), 1 (b) and 2 (the text); a gets first child 1 and last child 2, and b gets next sibling
    // 2.
    std::vector<int> open;
    const auto appendChild = [this, &open](int node) {
        if (open.empty())
            return;
        // This reference holds because nothing here grows `m_nodes`; the child must already be
        // stored when the helper is called.
        Node& parent = m_nodes[size_t(open.back())];
        if (parent.lastChild < 0)
            parent.firstChild = node;
        else
            m_nodes[size_t(parent.lastChild)].nextSibling = node;
        parent.lastChild = node;
    };
    for (auto token = stream.next(); token != XlsxXmlToken::EndDocument; token = stream.next()) {
        switch (token) {
        case XlsxXmlToken::StartElement: {
            Node node;
            node.name = intern(stream.localName());
            // The attributes of an element lie side by side in `m_attributes`, so a start index
            // and a count are enough to find them.
            node.firstAttribute = int(m_attributes.size());
            for (int i = 0; i < stream.attributeCount(); ++i) {
                // The prefix is dropped before interning, so "id" and "r:id" share one id.
                m_attributes.push_back({ intern(xlsxLocalName(stream.attributeName(i))),
                    QString::fromUtf8(stream.attributeValue(i)) });
            }
            node.attributeCount = stream.attributeCount();
            const int index = int(m_nodes.size());
            m_nodes.push_back(node);
            if (open.empty() && m_root < 0)
                m_root = index;
            appendChild(index);
            open.push_back(index);
            break;
        }
        case XlsxXmlToken::EndElement:
            if (!open.empty())
                open.pop_back();
            break;
        case XlsxXmlToken::Characters:
            // Text outside an open element is dropped, as it would have no parent.
            if (!open.empty()) {
                Node node;
                node.text = int(m_texts.size());
                m_texts.append(QString::fromUtf8(stream.text()));
                const int index = int(m_nodes.size());
                m_nodes.push_back(node);
                appendChild(index);
            }
            break;
        case XlsxXmlToken::EndDocument:
            break;
        }
    }
}

XlsxXmlDocument::NameId XlsxXmlDocument::intern(QByteArrayView localName)
{
    // Hashed: a hostile part may hold a hundred thousand distinct names.
    const auto it = m_ids.constFind(localName.toByteArray());
    if (it != m_ids.cend())
        return *it;
    // The id is the position the name is about to take in `m_names`, so both must grow together.
    const NameId id = NameId(m_names.size());
    m_ids.insert(localName.toByteArray(), id);
    m_names.append(QString::fromUtf8(localName));
    return id;
}

XlsxXmlDocument::NameId XlsxXmlDocument::nameId(QStringView localName) const
{
    return m_ids.value(localName.toUtf8(), -1);
}

XlsxXmlDocument::Element XlsxXmlDocument::child(Element element, NameId name) const
{
    // Passing -1 through lets lookups be chained without a check at each step. A name of -1 must
    // stop here, since text nodes carry that same value and would match.
    if (element < 0 || name < 0)
        return -1;
    for (int c = m_nodes[size_t(element)].firstChild; c >= 0; c = m_nodes[size_t(c)].nextSibling) {
        if (m_nodes[size_t(c)].name == name)
            return c;
    }
    return -1;
}

std::vector<XlsxXmlDocument::Element> XlsxXmlDocument::children(Element element, NameId name) const
{
    std::vector<Element> out;
    if (element < 0 || name < 0)
        return out;
    for (int c = m_nodes[size_t(element)].firstChild; c >= 0; c = m_nodes[size_t(c)].nextSibling) {
        if (m_nodes[size_t(c)].name == name)
            out.push_back(c);
    }
    return out;
}

std::vector<XlsxXmlDocument::Element> XlsxXmlDocument::childElements(Element element) const
{
    std::vector<Element> out;
    if (element < 0)
        return out;
    for (int c = m_nodes[size_t(element)].firstChild; c >= 0; c = m_nodes[size_t(c)].nextSibling) {
        // Skips text nodes, whose name is -1.
        if (m_nodes[size_t(c)].name >= 0)
            out.push_back(c);
    }
    return out;
}

std::optional<QString> XlsxXmlDocument::attribute(Element element, NameId name) const
{
    if (element < 0 || name < 0)
        return std::nullopt;
    const Node& node = m_nodes[size_t(element)];
    for (int i = 0; i < node.attributeCount; ++i) {
        const Attribute& a = m_attributes[size_t(node.firstAttribute + i)];
        if (a.name == name)
            return a.value;
    }
    return std::nullopt;
}

void XlsxXmlDocument::appendText(int node, QString& out) const
{
    const Node& n = m_nodes[size_t(node)];
    if (n.text >= 0) {
        out += m_texts[n.text];
        return;
    }
    for (int c = n.firstChild; c >= 0; c = m_nodes[size_t(c)].nextSibling)
        appendText(c, out);
}

} // namespace pelican
