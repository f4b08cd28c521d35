/*
 * Gives each store failure kind a fixed lowercase word. The switch has no default, so the return
 * after it answers unknown for a value outside the enumerators.
 */
#include "state/assistant/assistant_store_result.h"

using namespace Qt::StringLiterals;

namespace pelican {

QString assistantStoreFailureKindName(AssistantStoreFailureKind kind)
{
    switch (kind) {
    case AssistantStoreFailureKind::Write:
        return u"write"_s;
    case AssistantStoreFailureKind::Read:
        return u"read"_s;
    case AssistantStoreFailureKind::Corrupt:
        return u"corrupt"_s;
    case AssistantStoreFailureKind::Retired:
        return u"retired"_s;
    case AssistantStoreFailureKind::Unknown:
        return u"unknown"_s;
    }
    return u"unknown"_s;
}

} // namespace pelican
