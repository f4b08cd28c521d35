#pragma once

namespace pelican {

// The graph layout library's functions, as the flowchart layout calls them, forward to the
// layout module, loaded from the program's folder at the first call (`pelican_graph`). A
// program that links the library itself registers it instead (`registerProgramModule`).

/// The library is there (loads the module once). When it is not, there is no layout context
/// and the flowchart layout reports "Layout unavailable".
bool graphLayoutAvailable();

} // namespace pelican
