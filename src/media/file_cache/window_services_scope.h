#pragma once

#include <QObject>

namespace pelican {

class ChannelHost;
class NetworkImageCache;

/// What a window lends every view below it: the process's picture cache and the runner's
/// method channel. A preview, a painted row or a dialog opened anywhere in the window finds both
/// here, so no call site passes them along. Either may be missing (a test window, a build
/// without a runner): callers then show their fallback and hide what needs the missing part.
class WindowServicesScope : public QObject {
    Q_OBJECT
public:
    /// Becomes a child of `node` (which owns it).
    explicit WindowServicesScope(QObject* node);
    ~WindowServicesScope() override;

    /// The scope directly on `node`, made if it has none.
    static WindowServicesScope* ensure(QObject* node);
    /// The nearest scope at or above `context`, or nullptr.
    static WindowServicesScope* maybeOf(const QObject* context);

    /// `cache` must outlive its use here or be taken back with nullptr.
    void setImageCache(NetworkImageCache* cache) { m_images = cache; }
    NetworkImageCache* imageCache() const { return m_images; }

    /// `host` must outlive its use here or be taken back with nullptr.
    void setChannelHost(ChannelHost* host) { m_channels = host; }
    ChannelHost* channelHost() const { return m_channels; }

    /// The nearest scope's cache or channel at or above `context`, or nullptr.
    static NetworkImageCache* imageCacheOf(const QObject* context);
    static ChannelHost* channelHostOf(const QObject* context);

private:
    NetworkImageCache* m_images = nullptr;
    ChannelHost* m_channels = nullptr;
};

} // namespace pelican
