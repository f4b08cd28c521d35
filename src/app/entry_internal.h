#pragma once

#include "assembly/home_page.h"
#include "core/completer.h"
#include "core/task.h"
#include "net/im/room_client_metadata.h"

#include <functional>
#include <memory>
#include <optional>

namespace pelican {

struct AppHost;
class ChannelHost;
class CompassMobileApp;
class PackageInfoSource;
struct PackageInfo;
class UpdateController;

/// What process start is made of; the defaults are the production parts, tests put fakes in.
struct EntryInputs {
    /// Fills the process's update slot and answers its controller (may be null); none: the
    /// Windows update wiring.
    std::function<Task<UpdateController*>(ChannelHost*)> updateWiring {};
    /// Brings up the media playback runtime; throws when it cannot. None: an installed backend
    /// plugin, or else a player probe.
    std::function<void()> initialiseMedia {};
    /// The installed package's metadata; none: what the build itself says.
    std::shared_ptr<const PackageInfoSource> package {};
    /// Opens and attaches the daily log files; any failure is swallowed. None: the process's
    /// own log files.
    std::function<Task<>()> openLogs {};
    /// What the home page is made with (the channels are the host's).
    HomePageInputs home {};
};

/// The IM client metadata of the installed package; when the package cannot be read or its
/// version or build is refused, the fallback with one "im" warning naming the error's type.
RoomClientMetadata clientMetadataOfPackage(const PackageInfoSource& source);

/// Routes Qt's critical and fatal messages into "crash" error lines, then hands each to the
/// handler that was installed before (or Qt's own printer).
void installFrameworkErrorHook();

/// Process start, in order: the update wiring (not awaited), the error hooks, the log files in
/// the background, then the media runtime; once it is ready (or failed), the update wiring is
/// awaited, the package metadata read and the root app shown in the host's window. Answers the
/// root app once it shows (null without a window).
SharedFuture<CompassMobileApp*> startEntry(const AppHost& host, EntryInputs parts = {});

} // namespace pelican
