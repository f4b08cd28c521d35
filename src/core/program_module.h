#pragma once

#include <QString>

namespace pelican {

/// The C entry `entry` of the module `name` in the program's folder (the platform's suffix
/// added), loaded now and kept loaded; null with the loader's reason in `error` when the module
/// or its entry is not there. Only the program's own folder is searched.
void* programModuleEntry(const QString& name, const char* entry, QString* error);

/// Makes `answer` what the module entry `entry` answers in this program, in place of loading the
/// module: for a program that links the module's library itself (tests, benchmarks). Before the
/// first use; any thread.
void registerProgramModule(const char* entry, const void* answer);

/// What was registered for `entry`, or null.
const void* registeredProgramModule(const char* entry);

/// What `entry` answers, a C entry without arguments that returns a pointer: the registered
/// answer, else that of the module `name` loaded now; null with the reason in `error`.
const void* programModuleAnswer(const QString& name, const char* entry, QString* error);

} // namespace pelican
