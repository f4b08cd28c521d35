#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace pelican::native {

/// What one recognition gives: the text (UTF-8) and the tag of the language read, or an error
/// code of the image text channel.
struct ImageTextOcrResult {
    /// Empty on success, else "invalid_image" or "language_unavailable".
    std::string error;
    std::string text;
    /// "zh-Hans" when the Chinese data took part, "en" with only the English data.
    std::string language;
};

/// Reads the text of an encoded image (PNG, JPEG, ...) with the recogniser's Chinese and
/// English data under `dataPath` (empty: the engine's default). Blocking: run it off the
/// platform thread, one call at a time.
ImageTextOcrResult recognizeImageText(
    const std::vector<std::uint8_t>& encoded, const std::string& dataPath = {});

} // namespace pelican::native
