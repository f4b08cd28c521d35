/*
 * Decides which sources a player may open, and holds two process-wide slots: the factory of the Qt
 * player and the display-awake hook. Both slots are function-local statics that start empty and
 * are replaced whole by their setters.
 */
#include "media/playback/media_playback.h"

#include "media/backend/qt_media_module.h"

using namespace Qt::StringLiterals;

namespace pelican {

namespace {

std::function<void(bool)>& displayAwakeHook()
{
    static std::function<void(bool)> hook;
    return hook;
}

MediaPlaybackFactory& qtMediaPlaybackSlot()
{
    static MediaPlaybackFactory make;
    return make;
}

} // namespace

MediaPlayback::~MediaPlayback() = default;

std::optional<QUrl> mediaSourceUrl(const QString& source, const QStringList& protocols)
{
    const QString s = source.trimmed();
    if (s.isEmpty())
        return std::nullopt;
    const bool any = protocols.isEmpty();
    const QUrl parsed(s, QUrl::StrictMode);
    const QString scheme = parsed.scheme().toLower();
    // A Windows drive letter parses as a one-letter scheme: that is a path.
    const bool looksLikeUrl = parsed.isValid() && scheme.size() > 1;
    if (!looksLikeUrl || scheme == u"file"_s) {
        if (!any && !protocols.contains(u"file"_s))
            return std::nullopt;
        const QString path = looksLikeUrl ? parsed.toLocalFile() : s;
        if (path.isEmpty())
            return std::nullopt;
        return QUrl::fromLocalFile(path);
    }
    if (!any && !protocols.contains(scheme))
        return std::nullopt;
    if (!any && scheme != u"https"_s)
        return std::nullopt;
    if (parsed.host().isEmpty())
        return std::nullopt;
    return parsed;
}

std::unique_ptr<MediaPlayback> makeQtMediaPlayback(const MediaPlaybackConfig& config)
{
    return callQtMedia(qtMediaPlaybackSlot(), config);
}

void provideQtMediaPlayback(MediaPlaybackFactory make) { qtMediaPlaybackSlot() = std::move(make); }

void setMediaDisplayAwakeHook(std::function<void(bool)> hook) { displayAwakeHook() = std::move(hook); }

void noteMediaDisplayAwake(bool awake)
{
    // Calling an empty `std::function` throws, so an unset hook is skipped.
    if (displayAwakeHook())
        displayAwakeHook()(awake);
}

} // namespace pelican
