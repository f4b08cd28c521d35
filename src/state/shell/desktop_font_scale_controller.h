#pragma once

#include "core/controller_base.h"
#include "core/task.h"
#include "state/shell/desktop_font_scale_store.h"

namespace pelican {

enum class DesktopFontScaleBoundary { None, Minimum, Maximum };

/// What one key press did: the percentage after it, whether it moved, which bound refused it.
struct DesktopFontScaleChange {
    int percent;
    bool changed;
    DesktopFontScaleBoundary boundary;
    bool operator==(const DesktopFontScaleChange&) const = default;
};

/// The user's desktop text percentage, 80..160 in steps of 10. Every applied change is saved
/// without waiting; after `dispose` nothing changes and nothing is written.
class DesktopFontScaleController : public ControllerBase {
    Q_OBJECT
public:
    /// `store` must outlive the controller.
    explicit DesktopFontScaleController(DesktopFontScaleStore* store, QObject* parent = nullptr);
    ~DesktopFontScaleController() override;

    int percent() const { return m_percent; }
    qreal factor() const { return m_percent / 100.0; }

    DesktopFontScaleChange increase();
    DesktopFontScaleChange decrease();
    DesktopFontScaleChange reset();
    /// Takes the stored value unless the user changed the scale meanwhile (or disposed).
    Task<> load();

    /// The notice text of a change.
    static QString noticeText(const DesktopFontScaleChange& change);

private:
    DesktopFontScaleChange apply(int percent);

    DesktopFontScaleStore* m_store;
    int m_percent = DesktopFontScaleStore::kReset;
};

} // namespace pelican
