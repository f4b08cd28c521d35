#pragma once

#include <QString>

namespace pelican {

/// Loads the module `name` from the program's folder and calls its entry `entry`, a C function
/// without arguments. The module stays loaded. Answers why it could not, empty once the entry ran.
QString enterProgramModule(const QString& name, const char* entry);

} // namespace pelican
