/*
 * Decodes local pictures in a worker and shares each result between callers. load answers from the
 * kept pictures first, then joins a decode already running for the same key, and only then starts
 * one. The key holds the file's size and modification time, so a changed file misses both tables.
 * All tables live in a State held by shared pointer, which a waiting load keeps alive.
 */
#include "media/files/local_picture_loader.h"

#include "core/completer.h"
#include "core/worker_pool.h"

#include <QDateTime>
#include <QFileInfo>
#include <QImageReader>
#include <QtConcurrent/QtConcurrentRun>
#include <qcoro/qcorofuture.h>

#include <algorithm>
#include <list>

namespace pelican {

namespace {

/// A file at one drawn size, as it was when read: a replaced file has another stamp.
QString pictureKey(const QString& path, QSize box)
{
    const QFileInfo info(path);
    return QStringLiteral("%1|%2x%3|%4|%5")
        .arg(path)
        .arg(box.width())
        .arg(box.height())
        .arg(info.size())
        .arg(info.lastModified().toMSecsSinceEpoch());
}

// Not owned: a test's loader must live until this is set back to null.
LocalPictureLoader* g_sharedOverride = nullptr;

} // namespace

struct LocalPictureLoader::State {
    Decoder decoder;
    QHash<QString, QImage> kept;
    std::list<QString> order; ///< oldest first
    QHash<QString, SharedFuture<QImage>> inflight;

    void keep(const QString& key, const QImage& image)
    {
        // The order list holds a key once; a second entry would later evict a picture that was
        // just renewed.
        if (kept.contains(key))
            order.remove(key);
        kept.insert(key, image);
        order.push_back(key);
        while (int(order.size()) > kCapacity) {
            kept.remove(order.front());
            order.pop_front();
        }
    }
};

LocalPictureLoader::LocalPictureLoader(Decoder decoder)
    : m_state(std::make_shared<State>())
{
    m_state->decoder = decoder ? std::move(decoder) : Decoder(&LocalPictureLoader::decode);
}

LocalPictureLoader::~LocalPictureLoader() = default;

LocalPictureLoader& LocalPictureLoader::shared()
{
    if (g_sharedOverride)
        return *g_sharedOverride;
    static LocalPictureLoader loader;
    return loader;
}

void LocalPictureLoader::setSharedForTesting(LocalPictureLoader* loader)
{
    g_sharedOverride = loader;
}

QImage LocalPictureLoader::cached(const QString& path, QSize box) const
{
    return m_state->kept.value(pictureKey(path, box));
}

Task<QImage> LocalPictureLoader::load(QString path, QSize box)
{
    const auto state = m_state;
    const QString key = pictureKey(path, box);
    if (const auto kept = state->kept.constFind(key); kept != state->kept.cend())
        co_return *kept;
    if (const auto running = state->inflight.constFind(key); running != state->inflight.cend()) {
        // Copied out of the hash, which may change while this waits.
        const SharedFuture<QImage> shared = *running;
        co_return co_await shared;
    }
    Completer<QImage> done;
    state->inflight.insert(key, done.future());
    QImage image;
    try {
        image = co_await QtConcurrent::run(workerPool(), state->decoder, path, box);
    } catch (...) {
        // A throwing decoder counts as a null picture, so the steps below still run and the
        // waiters get an answer.
        image = QImage();
    }
    // The tables are settled before the waiters are answered. A null picture is not kept, so the
    // next load tries again.
    state->inflight.remove(key);
    if (!image.isNull())
        state->keep(key, image);
    done.complete(image);
    co_return image;
}

QImage LocalPictureLoader::decode(const QString& path, QSize box)
{
    QImageReader reader(path);
    reader.setAutoTransform(true);
    QSize natural = reader.size();
    if (natural.isValid() && box.width() > 0 && box.height() > 0) {
        // The orientation may turn the picture: the box is matched against it as shown.
        if (reader.transformation() & QImageIOHandler::TransformationRotate90)
            natural.transpose();
        // The larger ratio makes the picture cover the box: 4000x3000 into 400x400 gives max(0.1,
        // 0.133), so 533x400. A ratio of 1 or more leaves the size alone.
        const qreal f = std::max(qreal(box.width()) / natural.width(), qreal(box.height()) / natural.height());
        if (f < 1) {
            QSize scaled(std::max(1, qRound(natural.width() * f)), std::max(1, qRound(natural.height() * f)));
            if (reader.transformation() & QImageIOHandler::TransformationRotate90)
                scaled.transpose();
            // The reader scales before it turns the picture, hence the size in stored orientation.
            reader.setScaledSize(scaled);
        }
    }
    return reader.read();
}

} // namespace pelican
