#pragma once

#include <QHash>
#include <QObject>
#include <QString>

class QImage;
class QWidget;

namespace pelican {

class ImageSlot;

/// The network photos of a painted list (faces of rows, tiles, cards and chips): one loader per
/// URL and decode size, made when a row first asks while painting; a photo that arrives
/// repaints the view. Past `capacity` the photos not asked for by the last two paints of the
/// view give way, so a view that paints more faces at once than that keeps them all instead of
/// fetching them again and again. Loads go through the image cache lent to the view, so a list
/// outside every lent cache draws its fallbacks. UI thread only.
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

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    struct Loader {
        ImageSlot* slot = nullptr;
        quint64 paint = 0;
    };
    void trim();

    QWidget* m_view;
    int m_capacity;
    /// Counts the view's paints; a loader remembers the last one that asked for it.
    quint64 m_paint = 1;
    QHash<QString, Loader> m_loaders;
};

} // namespace pelican
