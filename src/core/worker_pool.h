#pragma once

class QThreadPool;

namespace pelican {

/// The pool the app's own blocking work runs on (file reads and writes, decodes, hashes).
/// It is not Qt's global pool: Qt's painting splits large fills and scales over that one and
/// waits for them on the UI thread, so a paint must never queue behind a long decode.
QThreadPool* workerPool();

} // namespace pelican
