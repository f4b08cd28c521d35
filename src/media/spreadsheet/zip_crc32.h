#pragma once

#include <QtGlobal>

namespace pelican {

/// The CRC-32 of ZIP (reflected polynomial 0xEDB88320, as zlib's `crc32`) of `size` bytes;
/// folded with carry-less multiplication where the processor has it, else zlib's. Pure.
quint32 zipCrc32(const char* data, qint64 size);

} // namespace pelican
