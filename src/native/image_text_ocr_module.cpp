#include "native/image_text_ocr.h"
#include "native/image_text_ocr_module.h"

#if defined(_WIN32)
#define PELICAN_OCR_EXPORT __declspec(dllexport)
#else
#define PELICAN_OCR_EXPORT __attribute__((visibility("default")))
#endif

extern "C" PELICAN_OCR_EXPORT void pelican_recognize_image_text(const unsigned char* data,
    std::size_t size, const char* dataPath, PelicanImageTextSink sink, void* context)
{
    static_assert(std::is_same_v<decltype(&pelican_recognize_image_text), PelicanRecognizeImageText>);
    pelican::native::ImageTextOcrResult result;
    // No exception may leave through the C entry.
    try {
        result = pelican::native::recognizeImageText(
            std::vector<std::uint8_t>(data, data + size), dataPath ? dataPath : "");
    } catch (...) {
        result = {};
        result.error = "failed";
    }
    sink(context, result.error.c_str(), result.text.c_str(), result.language.c_str());
}
