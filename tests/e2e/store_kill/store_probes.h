#pragma once

#include "core/task.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

namespace pelican::test {

/// One of the client's file stores driven by a number: state `k` is one whole value of the store,
/// another for each k and large enough that writing it takes a while. A process killed while it
/// writes must leave the store reading back a state it wrote, whole.
class StoreProbe {
public:
    virtual ~StoreProbe() = default;
    /// Writes state `k` through the store and completes when the store says it is kept.
    virtual Task<> write(qint64 k) = 0;
    /// What a fresh store reads back, as `fingerprint` names it; "" when it holds nothing, and
    /// "torn" when what it holds is no state that was ever written.
    virtual Task<QString> read() = 0;
    /// The fingerprint of state `k`; "" for 0 (nothing written).
    virtual QString fingerprint(qint64 k) const = 0;
};

/// The names of the stores a probe exists for.
QStringList storeProbeNames();
/// A probe of the named store under the current `PlatformPaths`; null for an unknown name.
std::unique_ptr<StoreProbe> makeStoreProbe(const QString& name);

} // namespace pelican::test
