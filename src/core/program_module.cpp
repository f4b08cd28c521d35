#include "core/program_module.h"

#include <QCoreApplication>
#include <QLibrary>

#include <cstring>
#include <mutex>
#include <utility>
#include <vector>

namespace pelican {

namespace {

struct Registered {
    std::mutex mutex;
    std::vector<std::pair<const char*, const void*>> answers;
};

Registered& registered()
{
    static auto* all = new Registered; // registered before main, read until the end
    return *all;
}

} // namespace

void* programModuleEntry(const QString& name, const char* entry, QString* error)
{
    QLibrary module(QCoreApplication::applicationDirPath() + u'/' + name);
    // Left loaded when the object goes: the entry's code lives in it.
    void* found = reinterpret_cast<void*>(module.resolve(entry));
    if (!found && error)
        *error = module.errorString();
    return found;
}

void registerProgramModule(const char* entry, const void* answer)
{
    Registered& all = registered();
    const std::lock_guard lock(all.mutex);
    all.answers.emplace_back(entry, answer);
}

const void* registeredProgramModule(const char* entry)
{
    Registered& all = registered();
    const std::lock_guard lock(all.mutex);
    for (const auto& [name, answer] : all.answers) {
        if (std::strcmp(name, entry) == 0)
            return answer;
    }
    return nullptr;
}

const void* programModuleAnswer(const QString& name, const char* entry, QString* error)
{
    if (const void* answer = registeredProgramModule(entry))
        return answer;
    using Entry = const void* (*)();
    const auto found = reinterpret_cast<Entry>(programModuleEntry(name, entry, error));
    return found ? found() : nullptr;
}

} // namespace pelican
