/*
 * Hands out one shared read-only token set, built on first use.
 */
#include "ui/workbench/workbench_tokens.h"

namespace pelican {

const WorkbenchTokens& workbenchTokens()
{
    static const WorkbenchTokens tokens;
    return tokens;
}

} // namespace pelican
