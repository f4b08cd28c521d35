#pragma once

#include <QByteArray>
#include <QString>
#include <QStringView>
#include <QXmlStreamReader>

#include <optional>

namespace pelican {

/// One XML part of an untrusted workbook read once, event by event. Construction decodes strict
/// UTF-8 and refuses document types and entity declarations; `next` counts the events and the
/// nesting and bounds the attributes of every element before the parser sees them, so no part
/// makes the reader's own work grow faster than the part. Throws `SpreadsheetPreviewException`.
/// Names compare by local name (any prefix ignored). Pure; any thread.
class XlsxXmlStream {
public:
    static constexpr int kMaxEvents = 200000;
    static constexpr int kMaxDepth = 64;
    /// Far above what any workbook writes; the parser's duplicate check is quadratic in it.
    static constexpr int kMaxAttributes = 512;

    explicit XlsxXmlStream(const QByteArray& bytes);

    /// The next token (never `Invalid`: a syntax error throws); `EndDocument` at the end.
    QXmlStreamReader::TokenType next();
    /// The depth of the element just started or ended (the root is 1).
    int elementDepth() const { return m_elementDepth; }
    QStringView localName() const;
    /// The value of the first attribute of the element just started with the local name.
    std::optional<QStringView> attribute(QStringView localName) const;
    QStringView text() const { return m_reader.text(); }
    /// The attributes of the element just started.
    QXmlStreamAttributes attributes() const { return m_reader.attributes(); }

private:
    static QString checkedText(const QByteArray& bytes);

    QXmlStreamReader m_reader;
    int m_events = 0;
    int m_depth = 0;
    int m_elementDepth = 0;
    qint64 m_lastStartOffset = -1;
    bool m_lastWasStart = false;
};

/// The local part of a qualified XML name.
QStringView xlsxLocalName(QStringView qualified);

} // namespace pelican
