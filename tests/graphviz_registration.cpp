#include "model/graphviz/mermaid_graphviz.h"

// A test program links the Graphviz placement and registers it before its tests, where the app
// loads it as its graph layout module.
namespace {
const bool g_graphvizRegistered = (pelican::registerGraphvizMermaidPlacement(), true);
} // namespace
