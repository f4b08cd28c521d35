#include "media/spreadsheet/xlsx_xml_stream.h"

#include "core/utf8.h"
#include "media/spreadsheet/spreadsheet_preview_workbook.h"

namespace pelican {

namespace {

using Kind = SpreadsheetPreviewException::Kind;

[[noreturn]] void xlsxStreamDamaged() { throw SpreadsheetPreviewException(Kind::Damaged); }
[[noreturn]] void xlsxStreamOverLimit() { throw SpreadsheetPreviewException(Kind::OverLimit); }

bool isXlsxRegexSpace(QChar c)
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
        while (p < text.size() && isXlsxRegexSpace(text[p]))
            ++p;
        const QStringView rest = text.mid(p);
        if (rest.startsWith(u"DOCTYPE", Qt::CaseInsensitive)
            || rest.startsWith(u"ENTITY", Qt::CaseInsensitive))
            return true;
        at = p > at + 2 ? p : at + 2;
    }
    return false;
}

// The end of a construct opened at `from`, or the text's end when it never closes (the parser
// then fails on it).
qsizetype skipPast(QStringView text, qsizetype from, QStringView close)
{
    const qsizetype at = text.indexOf(close, from);
    return at < 0 ? text.size() : at + close.size();
}

// Counts the attributes of every start tag (the "=" outside quoted values) in one pass, so an
// element with a huge number of them fails before the parser checks them pairwise.
void boundAttributes(QStringView text)
{
    qsizetype at = 0;
    const qsizetype n = text.size();
    while ((at = text.indexOf(u'<', at)) >= 0) {
        const QStringView rest = text.mid(at);
        if (rest.startsWith(u"<!--")) {
            at = skipPast(text, at + 4, u"-->");
        } else if (rest.startsWith(u"<![CDATA[")) {
            at = skipPast(text, at + 9, u"]]>");
        } else if (rest.startsWith(u"<?")) {
            at = skipPast(text, at + 2, u"?>");
        } else {
            int attributes = 0;
            QChar quote;
            qsizetype p = at + 1;
            for (; p < n; ++p) {
                const QChar c = text[p];
                if (!quote.isNull()) {
                    if (c == quote)
                        quote = QChar();
                } else if (c == u'"' || c == u'\'') {
                    quote = c;
                } else if (c == u'=') {
                    if (++attributes > XlsxXmlStream::kMaxAttributes)
                        xlsxStreamOverLimit();
                } else if (c == u'>' || c == u'<') {
                    break;
                }
            }
            at = p < n && text[p] == u'>' ? p + 1 : p;
        }
    }
}

} // namespace

QStringView xlsxLocalName(QStringView qualified)
{
    const qsizetype colon = qualified.indexOf(u':');
    return colon < 0 ? qualified : qualified.mid(colon + 1);
}

QString XlsxXmlStream::checkedText(const QByteArray& bytes)
{
    auto decoded = decodeUtf8Strict(bytes);
    if (!decoded)
        xlsxStreamDamaged();
    QString text = std::move(*decoded);
    if (text.startsWith(QChar(0xFEFF)))
        text.remove(0, 1);
    if (declaresTypeOrEntity(text))
        throw SpreadsheetPreviewException(Kind::Refused);
    boundAttributes(text);
    return text;
}

XlsxXmlStream::XlsxXmlStream(const QByteArray& bytes)
    : m_reader(checkedText(bytes))
{
    m_reader.setNamespaceProcessing(false);
}

QXmlStreamReader::TokenType XlsxXmlStream::next()
{
    for (;;) {
        const auto token = m_reader.readNext();
        bool counted = true;
        switch (token) {
        case QXmlStreamReader::StartElement:
            if (m_depth + 1 > kMaxDepth)
                xlsxStreamOverLimit();
            m_elementDepth = ++m_depth;
            break;
        case QXmlStreamReader::EndElement:
            m_elementDepth = m_depth--;
            // "<a/>" arrives as a start and an end at the same offset: one event.
            counted = !(m_lastWasStart && m_reader.characterOffset() == m_lastStartOffset);
            break;
        case QXmlStreamReader::StartDocument:
            counted = !m_reader.documentVersion().isEmpty();
            break;
        case QXmlStreamReader::Invalid:
            xlsxStreamDamaged();
        case QXmlStreamReader::EndDocument:
        case QXmlStreamReader::NoToken:
            counted = false;
            break;
        default:
            break;
        }
        m_lastWasStart = token == QXmlStreamReader::StartElement;
        if (m_lastWasStart)
            m_lastStartOffset = m_reader.characterOffset();
        if (counted && ++m_events > kMaxEvents)
            xlsxStreamOverLimit();
        if (token != QXmlStreamReader::NoToken)
            return token;
        if (m_reader.atEnd())
            return QXmlStreamReader::EndDocument;
    }
}

QStringView XlsxXmlStream::localName() const { return xlsxLocalName(m_reader.qualifiedName()); }

std::optional<QStringView> XlsxXmlStream::attribute(QStringView localName) const
{
    const QXmlStreamAttributes attributes = m_reader.attributes();
    for (const auto& a : attributes) {
        if (xlsxLocalName(a.qualifiedName()) == localName)
            return a.value();
    }
    return std::nullopt;
}

} // namespace pelican
