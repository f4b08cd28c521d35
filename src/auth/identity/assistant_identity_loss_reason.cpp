/*
 * Turns each loss reason into a fixed text made of the enum's name and the value's name.
 */
#include "auth/identity/assistant_identity_loss_reason.h"

using namespace Qt::Literals::StringLiterals;

namespace pelican {

QString toString(AssistantIdentityLossReason reason)
{
    switch (reason) {
    case AssistantIdentityLossReason::VantorUnauthorized:
        return u"AssistantIdentityLossReason.vantorUnauthorized"_s;
    case AssistantIdentityLossReason::VantorForbidden:
        return u"AssistantIdentityLossReason.vantorForbidden"_s;
    case AssistantIdentityLossReason::ExplicitLogout:
        return u"AssistantIdentityLossReason.explicitLogout"_s;
    }
    // Reached only by a value outside the enumerators, such as one made by a cast; the result is a
    // null string.
    return {};
}

} // namespace pelican
