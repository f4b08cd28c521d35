/*
 * Carries a hub link failure and its optional stage as an exception and gives both their text
 * names. The one text built by describe serves as the base class message and as toString, so the
 * two cannot differ.
 */
#include "net/beacon/beacon_hub_client_exception.h"

using namespace Qt::Literals::StringLiterals;

namespace pelican {

namespace {

// Unavailable with stage Connect ends in "stage: BeaconHubClientFailureStage.connect)"; without a
// stage the text ends in "stage: unknown)".
QString describe(BeaconHubClientFailure failure, std::optional<BeaconHubClientFailureStage> stage)
{
    return u"BeaconHubClientException(failure: BeaconHubClientFailure."_s + wireName(failure)
        + u", stage: "_s
        + (stage ? u"BeaconHubClientFailureStage."_s + wireName(*stage) : u"unknown"_s) + u')';
}

} // namespace

QString wireName(BeaconHubClientFailure failure)
{
    switch (failure) {
    case BeaconHubClientFailure::AuthRejected:
        return u"authRejected"_s;
    case BeaconHubClientFailure::BadResponse:
        return u"badResponse"_s;
    case BeaconHubClientFailure::Closed:
        return u"closed"_s;
    case BeaconHubClientFailure::Timeout:
        return u"timeout"_s;
    // Leaves the switch for the shared return below, which also answers a value outside the enum,
    // so the function returns a name on every path.
    case BeaconHubClientFailure::Unavailable:
        break;
    }
    return u"unavailable"_s;
}

QString wireName(BeaconHubClientFailureStage stage)
{
    return stage == BeaconHubClientFailureStage::Connect ? u"connect"_s : u"ticket"_s;
}

BeaconHubClientException::BeaconHubClientException(
    BeaconHubClientFailure failure, std::optional<BeaconHubClientFailureStage> stage)
    : DomainException(describe(failure, stage))
    , m_failure(failure)
    , m_stage(stage)
{
}

QString BeaconHubClientException::toString() const { return describe(m_failure, m_stage); }

} // namespace pelican
