#include "native/image_text_ocr.h"

#include <leptonica/allheaders.h>
#include <memory>
#include <tesseract/baseapi.h>

namespace pelican::native {

namespace {

struct PixRelease {
    void operator()(Pix* pix) const { pixDestroy(&pix); }
};

// Chinese with English first, English alone when the Chinese data are missing.
bool ocrInit(tesseract::TessBaseAPI& api, const std::string& dataPath, std::string& language)
{
    const char* path = dataPath.empty() ? nullptr : dataPath.c_str();
    if (api.Init(path, "chi_sim+eng", tesseract::OEM_LSTM_ONLY) == 0) {
        language = "zh-Hans";
        return true;
    }
    if (api.Init(path, "eng", tesseract::OEM_LSTM_ONLY) == 0) {
        language = "en";
        return true;
    }
    return false;
}

} // namespace

ImageTextOcrResult recognizeImageText(
    const std::vector<std::uint8_t>& encoded, const std::string& dataPath)
{
    ImageTextOcrResult out;
    if (encoded.empty()) {
        out.error = "invalid_image";
        return out;
    }
    std::unique_ptr<Pix, PixRelease> pix(pixReadMem(encoded.data(), encoded.size()));
    if (!pix) {
        out.error = "invalid_image";
        return out;
    }
    tesseract::TessBaseAPI api;
    if (!ocrInit(api, dataPath, out.language)) {
        out.error = "language_unavailable";
        return out;
    }
    api.SetPageSegMode(tesseract::PSM_AUTO);
    api.SetImage(pix.get());
    std::unique_ptr<char[]> text(api.GetUTF8Text());
    if (text)
        out.text = text.get();
    api.End();
    return out;
}

} // namespace pelican::native
