#pragma once

// The graph layout library is a module next to the program, loaded at the first flowchart, so
// that it and its plug-in loader stay out of the first start. Its one C entry answers the
// library's functions used here, over its own types passed as untyped pointers (its headers stay
// in the two ends).

extern "C" {

struct PelicanGraphLayoutApi {
    /// The library's directed graph descriptor.
    const void* directed;
    void* (*open)(char* name, const void* descriptor, void* discipline);
    int (*close)(void* graph);
    void* (*node)(void* graph, char* name, int create);
    void* (*firstNode)(void* graph);
    void* (*nextNode)(void* graph, void* node);
    void* (*edge)(void* graph, void* tail, void* head, char* name, int create);
    int (*safeSet)(void* object, char* name, char* value, char* fallback);
    int (*setErrorLevel)(int level);
    int (*(*setErrorFunction)(int (*)(char*)))(char*);
    void* (*context)();
    int (*layout)(void* context, void* graph, const char* engine);
    int (*freeLayout)(void* context, void* graph);
};

/// The entry's name in the module, "pelican_graph_layout_api".
using PelicanGraphLayoutApiEntry = const PelicanGraphLayoutApi* (*)();

const PelicanGraphLayoutApi* pelican_graph_layout_api();

} // extern "C"
