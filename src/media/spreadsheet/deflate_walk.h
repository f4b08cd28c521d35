#pragma once

#include <QByteArrayView>
#include <QtGlobal>

namespace pelican {

/// Walks a raw DEFLATE stream (RFC 1951) without producing it: true when it would produce more
/// than `limit` bytes before it ends or before zlib stops it as malformed (a bad block type or
/// stored length, a bad or incomplete code set, a bad code, a distance beyond the output so far)
/// or out of input. Copies are counted, not made, so a stream that inflates to megabytes of one
/// repeated byte is judged in microseconds. Pure; any thread.
bool deflateOutputExceeds(QByteArrayView input, qint64 limit);

} // namespace pelican
