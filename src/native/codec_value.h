#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace large_text_reader {

/// A value of the standard method codec as the native handlers see it: the alternatives the
/// host decodes (null, bool, integers, double, UTF-8 string, list, ordered map). Hosts convert
/// their own codec value into this; the check programs build it directly.
class CodecValue {
public:
    using List = std::vector<CodecValue>;
    using Map = std::vector<std::pair<CodecValue, CodecValue>>;

    CodecValue() = default;
    static CodecValue Null() { return CodecValue(); }
    static CodecValue Bool(bool value) { return CodecValue(Storage(value)); }
    static CodecValue Int32(std::int32_t value) { return CodecValue(Storage(value)); }
    static CodecValue Int64(std::int64_t value) { return CodecValue(Storage(value)); }
    static CodecValue Double(double value) { return CodecValue(Storage(value)); }
    /// A string alternative from UTF-8 bytes (taken as they are, NUL bytes included).
    static CodecValue String(std::string utf8) { return CodecValue(Storage(std::move(utf8))); }
    static CodecValue MakeList(List items) { return CodecValue(Storage(std::move(items))); }
    static CodecValue MakeMap(Map entries) { return CodecValue(Storage(std::move(entries))); }

    bool IsNull() const { return std::holds_alternative<std::monostate>(m_value); }
    bool IsString() const { return std::holds_alternative<std::string>(m_value); }
    bool IsMap() const { return std::holds_alternative<Map>(m_value); }

    /// The string's UTF-8 bytes; only valid when IsString().
    const std::string& StringBytes() const { return std::get<std::string>(m_value); }
    /// Number of map entries; 0 for anything that is not a map.
    std::size_t MapSize() const;
    /// The value under a key that equals `key` as a codec value (type and content), or null.
    const CodecValue* Find(const CodecValue& key) const;

    bool operator==(const CodecValue& other) const { return m_value == other.m_value; }

private:
    using Storage = std::variant<std::monostate, bool, std::int32_t, std::int64_t, double,
        std::string, List, Map>;

    explicit CodecValue(Storage value)
        : m_value(std::move(value))
    {
    }

    Storage m_value;
};

/// The usual "show" arguments: the map {"text": text} with the text as a UTF-8 string.
CodecValue MakeShowArguments(std::string utf8Text);

} // namespace large_text_reader
