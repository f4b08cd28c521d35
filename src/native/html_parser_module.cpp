#include "native/html_parser_module.h"

#include <gumbo.h>

#include <type_traits>

#if defined(_WIN32)
#define PELICAN_HTML_EXPORT __declspec(dllexport)
#else
#define PELICAN_HTML_EXPORT __attribute__((visibility("default")))
#endif

namespace {

const GumboOptions* options(const void* options) { return static_cast<const GumboOptions*>(options); }

const PelicanHtmlParserApi kApi {
    &kGumboDefaultOptions,
    [](const void* o, const char* buffer, std::size_t length) -> void* {
        return gumbo_parse_with_options(options(o), buffer, length);
    },
    [](const void* o, void* output) { gumbo_destroy_output(options(o), static_cast<GumboOutput*>(output)); },
    [](const void* attributes, const char* name) -> void* {
        return gumbo_get_attribute(static_cast<const GumboVector*>(attributes), name);
    },
    [](int tag) { return gumbo_normalized_tagname(GumboTag(tag)); },
    [](void* text) { gumbo_tag_from_original_text(static_cast<GumboStringPiece*>(text)); },
};

} // namespace

extern "C" PELICAN_HTML_EXPORT const PelicanHtmlParserApi* pelican_html_parser_api()
{
    static_assert(std::is_same_v<decltype(&pelican_html_parser_api), PelicanHtmlParserApiEntry>);
    return &kApi;
}
