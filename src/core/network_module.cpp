/*
 * Holds the process-wide network implementation and loads its module on first demand. The module's
 * entry is expected to call `registerNetworkImplementation`, after which lookups skip the load.
 */
#include "core/network_module.h"

#include "core/program_module.h"

#include <atomic>

using namespace Qt::StringLiterals;

namespace pelican {

namespace {

NetworkImplementation g_implementation;
// Set once the implementation above is filled; read by any thread that makes a client.
std::atomic<bool> g_registered = false;

} // namespace

const NetworkImplementation* networkImplementation(QString* failure)
{
    if (!g_registered.load(std::memory_order_acquire)) {
        // A function-local static runs its initialiser once, with other threads waiting, so a
        // failed load is remembered and not tried again.
        static const QString loadFailure
            = enterProgramModule(u"pelican_net"_s, "pelican_net_register");
        if (!g_registered.load(std::memory_order_acquire)) {
            if (failure)
                *failure = loadFailure.isEmpty() ? u"the network module registered nothing"_s
                                                 : loadFailure;
            return nullptr;
        }
    }
    return &g_implementation;
}

void registerNetworkImplementation(const NetworkImplementation& implementation)
{
    g_implementation = implementation;
    // Stored after the struct is filled: the release pairs with the acquire loads, so a thread
    // that sees true also sees the pointers.
    g_registered.store(true, std::memory_order_release);
}

} // namespace pelican
