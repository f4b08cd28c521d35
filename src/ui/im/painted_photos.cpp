#include "ui/im/painted_photos.h"

#include "ui/kit/paint/image_slot.h"

#include <QEvent>
#include <QWidget>

#include <algorithm>
#include <utility>
#include <vector>

namespace pelican {

PaintedPhotos::PaintedPhotos(QWidget* view, int capacity)
    : QObject(view)
    , m_view(view)
    , m_capacity(std::max(1, capacity))
{
    view->installEventFilter(this);
}

PaintedPhotos::~PaintedPhotos() = default;

bool PaintedPhotos::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_view && event->type() == QEvent::Paint)
        ++m_paint;
    return false;
}

const QImage* PaintedPhotos::photo(const QString& url, int decodeSide)
{
    const QString trimmed = url.trimmed();
    if (trimmed.isEmpty())
        return nullptr;
    const QString key = QString::number(decodeSide) + u' ' + trimmed;
    auto it = m_loaders.find(key);
    if (it == m_loaders.end()) {
        if (m_loaders.size() >= m_capacity)
            trim();
        auto* slot = new ImageSlot(this);
        slot->setUrl(trimmed, decodeSide);
        // After the start: a photo already in the cache is drawn by this paint without another.
        connect(slot, &ImageSlot::changed, m_view, qOverload<>(&QWidget::update));
        it = m_loaders.insert(key, Loader { slot, 0 });
    }
    it->paint = m_paint;
    return it->slot->isLoaded() ? &it->slot->image() : nullptr;
}

void PaintedPhotos::trim()
{
    // The faces painted longest ago give up their loaders (and decoded photos), down to the
    // capacity; those of this paint and the one before stay whatever their number.
    std::vector<std::pair<quint64, QString>> stale;
    for (auto it = m_loaders.cbegin(); it != m_loaders.cend(); ++it) {
        if (it->paint + 1 < m_paint)
            stale.emplace_back(it->paint, it.key());
    }
    const qsizetype excess = m_loaders.size() - m_capacity + 1;
    if (excess <= 0 || stale.empty())
        return;
    const auto drop = std::min(size_t(excess), stale.size());
    std::partial_sort(stale.begin(), stale.begin() + qsizetype(drop), stale.end());
    for (size_t i = 0; i < drop; ++i)
        m_loaders.take(stale[i].second).slot->deleteLater();
}

} // namespace pelican
