#pragma once

#include <QByteArray>
#include <QByteArrayView>

#include <memory>
#include <optional>
#include <vector>

namespace pelican {

/// What `XlsxXmlStream::next` delivers; declarations, comments and processing instructions are
/// counted as events but not delivered.
enum class XlsxXmlToken { StartElement, EndElement, Characters, EndDocument };

/// One XML part of an untrusted workbook read once, event by event, with the part's checks:
/// strict UTF-8, no document type or entity declaration, at most 200,000 events, nesting at most
/// 64, at most 512 attributes an element. Names, texts and values are UTF-8; names compare by
/// local name (any prefix ignored). Pure; any thread.
///
/// Two engines read a part. `Fast` scans the bytes itself and reads the well-formed subset that
/// workbooks are written in; on anything else (an error, the depth bound, a rare construct) it
/// throws `Unsure`, and `readXlsxXml` reads the part again with `Exact`, Qt's reader, which
/// decides the outcome and throws `SpreadsheetPreviewException`. At the event bound `Fast`
/// decides itself: it runs the whole-part checks `Exact` runs first, then refuses. Whatever `Fast` accepts, `Exact`
/// accepts with the same tokens, so the two never disagree on a result.
class XlsxXmlStream {
public:
    static constexpr int kMaxEvents = 200000;
    static constexpr int kMaxDepth = 64;
    /// Far above what any workbook writes; Qt's duplicate check is quadratic in it.
    static constexpr int kMaxAttributes = 512;

    enum class Engine { Fast, Exact };
    /// The fast scanner gives up on the part.
    struct Unsure { };

    XlsxXmlStream(const QByteArray& bytes, Engine engine);
    ~XlsxXmlStream();
    XlsxXmlStream(const XlsxXmlStream&) = delete;
    XlsxXmlStream& operator=(const XlsxXmlStream&) = delete;

    /// The next token; `EndDocument` once the whole part has been read and checked.
    XlsxXmlToken next();
    /// The depth of the element just started or ended (the root is 1).
    int elementDepth() const { return m_elementDepth; }
    QByteArrayView qualifiedName() const { return m_name; }
    QByteArrayView localName() const;
    /// The attributes of the element just started, by qualified name; values decoded. Views
    /// stay valid until the next token.
    int attributeCount() const { return int(m_attributes.size()); }
    QByteArrayView attributeName(int index) const { return m_attributes[size_t(index)].name; }
    QByteArrayView attributeValue(int index) const;
    /// The value of the first attribute of the element just started with the local name.
    std::optional<QByteArrayView> attribute(QByteArrayView localName) const;
    /// The text of a `Characters` token, decoded.
    QByteArrayView text() const;

private:
    struct Attribute {
        QByteArrayView name;
        QByteArrayView raw;
        bool decode = false;
    };
    class Exact;

    XlsxXmlToken nextFast();
    void prolog();
    void startTag();
    void endTag();
    void textRun();
    /// A comment or CDATA section; true for a section (a text token).
    bool markupDeclaration();
    void count();
    qsizetype name(qsizetype at) const;
    qsizetype attributeValueEnd(qsizetype at, char quote, bool& decode) const;

    const char* m_data = nullptr;
    qsizetype m_size = 0;
    qsizetype m_at = 0;
    std::unique_ptr<Exact> m_exact;
    std::vector<QByteArrayView> m_open;
    std::vector<Attribute> m_attributes;
    QByteArrayView m_name;
    QByteArrayView m_text;
    bool m_textDecode = false;
    bool m_pendingEnd = false;
    bool m_done = false;
    int m_events = 0;
    int m_elementDepth = 0;
    mutable QByteArray m_textBuffer;
    mutable std::vector<QByteArray> m_valueBuffers;
};

/// The local part of a qualified XML name.
QByteArrayView xlsxLocalName(QByteArrayView qualified);

/// Reads a part with `read(XlsxXmlStream&)`, first with the fast engine and, when it is unsure,
/// again from the start with Qt's. `read` must build all its state afresh and raise nothing
/// before `EndDocument`.
template <typename Read>
auto readXlsxXml(const QByteArray& bytes, Read read)
{
    try {
        XlsxXmlStream stream(bytes, XlsxXmlStream::Engine::Fast);
        return read(stream);
    } catch (const XlsxXmlStream::Unsure&) {
    }
    XlsxXmlStream stream(bytes, XlsxXmlStream::Engine::Exact);
    return read(stream);
}

} // namespace pelican
