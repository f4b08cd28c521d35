#pragma once

#include "core/task.h"

#include <QHash>
#include <QImage>
#include <QSize>
#include <QString>

#include <functional>
#include <memory>

namespace pelican {

/// Photos on this device decoded for the size they are drawn at: the decoding runs in a worker
/// (a 12 MP photo takes far longer than a frame), each file and size once, and the last
/// `kCapacity` pictures are kept so that a row built again draws at once. Not tied to any
/// signed-in person: the pictures are the user's own files. UI thread only.
class LocalPictureLoader {
public:
    static constexpr int kCapacity = 48;
    /// Runs in the worker: the picture at `path` covering `box` (device pixels), or null.
    using Decoder = std::function<QImage(const QString& path, QSize box)>;

    explicit LocalPictureLoader(Decoder decoder = {});
    ~LocalPictureLoader();
    LocalPictureLoader(const LocalPictureLoader&) = delete;
    LocalPictureLoader& operator=(const LocalPictureLoader&) = delete;

    /// The loader the assistant's message images use (a test may put another in its place).
    static LocalPictureLoader& shared();
    static void setSharedForTesting(LocalPictureLoader* loader);

    /// The picture of `path` scaled down to cover `box`; null for a missing or undecodable
    /// file. A file changed since it was kept is decoded anew.
    Task<QImage> load(QString path, QSize box);
    /// The kept picture, without waiting; null when there is none.
    QImage cached(const QString& path, QSize box) const;

    /// What the worker runs by default: reads at the scaled size, the orientation applied.
    static QImage decode(const QString& path, QSize box);

private:
    struct State;
    std::shared_ptr<State> m_state;
};

} // namespace pelican
