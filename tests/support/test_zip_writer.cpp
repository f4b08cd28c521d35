/*
 * Writes ZIP archives field by field and, on top of that, small XLSX packages. `build` passes over
 * the entries twice: first it writes the local records and notes their offsets, then the central
 * directory that points back at them, and last the end record. An override in a spec replaces the
 * computed value as it is written, with no check, so an archive can contradict itself on purpose.
 * Sizes and offsets are plain 32-bit fields.
 */
#include "support/test_zip_writer.h"

#include <zlib.h>

#include <stdexcept>

namespace pelican::test {

namespace {

void putU16(QByteArray& out, quint32 v)
{
    out.append(char(v & 0xFF));
    out.append(char((v >> 8) & 0xFF));
}

void putU32(QByteArray& out, quint32 v)
{
    putU16(out, v & 0xFFFF);
    putU16(out, v >> 16);
}

// A `payload` does not change the method: with `deflate` left on, the headers still say 8 whatever
// the bytes are.
quint16 methodOf(const ZipEntrySpec& e) { return e.method.value_or(e.deflate ? 8 : 0); }

QByteArray storedBytes(const ZipEntrySpec& e)
{
    // The payload wins over `deflate`. Its length becomes the compressed size, while the CRC and
    // the uncompressed size still come from `data`.
    if (e.payload)
        return *e.payload;
    return e.deflate ? TestZipWriter::deflateRaw(e.data) : e.data;
}

} // namespace

QByteArray TestZipWriter::deflateRaw(const QByteArray& data, int level)
{
    z_stream s {};
    // Negative window bits ask for a raw deflate stream without zlib's header and checksum, which
    // is the form ZIP stores.
    if (deflateInit2(&s, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        throw std::runtime_error("deflateInit2");
    // `deflateBound` is the worst case for compressing in one go, so a single `Z_FINISH` call has
    // room enough, and a result other than `Z_STREAM_END` is an error.
    QByteArray out(qsizetype(deflateBound(&s, uLong(data.size()))), Qt::Uninitialized);
    s.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.constData()));
    s.avail_in = uInt(data.size());
    s.next_out = reinterpret_cast<Bytef*>(out.data());
    s.avail_out = uInt(out.size());
    const int rc = deflate(&s, Z_FINISH);
    out.resize(qsizetype(s.total_out));
    deflateEnd(&s);
    if (rc != Z_STREAM_END)
        throw std::runtime_error("deflate");
    return out;
}

quint32 TestZipWriter::crc32Of(const QByteArray& data)
{
    return quint32(crc32(crc32(0L, Z_NULL, 0), reinterpret_cast<const Bytef*>(data.constData()),
        uInt(data.size())));
}

QByteArray TestZipWriter::localRecord(const ZipEntrySpec& e)
{
    const QByteArray stored = storedBytes(e);
    const quint32 crc = e.crc.value_or(crc32Of(e.data));
    const quint32 size = e.declaredSize.value_or(quint32(e.data.size()));
    const QByteArray name = e.localName.value_or(e.name);
    const quint16 flags = e.localFlags.value_or(e.flags);
    const bool descriptor = e.descriptor != ZipEntrySpec::Descriptor::None;
    QByteArray out;
    putU32(out, 0x04034B50);
    putU16(out, 20);
    putU16(out, flags);
    putU16(out, methodOf(e));
    putU32(out, 0);
    // With a descriptor, the header holds zeros and the real values follow the stored bytes.
    // Choosing a descriptor sets no flag: a test that wants bit 3 announced puts it in `flags`.
    putU32(out, descriptor ? 0 : crc);
    putU32(out, descriptor ? 0 : quint32(stored.size()));
    putU32(out, descriptor ? 0 : size);
    putU16(out, quint32(name.size()));
    putU16(out, 0);
    out += name;
    out += stored;
    if (descriptor) {
        // Readers meet both forms, so the descriptor is 16 bytes with its signature and 12
        // without.
        if (e.descriptor == ZipEntrySpec::Descriptor::WithSignature)
            putU32(out, 0x08074B50);
        putU32(out, crc);
        putU32(out, quint32(stored.size()));
        putU32(out, size);
    }
    return out;
}

TestZipWriter& TestZipWriter::add(ZipEntrySpec entry)
{
    m_entries.append(std::move(entry));
    return *this;
}

TestZipWriter& TestZipWriter::add(QByteArray name, QByteArray data)
{
    ZipEntrySpec e;
    e.name = std::move(name);
    e.data = std::move(data);
    return add(std::move(e));
}

QByteArray TestZipWriter::build() const
{
    QByteArray out;
    QList<quint32> offsets;
    for (const auto& e : m_entries) {
        // Taken before the record is appended, so it is where the record starts. An entry without
        // a local record and without `localOffset` gets the position where the next output begins.
        offsets.append(e.localOffset.value_or(quint32(out.size())));
        if (e.writeLocal)
            out += localRecord(e);
    }
    const quint32 directoryOffset = quint32(out.size());
    for (qsizetype i = 0; i < m_entries.size(); ++i) {
        const auto& e = m_entries[i];
        QByteArray stored = storedBytes(e);
        putU32(out, 0x02014B50);
        putU16(out, 20);
        putU16(out, 20);
        // The directory uses `flags` and `name`, not their local overrides, so the two headers of
        // an entry can disagree.
        putU16(out, e.flags);
        putU16(out, methodOf(e));
        putU32(out, 0);
        putU32(out, e.crc.value_or(crc32Of(e.data)));
        putU32(out, quint32(stored.size()));
        putU32(out, e.declaredSize.value_or(quint32(e.data.size())));
        putU16(out, quint32(e.name.size()));
        putU16(out, 0);
        putU16(out, 0);
        putU16(out, e.diskStart);
        putU16(out, 0);
        putU32(out, e.externalAttributes);
        putU32(out, offsets[i]);
        out += e.name;
    }
    const quint32 directorySize = quint32(out.size()) - directoryOffset;
    const quint16 count = declaredEntries.value_or(quint16(m_entries.size()));
    putU32(out, 0x06054B50);
    putU16(out, diskNumber);
    putU16(out, 0);
    putU16(out, count);
    putU16(out, count);
    putU32(out, directorySize);
    putU32(out, directoryOffset);
    putU16(out, commentLength.value_or(quint16(comment.size())));
    out += comment;
    // Counted in no field of the end record, unlike the comment.
    out += trailer;
    return out;
}

QByteArray testSheetXml(const QByteArray& rowsXml)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
           "<worksheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\">"
           "<sheetData>"
        + rowsXml + "</sheetData></worksheet>";
}

QByteArray testXlsx(const QList<QByteArray>& sheets, const QList<QByteArray>& sharedItems,
    const QList<ZipEntrySpec>& extraEntries)
{
    QByteArray workbook = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
                          "<workbook xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" "
                          "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\">"
                          "<sheets>";
    QByteArray rels = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
                      "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">";
    TestZipWriter zip;
    for (qsizetype i = 0; i < sheets.size(); ++i) {
        // Numbers start at 1, and the sheet's `r:id`, its relationship and its part name must
        // agree: the first sheet is rId1 in both and lives in sheet1.xml.
        const QByteArray n = QByteArray::number(i + 1);
        workbook += "<sheet name=\"Sheet" + n + "\" sheetId=\"" + n + "\" r:id=\"rId" + n + "\"/>";
        rels += "<Relationship Id=\"rId" + n
            + "\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet\" "
              "Target=\"worksheets/sheet"
            + n + ".xml\"/>";
    }
    workbook += "</sheets></workbook>";
    if (!sharedItems.isEmpty()) {
        rels += "<Relationship Id=\"rIdS\" "
                "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/sharedStrings\" "
                "Target=\"sharedStrings.xml\"/>";
        QByteArray sst = "<sst xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\">";
        // Items go in as XML, so callers escape their own text.
        for (const auto& item : sharedItems)
            sst += "<si>" + item + "</si>";
        sst += "</sst>";
        zip.add("xl/sharedStrings.xml", sst);
    }
    rels += "</Relationships>";
    zip.add("xl/workbook.xml", workbook);
    zip.add("xl/_rels/workbook.xml.rels", rels);
    for (qsizetype i = 0; i < sheets.size(); ++i)
        zip.add("xl/worksheets/sheet" + QByteArray::number(i + 1) + ".xml", sheets[i]);
    // Extra entries come last and replace nothing: one with the name of an earlier part makes a
    // duplicate in the archive.
    for (const auto& e : extraEntries)
        zip.add(e);
    return zip.build();
}

} // namespace pelican::test
