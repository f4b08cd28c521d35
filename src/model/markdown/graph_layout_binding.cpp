/*
 * Defines the Graphviz functions the flowchart layout calls and passes each on through a table of
 * function pointers obtained from the `pelican_graph` module. The table is fetched at first need
 * and shared by all the forwarders. `gvContext` is the gate: it returns null without the module,
 * and the calls that build, lay out and free a graph rely on an earlier context that was not null.
 */
#include "model/markdown/graph_layout_binding.h"

#include "native/graph_layout_module.h"

#include <graphviz/gvc.h>

#include "core/program_module.h"
#include "log/log.h"

using namespace Qt::StringLiterals;

namespace pelican {

namespace {

const PelicanGraphLayoutApi* graphLayout()
{
    // A local static is initialised once, even with several threads calling. A failure is
    // therefore logged a single time and the null is kept: the module is not tried again in this
    // process.
    static const PelicanGraphLayoutApi* const api = [] {
        QString error;
        const void* answer = programModuleAnswer(u"pelican_graph"_s, "pelican_graph_layout_api", &error);
        if (!answer)
            Log::w(u"markdown"_s, u"graph layout unavailable: "_s + error);
        // The answer is untyped, so the cast holds only while module and app agree on the struct's
        // layout.
        return static_cast<const PelicanGraphLayoutApi*>(answer);
    }();
    return api;
}

// Every call but the context's comes after a context was had.
const PelicanGraphLayoutApi& loadedGraphLayout()
{
    const PelicanGraphLayoutApi* api = graphLayout();
    Q_ASSERT(api);
    return *api;
}

} // namespace

bool graphLayoutAvailable() { return graphLayout() != nullptr; }

} // namespace pelican

// The library's own names, for the app alone (hidden): the module's calls must reach the
// library, not come back here.
#define PELICAN_GRAPH_FORWARD extern "C" __attribute__((visibility("hidden")))

// The library's directed graph descriptor.
__attribute__((visibility("hidden"))) Agdesc_t Agdirected { 1, 0, 0, 1, 0, 0, 0, 0 };

PELICAN_GRAPH_FORWARD GVC_t* gvContext()
{
    const PelicanGraphLayoutApi* api = pelican::graphLayout();
    if (!api)
        return nullptr;
    // Callers pass `Agdirected` to `agopen` by value, so the module's descriptor has to be copied
    // in before the first graph is opened.
    Agdirected = *static_cast<const Agdesc_t*>(api->directed);
    return static_cast<GVC_t*>(api->context());
}

PELICAN_GRAPH_FORWARD Agraph_t* agopen(char* name, Agdesc_t desc, Agdisc_t* disc)
{
    // `desc` is this call's own copy, so its address is valid only until `open` returns.
    return static_cast<Agraph_t*>(pelican::loadedGraphLayout().open(name, &desc, disc));
}

PELICAN_GRAPH_FORWARD int agclose(Agraph_t* g) { return pelican::loadedGraphLayout().close(g); }

PELICAN_GRAPH_FORWARD Agnode_t* agnode(Agraph_t* g, char* name, int createflag)
{
    return static_cast<Agnode_t*>(pelican::loadedGraphLayout().node(g, name, createflag));
}

PELICAN_GRAPH_FORWARD Agnode_t* agfstnode(Agraph_t* g) {
    return static_cast<Agnode_t*>(pelican::loadedGraphLayout().firstNode(g));
}

PELICAN_GRAPH_FORWARD Agnode_t* agnxtnode(Agraph_t* g, Agnode_t* n)
{
    return static_cast<Agnode_t*>(pelican::loadedGraphLayout().nextNode(g, n));
}

PELICAN_GRAPH_FORWARD Agedge_t* agedge(Agraph_t* g, Agnode_t* t, Agnode_t* h, char* name, int createflag)
{
    return static_cast<Agedge_t*>(pelican::loadedGraphLayout().edge(g, t, h, name, createflag));
}

PELICAN_GRAPH_FORWARD int agsafeset(void* obj, char* name, char* value, char* def)
{
    return pelican::loadedGraphLayout().safeSet(obj, name, value, def);
}

// Set before the context is had: these load the module themselves.
PELICAN_GRAPH_FORWARD agerrlevel_t agseterr(agerrlevel_t level)
{
    // Without the module the level comes back unchanged; the caller then meets the null from
    // `gvContext`.
    const PelicanGraphLayoutApi* api = pelican::graphLayout();
    return api ? agerrlevel_t(api->setErrorLevel(int(level))) : level;
}

PELICAN_GRAPH_FORWARD agusererrf agseterrf(agusererrf f)
{
    const PelicanGraphLayoutApi* api = pelican::graphLayout();
    return api ? api->setErrorFunction(f) : nullptr;
}

PELICAN_GRAPH_FORWARD int gvLayout(GVC_t* gvc, graph_t* g, const char* engine)
{
    return pelican::loadedGraphLayout().layout(gvc, g, engine);
}

PELICAN_GRAPH_FORWARD int gvFreeLayout(GVC_t* gvc, graph_t* g)
{
    return pelican::loadedGraphLayout().freeLayout(gvc, g);
}
