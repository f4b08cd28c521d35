#pragma once

#include "core/codec_value.h"

#include <QString>

namespace pelican {

/// One checked call on "com.orbel.pelican/desktop_large_text_reader": "show" with the map
/// {"text": non-blank text} or "clear" without arguments. Hosts answer the boolean true when
/// the action worked and the error "reader_unavailable" when it did not.
struct ReaderCall {
    enum class Action { Show, Clear };

    Action action = Action::Clear;
    /// The text to show (Show only).
    QString text;

    /// Checks one call strictly. Throws PlatformException "invalid_text" (code only: nothing
    /// of the arguments is reflected) for arguments that break the contract, and
    /// MissingPluginException for any other method.
    static ReaderCall parse(const QString& method, const CodecValue& args);
    /// Empty, or only white space before the end or a NUL.
    static bool isBlankText(const QString& text);
};

} // namespace pelican
