#pragma once

#include "core/life_guard.h"

#include <QImage>
#include <QObject>
#include <QString>

namespace pelican {

/// One network photo a view shows: loads through the image cache of the view's scope and tells
/// the view when it changes. A view shows its fallback face unless `isLoaded()`.
class ImageSlot : public QObject {
    Q_OBJECT
public:
    enum class State { Empty, Loading, Loaded, Failed };

    /// `view` is the widget whose scopes provide the cache; the slot is its child.
    explicit ImageSlot(QObject* view);
    ~ImageSlot() override;

    /// Starts loading `url` (trimmed; blank means none) at `decodeSide` physical pixels.
    void setUrl(const QString& url, int decodeSide = 0);
    QString url() const { return m_url; }
    State state() const { return m_state; }
    bool isLoaded() const { return m_state == State::Loaded; }
    const QImage& image() const { return m_image; }

Q_SIGNALS:
    void changed();

private:
    void start();

    QString m_url;
    int m_side = 0;
    State m_state = State::Empty;
    QImage m_image;
    LifeGuard m_life;
};

} // namespace pelican
