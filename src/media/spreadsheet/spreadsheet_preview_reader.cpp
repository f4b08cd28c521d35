#include "media/spreadsheet/spreadsheet_preview_reader.h"

#include "media/spreadsheet/bounded_zip_reader.h"
#include "media/spreadsheet/xlsx_xml_document.h"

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

constexpr qint64 kMaxSheetRow = 1048576;
constexpr int kMaxSheetColumn = 16384;

[[noreturn]] void sheetDamaged() { throw SpreadsheetPreviewException(Kind::Damaged); }
[[noreturn]] void sheetRefused() { throw SpreadsheetPreviewException(Kind::Refused); }

const QString& formulaWithoutValue()
{
    static const QString text = u"（公式无缓存值）"_s;
    return text;
}

bool isCut(const QString& text) { return text.size() > Limits::kMaxCellUnits; }

QString clip(const QString& text)
{
    return isCut(text) ? text.left(Limits::kMaxCellUnits) + u'…' : text;
}

// An optional sign and decimal digits; none for anything else or beyond 64 bits.
std::optional<qint64> parseInteger(const QString& text)
{
    qsizetype i = 0;
    bool negative = false;
    if (i < text.size() && (text[i] == u'+' || text[i] == u'-')) {
        negative = text[i] == u'-';
        ++i;
    }
    if (i == text.size() || text.size() - i > 18)
        return std::nullopt;
    qint64 value = 0;
    for (; i < text.size(); ++i) {
        const QChar c = text[i];
        if (c < u'0' || c > u'9')
            return std::nullopt;
        value = value * 10 + (c.unicode() - u'0');
    }
    return negative ? -value : value;
}

Doc readPart(const QHash<QString, QByteArray>& entries, const QString& name, QStringView root)
{
    const auto it = entries.constFind(name);
    if (it == entries.cend())
        sheetDamaged();
    return Doc::parse(*it, root);
}

// The cell's column from "r": upper-case letters (1 to 3) and the row's own number.
int cellColumn(const QString& reference, qint64 rowNumber)
{
    qsizetype letters = 0;
    while (letters < reference.size() && reference[letters] >= u'A' && reference[letters] <= u'Z')
        ++letters;
    const QStringView digits = QStringView(reference).mid(letters);
    if (letters < 1 || letters > 3 || digits.isEmpty() || digits.size() > 7 || digits[0] == u'0')
        sheetDamaged();
    qint64 number = 0;
    for (const QChar c : digits) {
        if (c < u'0' || c > u'9')
            sheetDamaged();
        number = number * 10 + (c.unicode() - u'0');
    }
    if (number != rowNumber)
        sheetDamaged();
    int column = 0;
    for (qsizetype i = 0; i < letters; ++i)
        column = column * 26 + (reference[i].unicode() - u'A' + 1);
    if (column > kMaxSheetColumn)
        sheetDamaged();
    return column;
}

struct Names {
    explicit Names(const Doc& doc)
        : t(doc.nameId(u"t"))
        , r(doc.nameId(u"r"))
    {
    }
    Doc::NameId t;
    Doc::NameId r;
};

QString richText(const Doc& doc, Doc::Element element)
{
    const Names names(doc);
    QString out;
    for (const auto child : doc.childElements(element)) {
        const auto name = doc.nameOf(child);
        if (name == names.t) {
            out += doc.innerText(child);
        } else if (name == names.r) {
            for (const auto run : doc.children(child, names.t))
                out += doc.innerText(run);
        }
    }
    return out;
}

struct SharedStrings {
    QStringList texts;
    std::vector<bool> cut;
};

struct Relationship {
    QString path;
    QString type;
};

struct Workbook {
    QHash<QString, Relationship> byId;
    QList<QString> order;
};

Workbook readRelationships(const QHash<QString, QByteArray>& entries)
{
    const Doc doc = readPart(entries, u"xl/_rels/workbook.xml.rels"_s, u"Relationships");
    const auto targetMode = doc.nameId(u"TargetMode");
    const auto idName = doc.nameId(u"Id");
    const auto targetName = doc.nameId(u"Target");
    const auto typeName = doc.nameId(u"Type");
    Workbook out;
    for (const auto rel : doc.children(doc.root(), doc.nameId(u"Relationship"))) {
        if (doc.attribute(rel, targetMode).value_or(u"Internal"_s) != "Internal"_L1)
            sheetRefused();
        const auto id = doc.attribute(rel, idName);
        const auto target = doc.attribute(rel, targetName);
        const auto type = doc.attribute(rel, typeName);
        if (!id || !target || !type || out.byId.contains(*id))
            sheetDamaged();
        const QString path = target->startsWith(u'/') ? target->mid(1) : u"xl/"_s + *target;
        if (!BoundedZipReader::isSafePath(path, false))
            sheetRefused();
        out.byId.insert(*id, { path, *type });
        out.order.append(*id);
    }
    return out;
}

SharedStrings readSharedStrings(const QHash<QString, QByteArray>& entries, const Workbook& rels)
{
    SharedStrings out;
    for (const auto& id : rels.order) {
        const Relationship& rel = rels.byId[id];
        if (!rel.type.endsWith("/sharedStrings"_L1))
            continue;
        const Doc doc = readPart(entries, rel.path, u"sst");
        for (const auto si : doc.children(doc.root(), doc.nameId(u"si"))) {
            const QString text = richText(doc, si);
            out.cut.push_back(isCut(text));
            out.texts.append(clip(text));
        }
        break;
    }
    return out;
}

QString cellText(const Doc& doc, Doc::Element cell, const SharedStrings& shared, bool& truncated)
{
    const auto type = doc.attribute(cell, doc.nameId(u"t"));
    const auto v = doc.child(cell, doc.nameId(u"v"));
    const std::optional<QString> value = v >= 0 ? std::optional(doc.innerText(v)) : std::nullopt;
    if (doc.child(cell, doc.nameId(u"f")) >= 0 && (!value || value->isEmpty()))
        return formulaWithoutValue();
    if (type == "s"_L1) {
        const auto index = parseInteger(value.value_or(QString()));
        if (!index || *index < 0 || *index >= shared.texts.size())
            sheetDamaged();
        if (shared.cut[size_t(*index)])
            truncated = true;
        return shared.texts[*index];
    }
    if (type == "inlineStr"_L1) {
        const auto is = doc.child(cell, doc.nameId(u"is"));
        return is < 0 ? QString() : richText(doc, is);
    }
    if (type == "b"_L1) {
        if (value == "0"_L1)
            return u"FALSE"_s;
        if (value == "1"_L1)
            return u"TRUE"_s;
        sheetDamaged();
    }
    return value.value_or(QString());
}

SpreadsheetPreviewSheet readSheet(const QHash<QString, QByteArray>& entries, const QString& path,
    const QString& name, const SharedStrings& shared, bool truncated)
{
    const Doc doc = readPart(entries, path, u"worksheet");
    const auto sheetData = doc.child(doc.root(), doc.nameId(u"sheetData"));
    if (sheetData < 0)
        sheetDamaged();
    const auto r = doc.nameId(u"r");
    const auto cellName = doc.nameId(u"c");
    QList<QStringList> rows;
    qint64 lastRow = 0;
    for (const auto row : doc.children(sheetData, doc.nameId(u"row"))) {
        qint64 number = lastRow + 1;
        if (const auto attr = doc.attribute(row, r)) {
            const auto parsed = parseInteger(*attr);
            if (!parsed)
                sheetDamaged();
            number = *parsed;
        }
        if (number < 1 || number > kMaxSheetRow || number <= lastRow)
            sheetDamaged();
        lastRow = number;
        if (number > Limits::kMaxRows) {
            truncated = true;
            continue;
        }
        while (rows.size() < number)
            rows.append(QStringList());
        QStringList& cells = rows[number - 1];
        int lastColumn = 0;
        for (const auto cell : doc.children(row, cellName)) {
            const auto reference = doc.attribute(cell, r);
            const int column = reference ? cellColumn(*reference, number) : lastColumn + 1;
            if (column <= lastColumn)
                sheetDamaged();
            lastColumn = column;
            if (column > Limits::kMaxColumns) {
                truncated = true;
                continue;
            }
            while (cells.size() < column)
                cells.append(QString());
            const QString text = cellText(doc, cell, shared, truncated);
            if (isCut(text))
                truncated = true;
            cells[column - 1] = clip(text);
        }
    }
    qsizetype width = 0;
    for (const auto& row : rows)
        width = std::max(width, row.size());
    for (auto& row : rows) {
        while (row.size() < width)
            row.append(QString());
    }
    return SpreadsheetPreviewSheet { clip(name), std::move(rows), truncated };
}

SpreadsheetPreviewWorkbook readWorkbook(const QHash<QString, QByteArray>& entries)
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
        if (rel == rels.byId.cend() || !rel->type.endsWith("/worksheet"_L1))
            sheetDamaged();
        out.sheets.append(readSheet(entries, rel->path, *name, shared, tooMany));
    }
    return out;
}

} // namespace

SpreadsheetPreviewWorkbook parseXlsxPreview(const QByteArray& bytes)
{
    try {
        return readWorkbook(BoundedZipReader::unzip(bytes));
    } catch (const SpreadsheetPreviewException&) {
        throw;
    } catch (...) {
        throw SpreadsheetPreviewException(Kind::Damaged);
    }
}

Task<SpreadsheetPreviewWorkbook> parseXlsxPreviewInBackground(QByteArray bytes)
{
    // Exceptions do not cross QtConcurrent as themselves: carry the kind back as a value.
    using Result = std::variant<SpreadsheetPreviewWorkbook, Kind>;
    auto parsing = QtConcurrent::run(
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
    if (const auto* kind = std::get_if<Kind>(&result))
        throw SpreadsheetPreviewException(*kind);
    co_return std::get<SpreadsheetPreviewWorkbook>(result);
}

} // namespace pelican
