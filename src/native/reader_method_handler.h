#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace large_text_reader {

class CodecValue;

/// Where the reader's method-call handler reports the outcome of one call. Owned by the caller;
/// the handler completes it exactly once per call.
class ResultSink {
public:
    virtual ~ResultSink() = default;
    virtual void Success() = 0;
    /// `code` is an error code only ("invalid_text", "reader_unavailable"), never call data.
    virtual void Error(const std::string& code) = 0;
    virtual void NotImplemented() = 0;
};

/// Shows the text in the reader; false when no reader could be shown. Empty counts as failing.
using ReaderShowAction = std::function<bool(const std::u16string& text)>;
/// Closes the reader; false when that failed. Empty counts as failing.
using ReaderClearAction = std::function<bool()>;

inline constexpr char kReaderInvalidText[] = "invalid_text";
inline constexpr char kReaderUnavailable[] = "reader_unavailable";

/// Native end of the "com.orbel.pelican/desktop_large_text_reader" channel: checks one decoded
/// call ("show" {"text"} or "clear" without arguments) strictly, runs at most one action inline
/// and completes `sink` exactly once. `arguments` is null when the call carries none. Never throws
/// unless an action does.
void HandleReaderMethodCall(std::string_view method, const CodecValue* arguments,
    const ReaderShowAction& show, const ReaderClearAction& clear, ResultSink* sink);

/// Strict UTF-8 to UTF-16: false for a null output and for any invalid, overlong, surrogate or
/// out-of-range sequence (the output is then empty).
bool Utf8ToUtf16(std::string_view utf8, std::u16string* out);

} // namespace large_text_reader
