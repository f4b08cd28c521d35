#include "media/spreadsheet/xlsx_xml_document.h"

#include "core/utf8.h"
#include "media/spreadsheet/spreadsheet_preview_workbook.h"

#include <QXmlStreamReader>

namespace pelican {

namespace {

using Kind = SpreadsheetPreviewException::Kind;

[[noreturn]] void xlsxDamaged() { throw SpreadsheetPreviewException(Kind::Damaged); }

QStringView localPart(QStringView qualified)
{
    const qsizetype colon = qualified.indexOf(u':');
    return colon < 0 ? qualified : qualified.mid(colon + 1);
}

bool isRegexSpace(QChar c)
{
    // The white-space class of the patterns that look for declarations.
    return c == u' ' || c == u'\t' || c == u'\n' || c == u'\r' || c == u'\f' || c == u'\v'
        || c == QChar(0x00A0) || c == QChar(0xFEFF) || c.category() == QChar::Separator_Space
        || c == QChar(0x2028) || c == QChar(0x2029);
}

// "<!" , white space, then DOCTYPE or ENTITY in any case; one linear scan.
bool declaresTypeOrEntity(QStringView text)
{
    qsizetype at = 0;
    while ((at = text.indexOf(u"<!", at)) >= 0) {
        qsizetype p = at + 2;
        while (p < text.size() && isRegexSpace(text[p]))
            ++p;
        const QStringView rest = text.mid(p);
        if (rest.startsWith(u"DOCTYPE", Qt::CaseInsensitive)
            || rest.startsWith(u"ENTITY", Qt::CaseInsensitive))
            return true;
        at = p > at + 2 ? p : at + 2;
    }
    return false;
}

// Counts the events of the whole part (a self-closing element is one event) and its depth.
void countEvents(const QString& text)
{
    QXmlStreamReader reader(text);
    reader.setNamespaceProcessing(false);
    int events = 0;
    int depth = 0;
    qint64 lastStartOffset = -1;
    bool lastWasStart = false;
    while (!reader.atEnd()) {
        const auto token = reader.readNext();
        bool counted = true;
        switch (token) {
        case QXmlStreamReader::StartElement:
            if (depth + 1 > XlsxXmlDocument::kMaxDepth)
                throw SpreadsheetPreviewException(Kind::OverLimit);
            ++depth;
            break;
        case QXmlStreamReader::EndElement:
            --depth;
            // "<a/>" arrives as a start and an end at the same offset: one event.
            counted = !(lastWasStart && reader.characterOffset() == lastStartOffset);
            break;
        case QXmlStreamReader::StartDocument:
            counted = !reader.documentVersion().isEmpty();
            break;
        case QXmlStreamReader::EndDocument:
        case QXmlStreamReader::NoToken:
        case QXmlStreamReader::Invalid:
            counted = false;
            break;
        default:
            break;
        }
        lastWasStart = token == QXmlStreamReader::StartElement;
        if (lastWasStart)
            lastStartOffset = reader.characterOffset();
        if (counted && ++events > XlsxXmlDocument::kMaxEvents)
            throw SpreadsheetPreviewException(Kind::OverLimit);
    }
    if (reader.hasError())
        xlsxDamaged();
}

} // namespace

XlsxXmlDocument XlsxXmlDocument::parse(const QByteArray& bytes, QStringView expectedRoot)
{
    auto decoded = decodeUtf8Strict(bytes);
    if (!decoded)
        xlsxDamaged();
    QString text = std::move(*decoded);
    if (text.startsWith(QChar(0xFEFF)))
        text.remove(0, 1);
    if (declaresTypeOrEntity(text))
        throw SpreadsheetPreviewException(Kind::Refused);
    countEvents(text);

    XlsxXmlDocument doc;
    QXmlStreamReader reader(text);
    reader.setNamespaceProcessing(false);
    std::vector<int> open;
    const auto appendChild = [&doc, &open](int node) {
        if (open.empty())
            return;
        Node& parent = doc.m_nodes[size_t(open.back())];
        if (parent.lastChild < 0)
            parent.firstChild = node;
        else
            doc.m_nodes[size_t(parent.lastChild)].nextSibling = node;
        parent.lastChild = node;
    };
    while (!reader.atEnd()) {
        switch (reader.readNext()) {
        case QXmlStreamReader::StartElement: {
            Node node;
            node.name = doc.intern(localPart(reader.qualifiedName()));
            node.firstAttribute = int(doc.m_attributes.size());
            const auto attributes = reader.attributes();
            for (const auto& attribute : attributes) {
                doc.m_attributes.push_back(
                    { doc.intern(localPart(attribute.qualifiedName())), attribute.value().toString() });
            }
            node.attributeCount = int(attributes.size());
            const int index = int(doc.m_nodes.size());
            doc.m_nodes.push_back(node);
            if (open.empty() && doc.m_root < 0)
                doc.m_root = index;
            appendChild(index);
            open.push_back(index);
            break;
        }
        case QXmlStreamReader::EndElement:
            if (!open.empty())
                open.pop_back();
            break;
        case QXmlStreamReader::Characters:
            if (!open.empty()) {
                Node node;
                node.text = int(doc.m_texts.size());
                doc.m_texts.append(reader.text().toString());
                const int index = int(doc.m_nodes.size());
                doc.m_nodes.push_back(node);
                appendChild(index);
            }
            break;
        default:
            break;
        }
    }
    if (reader.hasError() || doc.m_root < 0
        || doc.m_names[doc.m_nodes[size_t(doc.m_root)].name] != expectedRoot)
        xlsxDamaged();
    return doc;
}

XlsxXmlDocument::NameId XlsxXmlDocument::intern(QStringView localName)
{
    // A part uses a handful of names; a linear search beats hashing a fresh string per element.
    for (qsizetype i = m_names.size() - 1; i >= 0; --i) {
        if (m_names[i] == localName)
            return NameId(i);
    }
    m_names.append(localName.toString());
    return NameId(m_names.size() - 1);
}

XlsxXmlDocument::NameId XlsxXmlDocument::nameId(QStringView localName) const
{
    return NameId(m_names.indexOf(localName));
}

XlsxXmlDocument::Element XlsxXmlDocument::child(Element element, NameId name) const
{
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

QString XlsxXmlDocument::innerText(Element element) const
{
    QString out;
    if (element >= 0)
        appendText(element, out);
    return out;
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
