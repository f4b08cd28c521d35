/*
 * Starts the application by passing the runner's host on to `startEntry`.
 */
#include "main.h"

#include "entry_internal.h"

namespace pelican {

void runApp(const AppHost& host)
{
    startEntry(host);
}

} // namespace pelican
