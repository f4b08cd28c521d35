#pragma once

#include <QByteArrayView>
#include <QtGlobal>

namespace pelican {

/// Inflates a raw DEFLATE stream (RFC 1951) into `out`, which holds exactly `size` bytes: true
/// when the stream ends having produced exactly `size` bytes. False for everything else (more or
/// fewer bytes, a malformed or cut stream), and also for the rare streams zlib accepts that this
/// reader leaves to it; the caller then asks zlib, whose verdict stands. It never accepts a stream
/// zlib refuses, and what it accepts it produces as zlib does. Long runs are copied in blocks,
/// not byte by byte. Pure; any thread.
bool inflateRawExactly(QByteArrayView input, char* out, qint64 size);

} // namespace pelican
