/*
 * Keeps one process-wide factory for Qt Multimedia players, filled by registration, and lets a
 * scope object replace it for the objects below its node.
 */
#include "ui/artifact/local_media_player.h"

#include "core/scope_lookup.h"
#include "media/backend/qt_media_module.h"

namespace pelican {

namespace {

// Made on first use, so registration may run during static initialisation in any order.
LocalMediaPlayerFactory& qtLocalMediaPlayerSlot()
{
    static LocalMediaPlayerFactory make;
    return make;
}

} // namespace

std::unique_ptr<LocalMediaPlayer> makeQtLocalMediaPlayer(bool video)
{
    return callQtMedia(qtLocalMediaPlayerSlot(), video);
}

void provideQtLocalMediaPlayer(LocalMediaPlayerFactory make)
{
    qtLocalMediaPlayerSlot() = std::move(make);
}

LocalMediaPlayerScope::LocalMediaPlayerScope(LocalMediaPlayerFactory factory, QObject* node)
    : QObject(node)
    , m_factory(std::move(factory))
{
}

LocalMediaPlayerFactory LocalMediaPlayerScope::of(const QObject* context)
{
    // A nearest scope with an empty factory counts as none.
    if (auto* scope = findScope<LocalMediaPlayerScope>(context); scope && scope->m_factory)
        return scope->m_factory;
    return makeQtLocalMediaPlayer;
}

} // namespace pelican
