#include "native/graph_layout_module.h"

#include <graphviz/gvc.h>

#include <type_traits>

#if defined(_WIN32)
#define PELICAN_GRAPH_EXPORT __declspec(dllexport)
#else
#define PELICAN_GRAPH_EXPORT __attribute__((visibility("default")))
#endif

namespace {

Agraph_t* graph(void* g) { return static_cast<Agraph_t*>(g); }
Agnode_t* node(void* n) { return static_cast<Agnode_t*>(n); }

const PelicanGraphLayoutApi kApi {
    &Agdirected,
    [](char* name, const void* descriptor, void* discipline) -> void* {
        return agopen(name, *static_cast<const Agdesc_t*>(descriptor), static_cast<Agdisc_t*>(discipline));
    },
    [](void* g) { return agclose(graph(g)); },
    [](void* g, char* name, int create) -> void* { return agnode(graph(g), name, create); },
    [](void* g) -> void* { return agfstnode(graph(g)); },
    [](void* g, void* n) -> void* { return agnxtnode(graph(g), node(n)); },
    [](void* g, void* tail, void* head, char* name, int create) -> void* {
        return agedge(graph(g), node(tail), node(head), name, create);
    },
    [](void* object, char* name, char* value, char* fallback) { return agsafeset(object, name, value, fallback); },
    [](int level) { return int(agseterr(agerrlevel_t(level))); },
    [](int (*f)(char*)) -> int (*)(char*) { return agseterrf(f); },
    []() -> void* { return gvContext(); },
    [](void* context, void* g, const char* engine) {
        return gvLayout(static_cast<GVC_t*>(context), graph(g), engine);
    },
    [](void* context, void* g) { return gvFreeLayout(static_cast<GVC_t*>(context), graph(g)); },
};

} // namespace

extern "C" PELICAN_GRAPH_EXPORT const PelicanGraphLayoutApi* pelican_graph_layout_api()
{
    static_assert(std::is_same_v<decltype(&pelican_graph_layout_api), PelicanGraphLayoutApiEntry>);
    return &kApi;
}
