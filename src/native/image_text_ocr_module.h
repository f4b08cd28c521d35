#pragma once

// The text recogniser as a module of its own: its libraries (tesseract and what it pulls in) are
// loaded at the first recognition, not at process start. A plain C entry, so that nothing of the
// C++ runtime crosses the module's edge.

#include <cstddef>

extern "C" {

/// Receives one recognition's outcome; the strings live only for the call. `error` is empty on
/// success, else "invalid_image", "language_unavailable" or "failed".
typedef void (*PelicanImageTextSink)(
    void* context, const char* error, const char* text, const char* language);

/// Reads the text of an encoded image with the data under `dataPath` (null or empty: the
/// engine's default) and hands the outcome to `sink` once. Blocking; one call at a time.
typedef void (*PelicanRecognizeImageText)(const unsigned char* data, std::size_t size,
    const char* dataPath, PelicanImageTextSink sink, void* context);
}

namespace pelican::native {

/// The module's file name without its platform's suffix, next to the runner's program.
inline constexpr char kImageTextModuleName[] = "pelican_ocr";
inline constexpr char kImageTextModuleEntry[] = "pelican_recognize_image_text";

} // namespace pelican::native
