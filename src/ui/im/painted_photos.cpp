#include "ui/im/painted_photos.h"

#include "ui/kit/image_slot.h"

#include <QWidget>

#include <algorithm>


namespace pelican {

PaintedPhotos::PaintedPhotos(QWidget* view, int capacity)
    : QObject(view)
    , m_view(view)
    , m_capacity(std::max(1, capacity))
{
}

PaintedPhotos::~PaintedPhotos() = default;

const QImage* PaintedPhotos::photo(const QString& url, int decodeSide)
{
    const QString trimmed = url.trimmed();
    if (trimmed.isEmpty())
        return nullptr;
    const QString key = QString::number(decodeSide) + u' ' + trimmed;
    auto it = m_loaders.find(key);
    if (it == m_loaders.end()) {
        if (m_loaders.size() >= m_capacity) {
            // The row painted longest ago gives up its loader (and its decoded photo).
            auto stalest = std::min_element(m_loaders.begin(), m_loaders.end(),
                [](const Loader& a, const Loader& b) { return a.used < b.used; });
            stalest->slot->deleteLater();
            m_loaders.erase(stalest);
        }
        auto* slot = new ImageSlot(this);
        slot->setUrl(trimmed, decodeSide);
        // After the start: a photo already in the cache is drawn by this paint without another.
        connect(slot, &ImageSlot::changed, m_view, qOverload<>(&QWidget::update));
        it = m_loaders.insert(key, Loader { slot, 0 });
    }
    it->used = ++m_tick;
    return it->slot->isLoaded() ? &it->slot->image() : nullptr;
}

} // namespace pelican
