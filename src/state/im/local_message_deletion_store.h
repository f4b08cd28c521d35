#pragma once

#include "core/task.h"

#include <QSet>

namespace pelican {

/// The ids of the messages of one room that the user deleted on this device only.
class LocalMessageDeletionStore {
public:
    virtual ~LocalMessageDeletionStore();

    /// The deleted ids; empty when nothing was deleted. Fails when the index cannot be read.
    virtual Task<QSet<qint64>> load() = 0;
    /// Adds one id; true when it is stored, false for an id at or below 0 and on any failure.
    virtual Task<bool> deleteMessage(qint64 messageId) = 0;
};

} // namespace pelican
