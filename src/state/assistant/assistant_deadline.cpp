/*
 * Builds the deadline error on PelicanError with one fixed message.
 */
#include "state/assistant/assistant_deadline.h"

namespace pelican {

AssistantDeadlineExceeded::AssistantDeadlineExceeded()
    : PelicanError(QStringLiteral("assistant deadline exceeded"))
{
}

} // namespace pelican
