/*
 * Turns one decoded channel call into at most one reader action and one reply. Control enters
 * through HandleReaderMethodCall, which picks a handler by method name; the show path checks the
 * argument shape, decodes the UTF-8 bytes to UTF-16 and hands that text to the action. The checks
 * run from cheap to costly, and each failure replies and returns at once. The decoded text is
 * wiped before the reply is sent, whether the action succeeded, failed or threw.
 */
#include "native/reader_method_handler.h"

#include "native/codec_value.h"
#include "native/reader_markdown.h"
#include "native/wipe_wide_string.h"

#include <cstdint>

namespace large_text_reader {

namespace {

constexpr std::size_t kMaxInputBytes = 2147483647;

void HandleShow(const CodecValue* arguments, const ReaderShowAction& show, ResultSink& sink)
{
    // Exactly one entry is accepted, so a map with "text" plus an extra key is refused.
    if (!arguments || !arguments->IsMap() || arguments->MapSize() != 1) {
        sink.Error(kReaderInvalidText);
        return;
    }
    const CodecValue* value = arguments->Find(CodecValue::String("text"));
    if (!value || !value->IsString()) {
        sink.Error(kReaderInvalidText);
        return;
    }
    const std::string& bytes = value->StringBytes();
    // A NUL has to be refused because the reader passes the text on as a NUL-terminated string,
    // which would end there.
    if (bytes.empty() || bytes.find('\0') != std::string::npos) {
        sink.Error(kReaderInvalidText);
        return;
    }
    std::u16string text;
    if (!Utf8ToUtf16(bytes, &text)) {
        sink.Error(kReaderInvalidText);
        return;
    }
    if (IsBlankReaderText(text)) {
        WipeWideString(text);
        sink.Error(kReaderInvalidText);
        return;
    }
    bool shown = false;
    try {
        // An empty std::function would throw when called, so it is tested first and counts as not
        // shown.
        shown = show && show(text);
    } catch (...) {
        WipeWideString(text);
        throw;
    }
    WipeWideString(text);
    if (shown)
        sink.Success();
    else
        sink.Error(kReaderUnavailable);
}

void HandleClear(const CodecValue* arguments, const ReaderClearAction& clear, ResultSink& sink)
{
    if (arguments && !arguments->IsNull()) {
        sink.Error(kReaderInvalidText);
        return;
    }
    if (clear && clear())
        sink.Success();
    else
        sink.Error(kReaderUnavailable);
}

} // namespace

void HandleReaderMethodCall(std::string_view method, const CodecValue* arguments,
    const ReaderShowAction& show, const ReaderClearAction& clear, ResultSink* sink)
{
    if (!sink)
        return;
    if (method == "clear")
        HandleClear(arguments, clear, *sink);
    else if (method == "show")
        HandleShow(arguments, show, *sink);
    else
        sink->NotImplemented();
}

bool Utf8ToUtf16(std::string_view utf8, std::u16string* out)
{
    if (!out)
        return false;
    out->clear();
    if (utf8.empty())
        return true;
    if (utf8.size() > kMaxInputBytes)
        return false;
    // Decode straight into the output, reserved once, so no stray copy of the text is left in
    // reallocated or temporary storage.
    std::u16string& result = *out;
    // A sequence never yields more UTF-16 units than it has bytes (three bytes give one unit, four
    // give two), so this capacity cannot be outgrown.
    result.reserve(utf8.size());
    std::size_t i = 0;
    while (i < utf8.size()) {
        const auto lead = static_cast<unsigned char>(utf8[i]);
        std::size_t extra = 0;
        char32_t cp = 0;
        char32_t min = 0;
        if (lead < 0x80) {
            cp = lead;
        } else if (lead >= 0xC2 && lead <= 0xDF) {
            // Leads 0xC0 and 0xC1 are left out because they could only begin overlong forms of
            // ASCII.
            extra = 1;
            cp = lead & 0x1F;
            min = 0x80;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            extra = 2;
            cp = lead & 0x0F;
            min = 0x800;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            extra = 3;
            cp = lead & 0x07;
            min = 0x10000;
        } else {
            WipeWideString(result);
            return false;
        }
        // The subtraction cannot wrap, since i is below the size here.
        if (utf8.size() - i - 1 < extra) {
            WipeWideString(result);
            return false;
        }
        for (std::size_t k = 1; k <= extra; ++k) {
            const auto next = static_cast<unsigned char>(utf8[i + k]);
            if ((next & 0xC0) != 0x80) {
                WipeWideString(result);
                return false;
            }
            cp = (cp << 6) | (next & 0x3F);
        }
        // The minimum catches overlong forms: E0 80 80 decodes to 0, below 0x800, and is refused.
        if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
            WipeWideString(result);
            return false;
        }
        if (cp >= 0x10000) {
            // U+1F600 becomes 0xF600 here, which splits into D83D and DE00.
            cp -= 0x10000;
            result.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
            result.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
        } else {
            result.push_back(static_cast<char16_t>(cp));
        }
        i += 1 + extra;
    }
    return true;
}

} // namespace large_text_reader
