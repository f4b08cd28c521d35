#include "native/codec_value.h"

namespace large_text_reader {

std::size_t CodecValue::MapSize() const
{
    const auto* entries = std::get_if<Map>(&m_value);
    return entries ? entries->size() : 0;
}

const CodecValue* CodecValue::Find(const CodecValue& key) const
{
    const auto* entries = std::get_if<Map>(&m_value);
    if (!entries)
        return nullptr;
    for (const auto& [entryKey, entryValue] : *entries) {
        if (entryKey == key)
            return &entryValue;
    }
    return nullptr;
}

CodecValue MakeShowArguments(std::string utf8Text)
{
    return CodecValue::MakeMap(
        { { CodecValue::String("text"), CodecValue::String(std::move(utf8Text)) } });
}

} // namespace large_text_reader
