#pragma once

#include <QByteArray>
#include <QList>
#include <QStringList>

#include <optional>

namespace pelican::test {

/// One entry of a test archive, with knobs to make it hostile.
struct ZipEntrySpec {
    enum class Descriptor { None, WithSignature, WithoutSignature };

    /// Raw name bytes (so malformed UTF-8 can be written).
    QByteArray name;
    QByteArray data;
    bool deflate = true;
    quint16 flags = 0;
    std::optional<quint16> localFlags;
    /// Written as the method of both headers instead of 0 or 8.
    std::optional<quint16> method;
    /// Declared instead of the real CRC-32 / uncompressed size (both headers).
    std::optional<quint32> crc;
    std::optional<quint32> declaredSize;
    /// The stored bytes instead of the compressed `data` (corrupt streams).
    std::optional<QByteArray> payload;
    std::optional<QByteArray> localName;
    quint32 externalAttributes = 0;
    quint16 diskStart = 0;
    Descriptor descriptor = Descriptor::None;
    /// False: only the central record is written, pointing at `localOffset`.
    bool writeLocal = true;
    std::optional<quint32> localOffset;
};

/// Writes ZIP archives for tests and benchmarks: good ones and hostile ones.
class TestZipWriter {
public:
    TestZipWriter& add(ZipEntrySpec entry);
    /// A deflated file entry.
    TestZipWriter& add(QByteArray name, QByteArray data);

    /// Written after the end record, with its length in the record unless `commentLength` says
    /// otherwise.
    QByteArray comment;
    std::optional<quint16> commentLength;
    /// Entries on this disk / total as declared in the end record.
    std::optional<quint16> declaredEntries;
    quint16 diskNumber = 0;
    /// Bytes appended after everything (a trailing garbage test).
    QByteArray trailer;

    QByteArray build() const;

    /// The local header, name, stored bytes and data descriptor of one entry.
    static QByteArray localRecord(const ZipEntrySpec& entry);
    static QByteArray deflateRaw(const QByteArray& data, int level = 6);
    static quint32 crc32Of(const QByteArray& data);

private:
    QList<ZipEntrySpec> m_entries;
};

/// The parts of a minimal workbook: workbook.xml with one sheet per XML in `sheets` (named
/// "Sheet1"...), its relationships, optional shared strings ("<si>" items inside "<sst>").
QByteArray testXlsx(const QList<QByteArray>& sheets, const QList<QByteArray>& sharedItems = {},
    const QList<ZipEntrySpec>& extraEntries = {});
/// A worksheet part whose "sheetData" holds `rowsXml`.
QByteArray testSheetXml(const QByteArray& rowsXml);

} // namespace pelican::test
