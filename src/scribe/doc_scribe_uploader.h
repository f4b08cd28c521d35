#pragma once

#include "scribe/scribe_document_uploader.h"

namespace pelican {

/// The runtime's document uploads over `DocUploadClient`: the environment's bases, business id
/// "aobei-scribe", 900 s per upload, 10 s per resolution, and no activity registry.
ScribeDocumentUploaderFactory docUploadScribeUploaders();

} // namespace pelican
