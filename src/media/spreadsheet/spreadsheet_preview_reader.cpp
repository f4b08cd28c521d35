/*
 * Turns the bytes of an xlsx file into rows of clipped text. `parseXlsxPreview` unzips the
 * archive, reads the workbook and its relationships as documents, then streams the shared strings
 * and the sheets, since a sheet's cells refer to strings by index. A `SheetReader` follows one
 * sheet's events and builds its rows. Content past the preview's limits only marks a sheet as
 * truncated, while a broken or refused file leaves as `SpreadsheetPreviewException`.
 * `parseXlsxPreviewInBackground` runs the same work on the worker pool and raises the error again
 * for its caller.
 */
#include "media/spreadsheet/spreadsheet_preview_reader.h"

#include "core/worker_pool.h"
#include "media/spreadsheet/bounded_zip_reader.h"
#include "media/spreadsheet/xlsx_xml_document.h"
#include "media/spreadsheet/xlsx_xml_stream.h"

#include <QHash>
#include <QtConcurrent/QtConcurrentRun>
#include <qcoro/qcorofuture.h>

#include <variant>

using namespace Qt::Literals::StringLiterals;

namespace pelican {

namespace {

using Kind = SpreadsheetPreviewException::Kind;
using Limits = SpreadsheetPreviewLimits;
using Doc = XlsxXmlDocument;

// The last row and column a sheet can have (16384 is column XFD). A number beyond them is damage,
// whereas passing the preview's own limits only cuts.
constexpr qint64 kMaxSheetRow = 1048576;
constexpr int kMaxSheetColumn = 16384;

[[noreturn]] void sheetDamaged() { throw SpreadsheetPreviewException(Kind::Damaged); }
[[noreturn]] void sheetRefused() { throw SpreadsheetPreviewException(Kind::Refused); }

const QString& formulaWithoutValue()
{
    // Built once: copies of a QString share its data, so many such cells hold one text.
    static const QString text = u"（公式无缓存值）"_s;
    return text;
}

bool isCut(const QString& text) { return text.size() > Limits::kMaxCellUnits; }

QString clip(const QString& text)
{
    // A cut text is `kMaxCellUnits` + 1 units long, the ellipsis included, so `isCut` still holds
    // for it and clipping it again gives the same text.
    return isCut(text) ? text.left(Limits::kMaxCellUnits) + u'…' : text;
}

// An optional sign and decimal digits; none for anything else or beyond 64 bits.
std::optional<qint64> parseInteger(QByteArrayView text)
{
    qsizetype i = 0;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    // 18 digits reach at most 999999999999999999, which fits 64 bits, so the loop below cannot
    // overflow. Leading zeros count as digits; a lone sign has none and is refused.
    if (i == text.size() || text.size() - i > 18)
        return std::nullopt;
    qint64 value = 0;
    for (; i < text.size(); ++i) {
        const char c = text[i];
        if (c < '0' || c > '9')
            return std::nullopt;
        value = value * 10 + (c - '0');
    }
    return negative ? -value : value;
}

// Parts are XML; what else an archive holds (pictures, embedded files) is verified, not kept.
bool mayBePart(const QString& name)
{
    return name.endsWith(".xml"_L1) || name.endsWith(".rels"_L1);
}

// A part under a name `mayBePart` did not expect: the archive is read again, keeping all.
struct PartNotKept { };

struct ArchiveParts {
    QHash<QString, QByteArray> files;
    // True when `files` holds all file entries, so that a name not found is really not in the
    // archive.
    bool complete = false;

    const QByteArray& part(const QString& name) const
    {
        const auto it = files.constFind(name);
        if (it != files.cend())
            return *it;
        // The filter may have dropped a part with an unusual name, so this is not damage yet. A
        // missing ".xml" or ".rels" part would have been kept and is truly absent.
        if (!complete && !mayBePart(name))
            throw PartNotKept {};
        sheetDamaged();
    }
};

Doc readPart(const ArchiveParts& entries, const QString& name, QStringView root)
{
    return Doc::parse(entries.part(name), root);
}

// The cell's column from "r": upper-case letters (1 to 3) and the row's own number; none when
// the reference is damaged.
std::optional<int> cellColumn(QByteArrayView reference, qint64 rowNumber)
{
    qsizetype letters = 0;
    while (letters < reference.size() && reference[letters] >= 'A' && reference[letters] <= 'Z')
        ++letters;
    const QByteArrayView digits = reference.sliced(letters);
    // Seven digits are enough for row 1048576 and keep the number small. The emptiness test must
    // come before `digits[0]`.
    if (letters < 1 || letters > 3 || digits.isEmpty() || digits.size() > 7 || digits[0] == '0')
        return std::nullopt;
    qint64 number = 0;
    for (const char c : digits) {
        if (c < '0' || c > '9')
            return std::nullopt;
        number = number * 10 + (c - '0');
    }
    if (number != rowNumber)
        return std::nullopt;
    // Letters count in base 26 with A as 1: "AB" is 1 * 26 + 2 = 28.
    int column = 0;
    for (qsizetype i = 0; i < letters; ++i)
        column = column * 26 + (reference[i] - 'A' + 1);
    // Three letters reach 18278 (ZZZ), so the length check alone does not bound the column.
    if (column > kMaxSheetColumn)
        return std::nullopt;
    return column;
}

// Kept as read; a string becomes text when a shown cell first uses it, and later cells share it.
struct SharedStrings {
    std::vector<QByteArray> utf8;
    // Filled through a const reference while cells are read, so one set of strings must not be
    // used by two threads at once. An unset entry has not been shown yet.
    mutable std::vector<std::optional<QString>> texts;
};

struct Relationship {
    QString path;
    QString type;
};

struct Workbook {
    QHash<QString, Relationship> byId;
    // The ids in file order, which the hash does not keep; `readSharedStrings` takes the first
    // match by it.
    QList<QString> order;
};

Workbook readRelationships(const ArchiveParts& entries)
{
    const Doc doc = readPart(entries, u"xl/_rels/workbook.xml.rels"_s, u"Relationships");
    const auto targetMode = doc.nameId(u"TargetMode");
    const auto idName = doc.nameId(u"Id");
    const auto targetName = doc.nameId(u"Target");
    const auto typeName = doc.nameId(u"Type");
    Workbook out;
    for (const auto rel : doc.children(doc.root(), doc.nameId(u"Relationship"))) {
        // A relationship without the attribute counts as internal; a target outside the archive is
        // refused.
        if (doc.attribute(rel, targetMode).value_or(u"Internal"_s) != "Internal"_L1)
            sheetRefused();
        const auto id = doc.attribute(rel, idName);
        const auto target = doc.attribute(rel, targetName);
        const auto type = doc.attribute(rel, typeName);
        if (!id || !target || !type || out.byId.contains(*id))
            sheetDamaged();
        // A leading "/" means the archive's root, otherwise the target is relative to "xl/":
        // "/xl/a.xml" and "a.xml" both give "xl/a.xml".
        const QString path = target->startsWith(u'/') ? target->mid(1) : u"xl/"_s + *target;
        // Checked on the joined path. A ".." segment is refused, not resolved.
        if (!BoundedZipReader::isSafePath(path, false))
            sheetRefused();
        out.byId.insert(*id, { path, *type });
        out.order.append(*id);
    }
    return out;
}

const QByteArray& partBytes(const ArchiveParts& entries, const QString& name)
{
    return entries.part(name);
}

// The text of a rich text container ("si" or "is") at `base`, collected as the stream passes
// it: its "t" children's inner texts and those of the "t" children of its "r" runs.
class RichTextCollector {
public:
    void begin(int base)
    {
        m_base = base;
        m_textDepth = 0;
        m_inRun = false;
        m_text.truncate(0);
    }
    void start(const XlsxXmlStream& stream)
    {
        const int depth = stream.elementDepth();
        // Elements nested in a "t" change nothing: their characters still count as its text until
        // that "t" closes.
        if (m_textDepth > 0)
            return;
        const QByteArrayView name = stream.localName();
        // With "si" at depth 2, a "t" counts at depth 3, or at depth 4 directly inside an "r". A
        // "t" in another child, such as the phonetic "rPh", is left out.
        if (depth == m_base + 1) {
            if (name == "t")
                m_textDepth = depth;
            else
                m_inRun = name == "r";
        } else if (depth == m_base + 2 && m_inRun && name == "t") {
            m_textDepth = depth;
        }
    }
    void end(const XlsxXmlStream& stream)
    {
        // The depth is that of the element being closed, the same as at its start, so it can be
        // compared with `m_textDepth`.
        const int depth = stream.elementDepth();
        if (depth == m_textDepth)
            m_textDepth = 0;
        else if (depth == m_base + 1)
            m_inRun = false;
    }
    void characters(const XlsxXmlStream& stream)
    {
        if (m_textDepth > 0)
            m_text += stream.text();
    }
    QByteArray& text() { return m_text; }

private:
    int m_base = 0;
    int m_textDepth = 0;
    bool m_inRun = false;
    QByteArray m_text;
};

SharedStrings readSharedStringsPart(XlsxXmlStream& stream)
{
    SharedStrings out;
    RichTextCollector item;
    bool inItem = false;
    bool rootOk = false;
    for (auto token = stream.next(); token != XlsxXmlToken::EndDocument; token = stream.next()) {
        switch (token) {
        case XlsxXmlToken::StartElement:
            if (stream.elementDepth() == 1) {
                // A wrong root is only remembered, so that the rest is still parsed and a fault
                // found by the parser is raised first.
                rootOk = stream.localName() == "sst";
            } else if (inItem) {
                item.start(stream);
            } else if (stream.elementDepth() == 2 && stream.localName() == "si") {
                inItem = true;
                item.begin(2);
            }
            break;
        case XlsxXmlToken::EndElement:
            if (inItem && stream.elementDepth() == 2) {
                inItem = false;
                // An empty item is added too: cells refer to strings by position, and a gap would
                // shift the ones after it. `begin` makes the moved-from buffer usable again.
                out.utf8.push_back(std::move(item.text()));
            } else if (inItem) {
                item.end(stream);
            }
            break;
        case XlsxXmlToken::Characters:
            if (inItem)
                item.characters(stream);
            break;
        case XlsxXmlToken::EndDocument:
            break;
        }
    }
    if (!rootOk)
        sheetDamaged();
    return out;
}

SharedStrings readSharedStrings(const ArchiveParts& entries, const Workbook& rels)
{
    for (const auto& id : rels.order) {
        const Relationship& rel = rels.byId[id];
        // Only the end of the type is compared, so different namespace prefixes are accepted.
        if (rel.type.endsWith("/sharedStrings"_L1))
            return readXlsxXml(partBytes(entries, rel.path), readSharedStringsPart);
    }
    // A workbook may do without shared strings. A cell that refers to one then finds its index out
    // of range and the file counts as damaged.
    return {};
}

// One cell as the stream passes it: its type, its first "v" and first "is", whether it has an
// "f". Its text is made at its end.
struct CellReading {
    enum class Type { Other, Shared, Inline, Boolean };
    Type type = Type::Other;
    // The buffers are kept from cell to cell; `hasValue` tells whether this one has a "v".
    bool hasValue = false;
    QByteArray value;
    bool collectingValue = false;
    bool formula = false;
    bool inlineSeen = false;
    bool inInline = false;
    RichTextCollector inlineText;
};

// The cell's text; none when the cell makes the file damaged.
std::optional<QString> cellText(CellReading& cell, const SharedStrings& shared, bool& truncated)
{
    using Type = CellReading::Type;
    const QByteArrayView value = cell.value;
    // Comes before the type is looked at: a formula of shared or boolean type without a value
    // would otherwise count as damage.
    if (cell.formula && value.isEmpty())
        return formulaWithoutValue();
    if (cell.type == Type::Shared) {
        const auto index = parseInteger(value);
        // An empty value parses as none, so a shared cell without a "v" ends here too.
        if (!index || *index < 0 || quint64(*index) >= shared.utf8.size())
            return std::nullopt;
        // Sized on first use; from then on the two lists match index by index.
        if (shared.texts.size() != shared.utf8.size())
            shared.texts.resize(shared.utf8.size());
        auto& text = shared.texts[size_t(*index)];
        // Held clipped: a cut string is one unit longer than the bound, so still tells it.
        if (!text)
            text = clip(QString::fromUtf8(shared.utf8[size_t(*index)]));
        if (isCut(*text))
            truncated = true;
        return *text;
    }
    if (cell.type == Type::Inline)
        return cell.inlineSeen ? QString::fromUtf8(cell.inlineText.text()) : QString();
    // A boolean must say 0 or 1; an empty or missing value is damage, not an empty cell.
    if (cell.type == Type::Boolean) {
        if (cell.hasValue && value == "0")
            return u"FALSE"_s;
        if (cell.hasValue && value == "1")
            return u"TRUE"_s;
        return std::nullopt;
    }
    // Numbers and other types are shown as stored, with no number format applied. A cell without a
    // value gives an empty text.
    return QString::fromUtf8(value);
}

// Reads a worksheet in one pass of its events straight into the preview rows. The whole part is
// still parsed (syntax, events and depth decide the outcome first); a fault of the sheet's own
// content is remembered and raised at the end, after the part has passed those checks.
class SheetReader {
public:
    // `truncated` is the starting value of the flag: when the workbook has too many sheets, those
    // shown are marked from the outset. `shared` is held by reference and must outlive the reader.
    SheetReader(const SharedStrings& shared, bool truncated)
        : m_shared(shared)
        , m_truncated(truncated)
    {
    }

    SpreadsheetPreviewSheet read(XlsxXmlStream& stream, const QString& name)
    {
        for (auto token = stream.next(); token != XlsxXmlToken::EndDocument; token = stream.next()) {
            if (m_damaged)
                continue;
            switch (token) {
            case XlsxXmlToken::StartElement:
                start(stream);
                break;
            case XlsxXmlToken::EndElement:
                end(stream);
                break;
            case XlsxXmlToken::Characters:
                characters(stream);
                break;
            case XlsxXmlToken::EndDocument:
                break;
            }
        }
        if (m_damaged || !m_rootOk || !m_sheetDataSeen)
            sheetDamaged();
        // Rows end at their last cell, and rows the sheet leaves out are empty, so they are all
        // padded to the widest one.
        qsizetype width = 0;
        for (const auto& row : m_rows)
            width = std::max(width, row.size());
        for (auto& row : m_rows) {
            while (row.size() < width)
                row.append(QString());
        }
        // The rows are moved out, so a reader serves one sheet only.
        return SpreadsheetPreviewSheet { clip(name), std::move(m_rows), m_truncated };
    }

private:
    // The place in the sheet, moved one step in by `start` and one step back by `end`. In
    // `SkippedRow`, a row past the preview's limit, nothing is read until the row's own end.
    enum class Where { Outside, SheetData, Row, SkippedRow, Cell };

    void start(const XlsxXmlStream& stream)
    {
        const int depth = stream.elementDepth();
        switch (m_where) {
        case Where::Outside:
            if (depth == 1) {
                m_rootOk = stream.localName() == "worksheet";
            } else if (depth == 2 && !m_sheetDataSeen && stream.localName() == "sheetData") {
                // Stays set after the element closes, so a second "sheetData" is ignored.
                m_sheetDataSeen = true;
                m_where = Where::SheetData;
            }
            break;
        case Where::SheetData:
            if (depth == 3 && stream.localName() == "row")
                startRow(stream);
            break;
        case Where::Row:
            if (depth == 4 && stream.localName() == "c")
                startCell(stream);
            break;
        case Where::SkippedRow:
            break;
        case Where::Cell:
            cellChild(stream, depth);
            break;
        }
    }

    void startRow(const XlsxXmlStream& stream)
    {
        // A row without "r" follows the one before it.
        qint64 number = m_lastRow + 1;
        if (const auto attr = stream.attribute("r")) {
            const auto parsed = parseInteger(*attr);
            if (!parsed)
                return fail();
            number = *parsed;
        }
        // Row numbers must rise: a repeated or earlier number is damage. Gaps are allowed.
        if (number < 1 || number > kMaxSheetRow || number <= m_lastRow)
            return fail();
        // Set before the limit is applied, so skipped rows must keep the order too.
        m_lastRow = number;
        if (number > Limits::kMaxRows) {
            m_truncated = true;
            m_where = Where::SkippedRow;
            return;
        }
        // Fills gaps with empty rows: row 5 after row 1 makes the list 5 long. The limit checked
        // above keeps a high row number from growing it further.
        if (m_rows.size() < number)
            m_rows.resize(qsizetype(number));
        m_rowNumber = number;
        m_lastColumn = 0;
        m_where = Where::Row;
    }

    void startCell(const XlsxXmlStream& stream)
    {
        const auto reference = stream.attribute("r");
        int column = m_lastColumn + 1;
        if (reference) {
            const auto parsed = cellColumn(*reference, m_rowNumber);
            if (!parsed)
                return fail();
            column = *parsed;
        }
        // Columns must rise within a row, also when the number was counted on from the cell
        // before.
        if (column <= m_lastColumn)
            return fail();
        m_lastColumn = column;
        m_where = Where::Cell;
        m_column = column;
        // A cell past the last shown column has had its reference and order checked, but its type
        // and content are not read.
        m_cellShown = column <= Limits::kMaxColumns;
        if (!m_cellShown) {
            m_truncated = true;
            return;
        }
        using Type = CellReading::Type;
        m_cell.type = Type::Other;
        if (const auto type = stream.attribute("t")) {
            if (*type == "s")
                m_cell.type = Type::Shared;
            else if (*type == "inlineStr")
                m_cell.type = Type::Inline;
            else if (*type == "b")
                m_cell.type = Type::Boolean;
        }
        m_cell.hasValue = false;
        m_cell.value.truncate(0);
        m_cell.collectingValue = false;
        m_cell.formula = false;
        // The old inline text may stay in its buffer: it is read only when this flag is set, and
        // `begin` empties it at that moment.
        m_cell.inlineSeen = false;
        m_cell.inInline = false;
    }

    void cellChild(const XlsxXmlStream& stream, int depth)
    {
        if (!m_cellShown)
            return;
        // Markup inside a "v" is passed over; its characters still join the value.
        if (m_cell.collectingValue)
            return;
        if (m_cell.inInline) {
            m_cell.inlineText.start(stream);
            return;
        }
        // Depth 5 is a direct child of the cell, after worksheet, sheetData, row and "c". Of
        // several "v" or "is" elements the first one counts.
        if (depth != 5)
            return;
        const QByteArrayView name = stream.localName();
        if (name == "v" && !m_cell.hasValue) {
            m_cell.hasValue = true;
            m_cell.collectingValue = true;
            m_valueDepth = depth;
        } else if (name == "f") {
            m_cell.formula = true;
        } else if (name == "is" && !m_cell.inlineSeen) {
            m_cell.inlineSeen = true;
            m_cell.inInline = true;
            m_cell.inlineText.begin(depth);
        }
    }

    void end(const XlsxXmlStream& stream)
    {
        const int depth = stream.elementDepth();
        switch (m_where) {
        case Where::Outside:
            break;
        case Where::SheetData:
            if (depth == 2)
                m_where = Where::Outside;
            break;
        case Where::Row:
        case Where::SkippedRow:
            if (depth == 3)
                m_where = Where::SheetData;
            break;
        case Where::Cell:
            if (depth == 4) {
                endCell();
            } else if (m_cellShown) {
                // A value closes at the depth it was opened at and an "is" at 5. Deeper ends
                // inside the "is" go to the collector, which has to know when its "t" or run
                // closes.
                if (m_cell.collectingValue && depth == m_valueDepth)
                    m_cell.collectingValue = false;
                else if (m_cell.inInline && depth == 5)
                    m_cell.inInline = false;
                else if (m_cell.inInline)
                    m_cell.inlineText.end(stream);
            }
            break;
        }
    }

    void characters(const XlsxXmlStream& stream)
    {
        if (m_where != Where::Cell || !m_cellShown)
            return;
        if (m_cell.collectingValue)
            m_cell.value.append(stream.text());
        else if (m_cell.inInline)
            m_cell.inlineText.characters(stream);
    }

    void endCell()
    {
        // Set first, so a hidden cell returns to its row as well.
        m_where = Where::Row;
        if (!m_cellShown)
            return;
        const auto text = cellText(m_cell, m_shared, m_truncated);
        if (!text)
            return fail();
        QStringList& cells = m_rows[m_rowNumber - 1];
        // Rows are mostly as wide as the widest before them: one allocation a row.
        if (cells.isEmpty())
            cells.reserve(std::max<qsizetype>(m_widest, m_column));
        // Columns the row leaves out become empty texts: A1 followed by D1 gives 4 cells.
        if (cells.size() < m_column)
            cells.resize(m_column);
        m_widest = std::max<qsizetype>(m_widest, m_column);
        // Shared strings come already clipped and pass unchanged; inline and plain texts are cut
        // only here.
        if (isCut(*text))
            m_truncated = true;
        cells[m_column - 1] = clip(*text);
    }

    void fail() { m_damaged = true; }

    const SharedStrings& m_shared;
    bool m_truncated;
    bool m_damaged = false;
    bool m_rootOk = false;
    bool m_sheetDataSeen = false;
    Where m_where = Where::Outside;
    QList<QStringList> m_rows;
    // The last row number seen, skipped rows included, whereas `m_rowNumber` is the shown row that
    // cells are written to.
    qint64 m_lastRow = 0;
    qint64 m_rowNumber = 0;
    int m_lastColumn = 0;
    int m_column = 0;
    bool m_cellShown = false;
    qsizetype m_widest = 0;
    int m_valueDepth = 0;
    CellReading m_cell;
};

SpreadsheetPreviewWorkbook readWorkbook(const ArchiveParts& entries)
{
    const Doc workbook = readPart(entries, u"xl/workbook.xml"_s, u"workbook");
    const Workbook rels = readRelationships(entries);
    const SharedStrings shared = readSharedStrings(entries, rels);
    const auto sheetsElement = workbook.child(workbook.root(), workbook.nameId(u"sheets"));
    if (sheetsElement < 0)
        sheetDamaged();
    const auto sheets = workbook.children(sheetsElement, workbook.nameId(u"sheet"));
    if (sheets.empty())
        sheetDamaged();
    // Sheets past the limit are not read; the ones shown carry the truncated mark instead.
    const bool tooMany = sheets.size() > size_t(Limits::kMaxSheets);
    const auto nameAttr = workbook.nameId(u"name");
    const auto idAttr = workbook.nameId(u"id");
    SpreadsheetPreviewWorkbook out;
    for (size_t i = 0; i < sheets.size() && i < size_t(Limits::kMaxSheets); ++i) {
        const auto name = workbook.attribute(sheets[i], nameAttr);
        const auto id = workbook.attribute(sheets[i], idAttr);
        if (!name || !id)
            sheetDamaged();
        const auto rel = rels.byId.constFind(*id);
        // The sheet must name a known relationship whose type is a worksheet.
        if (rel == rels.byId.cend() || !rel->type.endsWith("/worksheet"_L1))
            sheetDamaged();
        out.sheets.append(readXlsxXml(partBytes(entries, rel->path),
            [&shared, tooMany, &name](XlsxXmlStream& stream) {
                // A new reader for each sheet, but the same strings: a text made for one sheet is
                // reused by the next.
                return SheetReader(shared, tooMany).read(stream, *name);
            }));
    }
    return out;
}

} // namespace

SpreadsheetPreviewWorkbook parseXlsxPreview(const QByteArray& bytes)
{
    try {
        // The inner `try` has to meet `PartNotKept` before the outer catch-all would turn it into
        // damage.
        try {
            return readWorkbook({ BoundedZipReader::unzip(bytes, mayBePart), false });
        } catch (const PartNotKept&) {
            // With all files kept and `complete` set, `part` cannot ask for another reading, so
            // there is one retry at most.
            return readWorkbook({ BoundedZipReader::unzip(bytes), true });
        }
    } catch (const SpreadsheetPreviewException&) {
        // Passed on as it is, so that a refusal keeps its kind.
        throw;
    } catch (...) {
        // Whatever else is thrown, such as a failed allocation, is reported as damage: callers
        // meet one exception type.
        throw SpreadsheetPreviewException(Kind::Damaged);
    }
}

// Takes the bytes by value, so the work does not depend on the caller's copy staying alive while
// it is suspended.
Task<SpreadsheetPreviewWorkbook> parseXlsxPreviewInBackground(QByteArray bytes)
{
    // Exceptions do not cross QtConcurrent as themselves: carry the kind back as a value.
    using Result = std::variant<SpreadsheetPreviewWorkbook, Kind>;
    auto parsing = QtConcurrent::run(
        workerPool(),
        [](QByteArray input) -> Result {
            try {
                return parseXlsxPreview(input);
            } catch (const SpreadsheetPreviewException& e) {
                return e.kind();
            } catch (...) {
                return Kind::Damaged;
            }
        },
        std::move(bytes));
    const Result result = co_await std::move(parsing);
    // Back in the coroutine, the kind becomes an exception again, so awaiting callers see the same
    // errors as those of `parseXlsxPreview`.
    if (const auto* kind = std::get_if<Kind>(&result))
        throw SpreadsheetPreviewException(*kind);
    co_return std::get<SpreadsheetPreviewWorkbook>(result);
}

} // namespace pelican
