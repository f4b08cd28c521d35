#pragma once

#include <utility>

namespace pelican {

// The Qt Multimedia implementations (players, recorders, the camera) are a module of their own,
// so that Qt Multimedia and the sound libraries it pulls in load at the first use of media, not
// at process start. Registering them fills the factories of the layers that use them.

/// Makes the implementations ready: the first call loads the module from the program's folder
/// unless this program registered them itself. False when they are not there. UI thread.
bool ensureQtMedia();

/// Said by the registration once every factory is set.
void markQtMediaRegistered();

/// A `StateError` "media module unavailable".
[[noreturn]] void throwQtMediaUnavailable();

/// Calls `factory`, which the registration sets, once the implementations are ready.
template <typename Factory, typename... Args>
decltype(auto) callQtMedia(const Factory& factory, Args&&... args)
{
    if (!ensureQtMedia() || !factory)
        throwQtMediaUnavailable();
    return factory(std::forward<Args>(args)...);
}

} // namespace pelican
