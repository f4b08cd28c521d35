#pragma once

class QWidget;

namespace pelican {

class ChannelHost;
class ReaderWindow;

/// Registers the Linux stand-ins for the native ends: file reveal through the desktop's file
/// manager, the large text reader in `reader`, an update channel that never installs, and text
/// recognition when the build has the recogniser.
/// `host` and `reader` must outlive every call.
void registerStandInChannels(ChannelHost& host, ReaderWindow& reader);

} // namespace pelican
