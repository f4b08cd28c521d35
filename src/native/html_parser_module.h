#pragma once

#include <cstddef>

// The HTML parser is a module next to the program, loaded at the first minutes read, so that
// its library stays out of the first start. Its one C entry answers the parser's functions,
// over the parser's own types passed as untyped pointers (its headers stay in the two ends).

extern "C" {

struct PelicanHtmlParserApi {
    const void* defaultOptions;
    void* (*parseWithOptions)(const void* options, const char* buffer, std::size_t length);
    void (*destroyOutput)(const void* options, void* output);
    void* (*getAttribute)(const void* attributes, const char* name);
    const char* (*normalizedTagname)(int tag);
    void (*tagFromOriginalText)(void* text);
};

/// The entry's name in the module, "pelican_html_parser_api".
using PelicanHtmlParserApiEntry = const PelicanHtmlParserApi* (*)();

const PelicanHtmlParserApi* pelican_html_parser_api();

} // extern "C"
