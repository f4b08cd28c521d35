#pragma once

#include "core/json.h"

#include <QString>

#include <optional>
#include <vector>

/// Argument checks of the IM operations: each fails with `ArgumentError` (name, short English
/// message, the rejected value) before any request is made.
namespace pelican::im {

/// The trimmed value; "must not be empty" when nothing is left.
QString requireNonEmpty(const QString& value, const QString& name);
/// The value unchanged; "must be non-empty and unpadded" when empty or padded with blanks.
QString requireWireId(const QString& value, const QString& name);
/// "must be positive" unless above 0.
qint64 requirePositive(qint64 value, const QString& name);
/// 1 to 128 UTF-8 bytes (name "clientRequestId").
QString requireClientRequestId(const QString& value);
/// At most 65,536 UTF-8 bytes of compact JSON (name "request").
const Json& requireGovernancePayload(const Json& body);
/// `min` to 100 ids (name "sourceMsgIds").
const std::vector<qint64>& requireMsgIds(const std::vector<qint64>& ids, int min);

/// One row of a member batch request.
struct BatchTarget {
    QString principal;
    std::optional<qint64> expectedMembershipEpoch;
};
/// 1 to 50 rows, unpadded unique principals, epochs of at least 1.
const std::vector<BatchTarget>& requireBatchTargets(const std::vector<BatchTarget>& targets);

} // namespace pelican::im
