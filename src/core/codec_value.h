#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <initializer_list>
#include <iosfwd>
#include <utility>
#include <variant>
#include <vector>

namespace pelican {

class CodecValue;

/// A list of codec values, in order.
using CodecList = std::vector<CodecValue>;

/// A map from codec value to codec value that keeps insertion order. Keys compare as codec
/// values (kind and content), so the int32 key 1 and the text key "1" are different keys.
/// Two maps are equal when they hold the same entries, in any order.
/// Members that touch the entries are defined after `CodecValue`, which must be complete there.
class CodecMap {
public:
    using Entry = std::pair<CodecValue, CodecValue>;

    CodecMap() = default;
    CodecMap(std::initializer_list<Entry> entries);

    int size() const;
    bool isEmpty() const;
    /// The value under `key`, or null when absent (the pointer lives until the map changes).
    const CodecValue* find(const CodecValue& key) const;
    bool contains(const CodecValue& key) const;
    /// Sets `key` to `value`; an existing key keeps its place.
    void insert(CodecValue key, CodecValue value);
    /// Removes `key`; answers whether it was there.
    bool remove(const CodecValue& key);

    std::vector<Entry>::const_iterator begin() const;
    std::vector<Entry>::const_iterator end() const;

    friend bool operator==(const CodecMap& a, const CodecMap& b);

private:
    std::vector<Entry> m_entries;
};

/// A value of the standard method codec: what travels over a method channel.
/// Kinds are kept apart: int32 7, int64 7 and double 7.0 are three different values.
class CodecValue {
public:
    enum class Kind {
        Null,
        Bool,
        Int32,
        Int64,
        Double,
        String,
        Bytes,
        Int32List,
        Int64List,
        DoubleList,
        List,
        Map,
    };

    CodecValue() = default;
    CodecValue(std::nullptr_t) { }
    CodecValue(bool value)
        : m_value(value)
    {
    }
    CodecValue(qint32 value)
        : m_value(value)
    {
    }
    CodecValue(qint64 value)
        : m_value(value)
    {
    }
    CodecValue(double value)
        : m_value(value)
    {
    }
    CodecValue(QString value)
        : m_value(std::move(value))
    {
    }
    CodecValue(const char16_t* value)
        : m_value(QString::fromUtf16(value))
    {
    }
    /// Narrow literals would silently become bools; write u"…" or u"…"_s.
    CodecValue(const char*) = delete;
    CodecValue(QByteArray bytes)
        : m_value(std::move(bytes))
    {
    }
    CodecValue(QList<qint32> values)
        : m_value(std::move(values))
    {
    }
    CodecValue(QList<qint64> values)
        : m_value(std::move(values))
    {
    }
    CodecValue(QList<double> values)
        : m_value(std::move(values))
    {
    }
    CodecValue(CodecList values)
        : m_value(std::move(values))
    {
    }
    CodecValue(CodecMap map)
        : m_value(std::move(map))
    {
    }

    Kind kind() const { return Kind(m_value.index()); }
    bool isNull() const { return kind() == Kind::Null; }
    bool isBool() const { return kind() == Kind::Bool; }
    bool isInt32() const { return kind() == Kind::Int32; }
    bool isInt64() const { return kind() == Kind::Int64; }
    /// Int32 or int64: the codec sends an integer that fits 32 bits as int32.
    bool isInteger() const { return isInt32() || isInt64(); }
    bool isDouble() const { return kind() == Kind::Double; }
    bool isString() const { return kind() == Kind::String; }
    bool isBytes() const { return kind() == Kind::Bytes; }
    bool isMap() const { return kind() == Kind::Map; }

    // Readers; each throws FormatError (naming both kinds) when the value is of another kind.
    bool toBool() const;
    qint32 toInt32() const;
    /// Either integer kind, widened.
    qint64 toInteger() const;
    double toDouble() const;
    const QString& toString() const;
    const QByteArray& toBytes() const;
    const CodecList& toList() const;
    const CodecMap& toMap() const;

    /// The value under a text key of a map; null when this is no map or the key is absent.
    const CodecValue* find(const QString& key) const;

    /// Readable form for logs of tests and failures: strings quoted, int64 with an "L" suffix,
    /// doubles always with a point or exponent, bytes in hex, typed lists with their kind.
    QString debugText() const;

    /// Same kind and equal content. Doubles compare by value, except that NaN equals NaN.
    friend bool operator==(const CodecValue& a, const CodecValue& b);

    static QString kindName(Kind kind);

private:
    std::variant<std::monostate, bool, qint32, qint64, double, QString, QByteArray, QList<qint32>,
        QList<qint64>, QList<double>, CodecList, CodecMap>
        m_value;
};

inline int CodecMap::size() const
{
    return int(m_entries.size());
}

inline bool CodecMap::isEmpty() const
{
    return m_entries.empty();
}

inline bool CodecMap::contains(const CodecValue& key) const
{
    return find(key) != nullptr;
}

inline std::vector<CodecMap::Entry>::const_iterator CodecMap::begin() const
{
    return m_entries.begin();
}

inline std::vector<CodecMap::Entry>::const_iterator CodecMap::end() const
{
    return m_entries.end();
}

/// Lets GoogleTest print values in failure messages.
void PrintTo(const CodecValue& value, std::ostream* out);

} // namespace pelican
