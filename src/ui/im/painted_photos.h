#pragma once

#include <QHash>
#include <QObject>
#include <QString>

class QImage;
class QWidget;

namespace pelican {

class ImageSlot;

/// The network photos of a painted list (avatars of rows and chips): one loader per URL and
/// decode size, made when a row first asks while painting and kept for the `capacity` most
/// recently painted; a photo that arrives repaints the view. Loads go through the image cache
/// of the view's scope, so a list outside every scope draws its fallbacks. UI thread only.
class PaintedPhotos : public QObject {
    Q_OBJECT
public:
    static constexpr int kDefaultCapacity = 128;

    /// `view` (the owner) is repainted when a photo arrives.
    explicit PaintedPhotos(QWidget* view, int capacity = kDefaultCapacity);
    ~PaintedPhotos() override;

    /// The photo at `url` decoded at `decodeSide` physical pixels, or null while it loads, when
    /// it failed or when `url` is blank.
    const QImage* photo(const QString& url, int decodeSide);
    int loaderCount() const { return int(m_loaders.size()); }

private:
    struct Loader {
        ImageSlot* slot = nullptr;
        quint64 used = 0;
    };
    QWidget* m_view;
    int m_capacity;
    quint64 m_tick = 0;
    QHash<QString, Loader> m_loaders;
};

} // namespace pelican
