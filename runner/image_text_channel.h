#pragma once

namespace pelican {

class ChannelHost;

/// Answers "com.orbel.pelican/image_text" "recognize" with the system's recogniser on a worker,
/// one recognition at a time (a second one answers "busy"). Without the recogniser in the build
/// the channel stays without a handler. `host` must outlive every call.
void registerImageTextChannel(ChannelHost& host);

} // namespace pelican
