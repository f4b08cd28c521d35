#include "scribe/html_parser_binding.h"

// The parser's own names are defined below for the app alone (hidden): the module's calls must
// reach the parser, not come back here. A constant keeps the visibility it is first declared with.
struct GumboInternalOptions;
extern "C" __attribute__((visibility("hidden"))) const GumboInternalOptions kGumboDefaultOptions;

#include "native/html_parser_module.h"

#include <gumbo.h>

#include "core/program_module.h"
#include "log/log.h"

using namespace Qt::StringLiterals;

namespace pelican {

namespace {

const PelicanHtmlParserApi* htmlParser()
{
    static const PelicanHtmlParserApi* const api = [] {
        QString error;
        const void* answer = programModuleAnswer(u"pelican_html"_s, "pelican_html_parser_api", &error);
        if (!answer)
            Log::w(u"scribe"_s, u"html parser unavailable: "_s + error);
        return static_cast<const PelicanHtmlParserApi*>(answer);
    }();
    return api;
}

const void* realOptions(const PelicanHtmlParserApi& api, const GumboOptions* options)
{
    return options == &kGumboDefaultOptions ? api.defaultOptions : options;
}

} // namespace

bool htmlParserAvailable() { return htmlParser() != nullptr; }

} // namespace pelican

// Callers pass the address of these defaults; the forwarders hand the parser its own.
#define PELICAN_HTML_FORWARD extern "C" __attribute__((visibility("hidden")))

const GumboOptions kGumboDefaultOptions {};

PELICAN_HTML_FORWARD GumboOutput* gumbo_parse_with_options(
    const GumboOptions* options, const char* buffer, size_t length)
{
    const PelicanHtmlParserApi* api = pelican::htmlParser();
    return api ? static_cast<GumboOutput*>(
                     api->parseWithOptions(pelican::realOptions(*api, options), buffer, length))
               : nullptr;
}

PELICAN_HTML_FORWARD void gumbo_destroy_output(const GumboOptions* options, GumboOutput* output)
{
    const PelicanHtmlParserApi* api = pelican::htmlParser();
    if (api && output)
        api->destroyOutput(pelican::realOptions(*api, options), output);
}

PELICAN_HTML_FORWARD GumboAttribute* gumbo_get_attribute(const GumboVector* attrs, const char* name)
{
    const PelicanHtmlParserApi* api = pelican::htmlParser();
    return api ? static_cast<GumboAttribute*>(api->getAttribute(attrs, name)) : nullptr;
}

PELICAN_HTML_FORWARD const char* gumbo_normalized_tagname(GumboTag tag)
{
    const PelicanHtmlParserApi* api = pelican::htmlParser();
    return api ? api->normalizedTagname(int(tag)) : "";
}

PELICAN_HTML_FORWARD void gumbo_tag_from_original_text(GumboStringPiece* text)
{
    if (const PelicanHtmlParserApi* api = pelican::htmlParser())
        api->tagFromOriginalText(text);
}
