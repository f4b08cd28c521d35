/*
 * Holds the one placement function of the process and loads the graph module when none is
 * registered. The module's entry stores it through registerMermaidPlacement, after which
 * loadGraphModule reads it back.
 */
#include "model/markdown/mermaid_placement.h"

#include "core/program_module.h"
#include "log/log.h"

#include <atomic>

using namespace Qt::StringLiterals;

namespace pelican {

namespace {

// Set on the thread that registers; read by the layout workers.
std::atomic<MermaidPlacement> g_placement = nullptr;

MermaidPlacement loadGraphModule()
{
    const QString failure = enterProgramModule(u"pelican_graph"_s, "pelican_graph_register");
    if (!failure.isEmpty()) {
        Log::w(u"markdown.mermaid"_s, u"graph layout module unavailable: "_s + failure);
        return nullptr;
    }
    return g_placement.load();
}

} // namespace

MermaidPlacement mermaidPlacement()
{
    if (const MermaidPlacement registered = g_placement.load())
        return registered;
    // Loading is tried once, even with several threads calling; a failure is remembered, yet a
    // later registration is still found.
    static const MermaidPlacement loaded = loadGraphModule();
    return loaded ? loaded : g_placement.load();
}

void registerMermaidPlacement(MermaidPlacement placement) { g_placement = placement; }

} // namespace pelican
