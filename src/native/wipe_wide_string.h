#pragma once

#include <string>

namespace large_text_reader {

/// Overwrites every unit of the string with zeros, then empties it and gives its storage back,
/// so a shown text leaves no copy in freed memory.
void WipeWideString(std::u16string& text);

} // namespace large_text_reader
