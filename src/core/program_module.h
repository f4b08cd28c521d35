#pragma once

#include <QString>

namespace pelican {

/// Loads the module `name` from the program's folder and calls its entry `entry`, a C function
/// without arguments. The module stays loaded. Answers why it could not, empty once the entry ran.
QString enterProgramModule(const QString& name, const char* entry);

} // namespace pelican

/// Declares a module's entry, found by `enterProgramModule` under its C name.
#if defined(_WIN32)
#define PELICAN_MODULE_ENTRY extern "C" __declspec(dllexport)
#else
#define PELICAN_MODULE_ENTRY extern "C" __attribute__((visibility("default")))
#endif
