/*
 * Implements the tagged value and the insertion-ordered map used for method channel data. A
 * value's kind is the index of its variant alternative, so the Kind enum and the variant's type
 * list must keep the same order; debugText() and equality pick the alternative by it. Maps find
 * keys by a linear scan with that equality, and map equality in turn looks entries up through
 * find(), so comparisons recurse through nested lists and maps.
 */
#include "core/codec_value.h"

#include "core/errors.h"

#include <QLocale>

#include <algorithm>
#include <cmath>
#include <ostream>

namespace pelican {

namespace {

// Treating NaN as equal to itself lets a NaN key be found again in a CodecMap; with plain == each
// insert of it would add another entry.
bool sameDouble(double a, double b) { return a == b || (std::isnan(a) && std::isnan(b)); }

QString doubleText(double d)
{
    // NaN and the infinities are handled first, as "nan" and "inf" hold neither a point nor an "e"
    // and would get ".0" below.
    if (std::isnan(d))
        return QStringLiteral("NaN");
    if (std::isinf(d))
        return d > 0 ? QStringLiteral("Infinity") : QStringLiteral("-Infinity");
    // Uses the fewest digits that read back as the same double. A whole number comes out without a
    // point, so 7.0 gives "7" and then gains ".0", which tells it from int32 7; "1e+30" stays as
    // it is.
    QString text = QString::number(d, 'g', QLocale::FloatingPointShortest);
    if (!text.contains(QLatin1Char('.')) && !text.contains(QLatin1Char('e')))
        text += QLatin1String(".0");
    return text;
}

QString quoted(const QString& s)
{
    QString out = QStringLiteral("\"");
    for (const QChar c : s) {
        switch (c.unicode()) {
        case u'"':
            out += QLatin1String("\\\"");
            break;
        case u'\\':
            out += QLatin1String("\\\\");
            break;
        case u'\n':
            out += QLatin1String("\\n");
            break;
        case u'\r':
            out += QLatin1String("\\r");
            break;
        case u'\t':
            out += QLatin1String("\\t");
            break;
        default:
            if (c.unicode() < 0x20)
                out += QStringLiteral("\\u%1").arg(int(c.unicode()), 4, 16, QLatin1Char('0'));
            else
                out += c;
        }
    }
    out += QLatin1Char('"');
    return out;
}

template <typename T, typename F> QString joined(const T& items, F&& text)
{
    QStringList parts;
    for (const auto& item : items)
        parts.append(text(item));
    return parts.join(QLatin1String(", "));
}

} // namespace

CodecMap::CodecMap(std::initializer_list<Entry> entries)
{
    // Going through insert() keeps keys unique: a repeated key keeps its first place and takes the
    // last value.
    for (const auto& entry : entries)
        insert(entry.first, entry.second);
}

const CodecValue* CodecMap::find(const CodecValue& key) const
{
    for (const auto& entry : m_entries) {
        if (entry.first == key)
            return &entry.second;
    }
    return nullptr;
}

void CodecMap::insert(CodecValue key, CodecValue value)
{
    for (auto& entry : m_entries) {
        if (entry.first == key) {
            entry.second = std::move(value);
            return;
        }
    }
    m_entries.emplace_back(std::move(key), std::move(value));
}

bool CodecMap::remove(const CodecValue& key)
{
    for (auto it = m_entries.begin(); it != m_entries.end(); ++it) {
        if (it->first == key) {
            // The later entries move down, so the rest keep their order. Returning at once avoids
            // the invalidated iterator and is enough, as a key occurs once.
            m_entries.erase(it);
            return true;
        }
    }
    return false;
}

bool operator==(const CodecMap& a, const CodecMap& b)
{
    if (a.size() != b.size())
        return false;
    // Keys are unique in each map, so equal sizes and every entry found means equal sets.
    for (const auto& entry : a) {
        const CodecValue* other = b.find(entry.first);
        if (!other || !(*other == entry.second))
            return false;
    }
    return true;
}

QString CodecValue::kindName(Kind kind)
{
    // With no default case, compilers that check enum switches can report a kind added without a
    // name.
    switch (kind) {
    case Kind::Null:
        return QStringLiteral("null");
    case Kind::Bool:
        return QStringLiteral("bool");
    case Kind::Int32:
        return QStringLiteral("int32");
    case Kind::Int64:
        return QStringLiteral("int64");
    case Kind::Double:
        return QStringLiteral("double");
    case Kind::String:
        return QStringLiteral("string");
    case Kind::Bytes:
        return QStringLiteral("bytes");
    case Kind::Int32List:
        return QStringLiteral("int32 list");
    case Kind::Int64List:
        return QStringLiteral("int64 list");
    case Kind::DoubleList:
        return QStringLiteral("double list");
    case Kind::List:
        return QStringLiteral("list");
    case Kind::Map:
        return QStringLiteral("map");
    }
    return QStringLiteral("unknown");
}

namespace {

// Returns a reference into the variant, valid while the value read lives and is not changed. The
// check is made by T alone; both kinds serve the message, so the caller must pass the wanted kind
// that matches T.
template <typename T, typename V>
const T& expect(const V& variant, CodecValue::Kind actual, CodecValue::Kind wanted)
{
    if (const T* value = std::get_if<T>(&variant))
        return *value;
    throw FormatError(QStringLiteral("expected %1, got %2")
                          .arg(CodecValue::kindName(wanted), CodecValue::kindName(actual)));
}

} // namespace

bool CodecValue::toBool() const { return expect<bool>(m_value, kind(), Kind::Bool); }

qint32 CodecValue::toInt32() const { return expect<qint32>(m_value, kind(), Kind::Int32); }

qint64 CodecValue::toInteger() const
{
    // An int32 is widened here. Kinds other than int64 end in an error that names int64: a string
    // gives "expected int64, got string".
    if (isInt32())
        return std::get<qint32>(m_value);
    return expect<qint64>(m_value, kind(), Kind::Int64);
}

double CodecValue::toDouble() const { return expect<double>(m_value, kind(), Kind::Double); }

const QString& CodecValue::toString() const
{
    return expect<QString>(m_value, kind(), Kind::String);
}

const QByteArray& CodecValue::toBytes() const
{
    return expect<QByteArray>(m_value, kind(), Kind::Bytes);
}

const CodecList& CodecValue::toList() const
{
    return expect<CodecList>(m_value, kind(), Kind::List);
}

const CodecMap& CodecValue::toMap() const { return expect<CodecMap>(m_value, kind(), Kind::Map); }

const CodecValue* CodecValue::find(const QString& key) const
{
    // Unlike toMap(), this does not throw for a value that is no map, so a lookup can be tried on
    // any kind. The key is wrapped as a String value, so an int32 key does not match its text.
    const auto* map = std::get_if<CodecMap>(&m_value);
    return map ? map->find(CodecValue(key)) : nullptr;
}

QString CodecValue::debugText() const
{
    // Each std::get below succeeds because its case has just matched the variant's index.
    switch (kind()) {
    case Kind::Null:
        return QStringLiteral("null");
    case Kind::Bool:
        return std::get<bool>(m_value) ? QStringLiteral("true") : QStringLiteral("false");
    case Kind::Int32:
        return QString::number(std::get<qint32>(m_value));
    case Kind::Int64:
        return QString::number(std::get<qint64>(m_value)) + QLatin1Char('L');
    case Kind::Double:
        return doubleText(std::get<double>(m_value));
    case Kind::String:
        return quoted(std::get<QString>(m_value));
    case Kind::Bytes:
        // Two hex digits per byte, separated by spaces: the bytes 1 and 255 print as bytes(01 ff).
        return QLatin1String("bytes(")
            + QString::fromLatin1(std::get<QByteArray>(m_value).toHex(' ')) + QLatin1Char(')');
    case Kind::Int32List:
        return QLatin1String("int32[") + joined(std::get<QList<qint32>>(m_value), [](qint32 v) {
            return QString::number(v);
        }) + QLatin1Char(']');
    // Items carry no "L" here, since the prefix already gives their width.
    case Kind::Int64List:
        return QLatin1String("int64[") + joined(std::get<QList<qint64>>(m_value), [](qint64 v) {
            return QString::number(v);
        }) + QLatin1Char(']');
    case Kind::DoubleList:
        return QLatin1String("double[") + joined(std::get<QList<double>>(m_value), doubleText)
            + QLatin1Char(']');
    case Kind::List:
        // Items format themselves, so nested lists and maps are written out to their full depth.
        return QLatin1Char('[') + joined(std::get<CodecList>(m_value), [](const CodecValue& v) {
            return v.debugText();
        }) + QLatin1Char(']');
    case Kind::Map:
        return QLatin1Char('{') + joined(std::get<CodecMap>(m_value), [](const CodecMap::Entry& e) {
            return e.first.debugText() + QLatin1String(": ") + e.second.debugText();
        }) + QLatin1Char('}');
    }
    return {};
}

bool operator==(const CodecValue& a, const CodecValue& b)
{
    if (a.kind() != b.kind())
        return false;
    using Kind = CodecValue::Kind;
    switch (a.kind()) {
    case Kind::Double:
        return sameDouble(std::get<double>(a.m_value), std::get<double>(b.m_value));
    case Kind::DoubleList: {
        const auto& x = std::get<QList<double>>(a.m_value);
        const auto& y = std::get<QList<double>>(b.m_value);
        // The four-iterator form also takes length into account, so a list that is a mere prefix
        // of the other is unequal.
        return std::equal(x.begin(), x.end(), y.begin(), y.end(), sameDouble);
    }
    // For List and Map this reaches the items through this same operator, so the NaN rule holds at
    // any depth.
    default:
        return a.m_value == b.m_value;
    }
}

void PrintTo(const CodecValue& value, std::ostream* out)
{
    *out << value.debugText().toStdString();
}

} // namespace pelican
