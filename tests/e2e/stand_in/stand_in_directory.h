#pragma once

#include "core/json.h"
#include "stand_in/stand_in_fixture.h"
#include "support/fake_http_server.h"

#include <QString>

#include <optional>

namespace pelican::test {

/// The enterprise directory of the identity gateway: staff search, the department tree and the
/// resolution of a selection into members. The tree is fixed: the company, its purchasing
/// department with the fabric team under it, and the sample room; staff sit where their
/// department name says.
class StandInDirectory {
public:
    /// The gateway's answer to a directory action of `params` ("jsonParam", the session
    /// checked) for the people of `fixture`; none for another action.
    static std::optional<FakeHttpReply> gatewayAction(
        const QString& action, const Json& params, const StandInFixture& fixture);
};

} // namespace pelican::test
