/*
 * Resolves a named C function in a library beside the program and runs it.
 */
#include "core/program_module.h"

#include <QCoreApplication>
#include <QLibrary>

namespace pelican {

QString enterProgramModule(const QString& name, const char* entry)
{
    // QLibrary unloads only when asked.
    QLibrary module(QCoreApplication::applicationDirPath() + u'/' + name);
    using Enter = void (*)();
    // resolve loads the library first, so a null covers both a missing file and a missing symbol.
    const auto enter = reinterpret_cast<Enter>(module.resolve(entry));
    if (!enter)
        return module.errorString();
    enter();
    return {};
}

} // namespace pelican
