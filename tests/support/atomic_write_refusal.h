#pragma once

#include "core/files.h"

#include <QString>

namespace pelican::test {

/// While alive, every atomic write of `path` fails as a full disk would, before anything is
/// written: the store's old file stays as it was.
class AtomicWriteRefusal {
public:
    explicit AtomicWriteRefusal(QString path)
    {
        setAtomicWriteRefusalForTesting(
            [path = std::move(path)](const QString& p) { return p == path; });
    }
    ~AtomicWriteRefusal() { setAtomicWriteRefusalForTesting(nullptr); }
    AtomicWriteRefusal(const AtomicWriteRefusal&) = delete;
    AtomicWriteRefusal& operator=(const AtomicWriteRefusal&) = delete;
};

} // namespace pelican::test
