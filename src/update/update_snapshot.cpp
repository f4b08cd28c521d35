/*
 * Turns a loosely typed map into an `UpdateSnapshot` and renders a snapshot as text. The small
 * readers accept the null pointer that `field` gives for a missing key and answer none for a
 * missing or mistyped value, so `fromMap` can chain them without checks in between and still fill
 * a whole snapshot. Where such a value is absent, the default of the snapshot's field stays in
 * force.
 */
#include "update/update_snapshot.h"

#include "core/codec_value.h"
#include "core/time_format.h"

#include <algorithm>
#include <cmath>
#include <limits>

using namespace Qt::StringLiterals;

namespace pelican {

namespace {

const CodecValue* field(const CodecValue& map, const QString& key)
{
    return map.isMap() ? map.find(key) : nullptr;
}

std::optional<QString> nonEmptyText(const CodecValue* value)
{
    if (!value || !value->isString() || value->toString().isEmpty())
        return std::nullopt;
    return value->toString();
}

std::optional<double> numberOf(const CodecValue* value)
{
    if (!value)
        return std::nullopt;
    if (value->isInteger())
        return double(value->toInteger());
    if (value->isDouble())
        return value->toDouble();
    return std::nullopt;
}

// A number truncated to a 64-bit integer; none for NaN, infinities and values out of range.
std::optional<qint64> truncatedInteger(const CodecValue* value)
{
    // Integers skip the path through double, which would round beyond 2^53: 9007199254740993 would
    // come back as 9007199254740992.
    if (value && value->isInteger())
        return value->toInteger();
    const auto number = numberOf(value);
    // NaN must be stopped here: it compares false with both bounds below and would reach the cast.
    // Fractions are then cut toward zero, so -12.9 gives -12.
    if (!number || !std::isfinite(*number))
        return std::nullopt;
    const double whole = std::trunc(*number);
    // 2^63 itself is out of range; every double below it converts exactly.
    if (whole < -9223372036854775808.0 || whole >= 9223372036854775808.0)
        return std::nullopt;
    return qint64(whole);
}

// Reads a number as milliseconds since the epoch and a string as ISO text; both end as local time.
std::optional<QDateTime> checkTimeOf(const CodecValue* value)
{
    if (!value)
        return std::nullopt;
    if (value->isInteger() || value->isDouble()) {
        const auto millis = truncatedInteger(value);
        if (!millis)
            return std::nullopt;
        const QDateTime time = QDateTime::fromMSecsSinceEpoch(*millis, Qt::LocalTime);
        return time.isValid() ? std::optional(time) : std::nullopt;
    }
    if (value->isString() && !value->toString().isEmpty()) {
        const auto micros = parseIsoMicros(value->toString());
        if (!micros)
            return std::nullopt;
        return dateTimeOfMicros(*micros, Qt::LocalTime);
    }
    return std::nullopt;
}

QString textOr(const std::optional<QString>& text) { return text ? *text : u"null"_s; }

} // namespace

UpdateSnapshot UpdateSnapshot::fromMap(const CodecValue& map)
{
    UpdateSnapshot snapshot;
    const CodecValue* state = field(map, u"state"_s);
    // Assigned rather than picked by a conditional: GCC 12 at -O2 takes the conditional's
    // optional for uninitialised.
    std::optional<UpdateState> parsed;
    if (state && state->isString())
        parsed = parseUpdateState(state->toString());
    const CodecValue* availability = field(map, u"availability"_s);
    const bool available
        = availability && availability->isString() && availability->toString() == u"available"_s;
    snapshot.state = parsed.value_or(UpdateState::CheckFailed);
    // Tests `parsed`, not the stored state: an unknown state is `Unavailable` even beside
    // "available", while a state really named "checkFailed" keeps the availability the map gives.
    snapshot.availability
        = parsed && available ? UpdateAvailability::Available : UpdateAvailability::Unavailable;

    const CodecValue* current = field(map, u"currentVersion"_s);
    if (current && current->isString())
        snapshot.currentVersion = current->toString();
    // Empty text becomes none here, whereas an empty `currentVersion` is simply kept.
    snapshot.availableVersion = nonEmptyText(field(map, u"availableVersion"_s));
    snapshot.failureKind = nonEmptyText(field(map, u"failureKind"_s));

    const auto progress = numberOf(field(map, u"progress"_s));
    // NaN has to go before the clamp, which would pass it through. Other values are pulled into
    // range: 1.2 becomes 1 and -0.5 becomes 0.
    if (progress && !std::isnan(*progress))
        snapshot.progress = std::clamp(*progress, 0.0, 1.0);

    snapshot.lastSuccessfulCheckAt = checkTimeOf(field(map, u"lastSuccessfulCheckAt"_s));
    snapshot.checkRevision = truncatedInteger(field(map, u"checkRevision"_s)).value_or(0);
    const CodecValue* force = field(map, u"forceUpdate"_s);
    // Only a real boolean counts; the number 1 or the text "true" reads as false.
    snapshot.forceUpdate = force && force->isBool() && force->toBool();
    return snapshot;
}

UpdateSnapshot UpdateSnapshot::failureCopy() const
{
    UpdateSnapshot copy = *this;
    copy.availability = UpdateAvailability::Available;
    copy.state = UpdateState::CheckFailed;
    return copy;
}

// Leaves out `lastSuccessfulCheckAt` and `forceUpdate`, so two unequal snapshots can print the
// same text.
QString UpdateSnapshot::toString() const
{
    return u"UpdateSnapshot(availability: "_s + updateAvailabilityName(availability)
        + u", state: "_s + updateStateName(state) + u", currentVersion: "_s + currentVersion
        + u", availableVersion: "_s + textOr(availableVersion) + u", progress: "_s
        + (progress ? QString::number(*progress) : u"null"_s) + u", checkRevision: "_s
        + QString::number(checkRevision) + u", failureKind: "_s + textOr(failureKind) + u')';
}

} // namespace pelican
