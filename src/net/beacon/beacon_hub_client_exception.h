#pragma once

#include "core/errors.h"

#include <optional>

namespace pelican {

/// Why the hub link could not carry a request. The names are read by other parts.
enum class BeaconHubClientFailure {
    AuthRejected, ///< the hub refused the credential (close 1008 "unauthorized"); sticky
    BadResponse, ///< a frame broke the protocol; the connection was dropped
    Closed, ///< the client, borrower or shared connection was closed
    Timeout, ///< no result within the request's time-out
    Unavailable, ///< no usable connection
};

/// Where opening a connection failed; only `Unavailable` carries a stage.
enum class BeaconHubClientFailureStage { Connect, Ticket };

/// "authRejected", "badResponse", "closed", "timeout", "unavailable".
QString wireName(BeaconHubClientFailure failure);
/// "connect", "ticket".
QString wireName(BeaconHubClientFailureStage stage);

/// A request the hub link could not carry. Text form
/// "BeaconHubClientException(failure: BeaconHubClientFailure.timeout, stage: unknown)".
class BeaconHubClientException : public DomainException {
public:
    explicit BeaconHubClientException(BeaconHubClientFailure failure,
        std::optional<BeaconHubClientFailureStage> stage = std::nullopt);
    BeaconHubClientFailure failure() const { return m_failure; }
    std::optional<BeaconHubClientFailureStage> stage() const { return m_stage; }
    QString toString() const override;

private:
    BeaconHubClientFailure m_failure;
    std::optional<BeaconHubClientFailureStage> m_stage;
};

} // namespace pelican
