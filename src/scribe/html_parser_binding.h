#pragma once

namespace pelican {

// The HTML parser's functions, as the readers of minutes call them, forward to the parser
// module, loaded from the program's folder at the first call (`pelican_html`). A program that
// links the parser itself registers it instead (`registerProgramModule`).

/// The parser is there (loads the module once). When it is not, a parse answers no document.
bool htmlParserAvailable();

} // namespace pelican
