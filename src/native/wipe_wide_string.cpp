#include "native/wipe_wide_string.h"

namespace large_text_reader {

void WipeWideString(std::u16string& text)
{
    // The spare capacity may still hold an earlier, longer text: wipe all of it. Volatile
    // stores keep the compiler from dropping writes to memory about to be freed.
    text.resize(text.capacity());
    volatile char16_t* units = text.data();
    for (std::size_t i = 0; i < text.size(); ++i)
        units[i] = 0;
    text.clear();
    text.shrink_to_fit();
}

} // namespace large_text_reader
