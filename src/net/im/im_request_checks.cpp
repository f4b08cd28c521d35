/*
 * Guards request arguments before they are sent, throwing an `ArgumentError` that names the
 * offending argument. Each check returns the accepted value, so it can wrap an argument in place.
 * Only `requireNonEmpty` changes what it returns; the others hand back their input as it came,
 * some by reference to the caller's object.
 */
#include "net/im/im_request_checks.h"

#include "core/errors.h"
#include "core/json_object.h"
#include "core/text.h"

#include <QSet>

namespace pelican::im {

QString requireNonEmpty(const QString& value, const QString& name)
{
    const QString trimmed = unicodeTrim(value);
    if (trimmed.isEmpty())
        throw ArgumentError(name, QStringLiteral("must not be empty"), value);
    return trimmed;
}

// Unlike `requireNonEmpty`, this rejects " r1" instead of returning "r1", so an accepted id is
// exactly the one the caller holds.
QString requireWireId(const QString& value, const QString& name)
{
    if (value.isEmpty() || value != unicodeTrim(value))
        throw ArgumentError(name, QStringLiteral("must be non-empty and unpadded"), value);
    return value;
}

qint64 requirePositive(qint64 value, const QString& name)
{
    if (value <= 0)
        throw ArgumentError(name, QStringLiteral("must be positive"), QString::number(value));
    return value;
}

QString requireClientRequestId(const QString& value)
{
    // The limit counts UTF-8 bytes, not characters: 64 "é" make 128 bytes and pass, 65 make 130
    // and throw. Blanks count as well.
    const qsizetype bytes = value.toUtf8().size();
    if (bytes < 1 || bytes > 128)
        throw ArgumentError(QStringLiteral("clientRequestId"), QStringLiteral("must contain 1..128 UTF-8 bytes"), value);
    return value;
}

const Json& requireGovernancePayload(const Json& body)
{
    // Measures the compact form with non-ASCII text left as UTF-8. The `replace` handler keeps
    // malformed UTF-8 from making `dump` throw. Exactly 65536 bytes pass; 65537 do not.
    const std::string encoded = body.dump(-1, ' ', false, Json::error_handler_t::replace);
    if (encoded.size() > 65536)
        throw ArgumentError(QStringLiteral("request"), QStringLiteral("must not exceed 64 KiB"),
            QStringLiteral("%1 bytes").arg(encoded.size()));
    return body;
}

const std::vector<qint64>& requireMsgIds(const std::vector<qint64>& ids, int min)
{
    // Only the count is checked, not the values or repeats. `min` must not be negative, since the
    // unsigned cast would turn it into a huge bound.
    if (ids.size() < std::size_t(min) || ids.size() > 100)
        throw ArgumentError(QStringLiteral("sourceMsgIds"), QStringLiteral("must contain %1..100 ids").arg(min),
            QStringLiteral("%1 ids").arg(ids.size()));
    return ids;
}

const std::vector<BatchTarget>& requireBatchTargets(const std::vector<BatchTarget>& targets)
{
    if (targets.empty() || targets.size() > 50)
        throw ArgumentError(QStringLiteral("targets"), QStringLiteral("must contain 1..50 rows"),
            QStringLiteral("%1 rows").arg(targets.size()));
    QSet<QString> seen;
    for (const auto& target : targets) {
        // Refusing padding first lets the exact comparison below catch duplicates: "a" and " a"
        // cannot pass as two targets. Case still distinguishes them.
        if (target.principal.isEmpty() || target.principal != unicodeTrim(target.principal))
            throw ArgumentError(QStringLiteral("target.principal"), QStringLiteral("must be non-empty and unpadded"),
                target.principal);
        if (seen.contains(target.principal))
            throw ArgumentError(QStringLiteral("target.principal"), QStringLiteral("must not be duplicated"),
                target.principal);
        seen.insert(target.principal);
        // The epoch is optional: a row without one passes, a row with 0 throws.
        if (target.expectedMembershipEpoch && *target.expectedMembershipEpoch < 1)
            throw ArgumentError(QStringLiteral("target.expectedMembershipEpoch"), QStringLiteral("must be positive"),
                QString::number(*target.expectedMembershipEpoch));
    }
    return targets;
}

} // namespace pelican::im
