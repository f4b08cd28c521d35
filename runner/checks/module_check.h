#pragma once

#include <QFile>

#include <cstdio>

// What the module checks share: whether a library is mapped into the process, and the failure
// line CTest looks for.

inline bool libraryMapped(const char* name)
{
#ifdef __linux__
    QFile maps(QStringLiteral("/proc/self/maps"));
    return maps.open(QIODevice::ReadOnly) && maps.readAll().contains(name);
#else
    (void)name;
    return false;
#endif
}

inline int fail(const char* what)
{
    std::printf("FAIL: %s\n", what);
    return 1;
}
