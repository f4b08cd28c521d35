/*
 * Wraps a composer in a glass panel, either flat and edge to edge or a rounded floating card, and
 * computes the bottom inset left once the keyboard is counted.
 */
#include "ui/composer/composer_dock.h"

#include "ui/kit/controls/glass_panel.h"
#include "ui/kit/style/theme.h"

#include <QGuiApplication>
#include <QInputMethod>
#include <QWidget>

#include <algorithm>

namespace pelican {

GlassPanel* mobileComposerDock(QWidget* child, bool flat, const QString& key, int bottomInset, QWidget* parent)
{
    const auto& c = theme().composer;
    GlassPanelOptions options;
    options.recipe = GlassRecipe::Header;
    if (flat) {
        options.borderRadius = 0;
        options.margin = QMargins();
        // As padding, the inset stays inside the panel, so the fill runs on beneath it.
        options.padding = QMargins(0, 0, 0, std::max(0, bottomInset));
        options.fillColor = c.dockFlat;
        options.borderColor = QColor(Qt::transparent);
        options.shadows = std::vector<GlassShadow> {};
        options.blur = false;
    } else {
        options.borderRadius = 34;
        // Here the inset is outside the card and lifts it: 34 gives a bottom margin of 44, a
        // negative one 10.
        options.margin = QMargins(14, 8, 14, std::max(0, bottomInset) + 10);
        options.padding = QMargins();
        options.fillColor = c.dockFill;
        options.borderColor = c.dockBorder;
        options.shadows = std::vector<GlassShadow> { { c.dockShadow, QPointF(0, 12), 30 } };
        options.blur = true;
    }
    auto* dock = new GlassPanel(options, child, parent);
    dock->setObjectName(key);
    return dock;
}

int composerBottomInset(int safeAreaBottom, int keyboardInset)
{
    // The keyboard's height uses up the safe area: 34 against 20 leaves 14, against 300 leaves 0.
    return std::max(0, safeAreaBottom - keyboardInset);
}

int composerBottomInset(const QWidget* view)
{
    // Desktop windows have no system bar inside them; the window's content margins stand for it.
    const int safe = view && view->window() ? view->window()->contentsMargins().bottom() : 0;
    const auto* im = QGuiApplication::inputMethod();
    // A hidden keyboard counts as 0, whatever its rectangle says.
    const int keyboard = im && im->isVisible() ? int(im->keyboardRectangle().height()) : 0;
    return composerBottomInset(safe, keyboard);
}

} // namespace pelican
