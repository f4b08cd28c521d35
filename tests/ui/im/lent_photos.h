#pragma once

#include "core/http_client.h"
#include "media/file_cache/network_image_cache.h"
#include "media/file_cache/window_services_scope.h"
#include "support/fake_http_server.h"
#include "support/test_images.h"

#include <QColor>
#include <QImage>
#include <QWidget>

namespace pelican::test {

/// One-colour photos on a loopback server and a picture cache lent to `window`, as the home
/// page lends the process's cache: what the face tests of the painted lists share.
struct LentPhotos {
    explicit LentPhotos(QObject* window) { WindowServicesScope::ensure(window)->setImageCache(&cache); }

    /// The address of a 64×64 photo of `colour` at "/<name>.png".
    QString serve(const QString& name, QColor colour)
    {
        const QString path = u'/' + name + QStringLiteral(".png");
        server.route("GET", path, FakeHttpReply::text(200, pngBytes(QSize(64, 64), colour), "image/png"));
        return server.url(path).toString();
    }

    FakeHttpServer server;
    HttpClient client;
    NetworkImageCache cache { &client };
};

/// The colour `widget` shows at `at` (logical pixels).
inline QColor shownColour(QWidget* widget, QPointF at)
{
    return widget->grab().toImage().pixelColor((at * widget->devicePixelRatioF()).toPoint());
}

} // namespace pelican::test
