#include "core/program_module.h"
#include "native/graph_layout_module.h"
#include "native/html_parser_module.h"

#include <QLibrary>

// A test or benchmark program sits away from the program's folder: it registers the graph layout
// and HTML parser modules of the build before its first use, where the app finds them beside it.
// The modules reach their libraries themselves: this program's forwarders are its own.
namespace {

const void* moduleAnswer(const char* name, const char* entry)
{
    QLibrary module(QStringLiteral(PELICAN_NATIVE_MODULE_DIR "/") + QLatin1StringView(name));
    using Entry = const void* (*)();
    const auto answer = reinterpret_cast<Entry>(module.resolve(entry));
    return answer ? answer() : nullptr;
}

const bool g_nativeModulesRegistered = [] {
    for (const char* entry : { "pelican_graph_layout_api", "pelican_html_parser_api" }) {
        const char* name = entry[8] == 'g' ? "pelican_graph" : "pelican_html";
        if (const void* answer = moduleAnswer(name, entry))
            pelican::registerProgramModule(entry, answer);
    }
    return true;
}();

} // namespace
