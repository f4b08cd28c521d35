#pragma once

#include <QString>

#include <optional>

namespace pelican {

/// Strict percent decoding of a URI part: "%XX" is one byte, any other character stands for its
/// UTF-8 bytes, and the bytes must be UTF-8. A broken escape or invalid bytes give none.
std::optional<QString> percentDecodeStrict(QStringView text);

} // namespace pelican
