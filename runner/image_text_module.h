#pragma once

#include "native/image_text_ocr.h"

#include <QString>

namespace pelican {

/// Recognises through the recogniser module at `modulePath` (its platform suffix may be left
/// out), loading it at the first call and keeping it loaded. Error "module_unavailable" when the
/// module cannot be loaded or lacks its entry. Blocking: call it from a worker.
native::ImageTextOcrResult recognizeImageTextWithModule(const QString& modulePath,
    const std::vector<std::uint8_t>& encoded, const std::string& dataPath = {});

} // namespace pelican
