#pragma once

// What the module checks share: whether a library is mapped into this process, and the failure
// line CTest looks for.

#include <QFile>

#include <cstdio>

namespace pelican::checks {

/// A library whose file name contains `name` is loaded (Linux; elsewhere always true).
inline bool libraryLoaded(const char* name)
{
#ifdef __linux__
    QFile maps(QStringLiteral("/proc/self/maps"));
    return maps.open(QIODevice::ReadOnly) && maps.readAll().contains(name);
#else
    (void)name;
    return true;
#endif
}

inline int fail(const char* what)
{
    std::printf("FAIL: %s\n", what);
    return 1;
}

} // namespace pelican::checks
