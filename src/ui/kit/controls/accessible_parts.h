#pragma once

#include <QRect>
#include <QString>

class QWidget;

namespace pelican {

/// Keeps a decorative view (and what it holds) away from assistive technology: it reports
/// itself invisible, nameless and childless, so screen readers pass over it.
void hideFromAccessibility(QWidget* view);
bool isHiddenFromAccessibility(const QWidget* view);

/// A painted part of `view` made findable by tests and assistive technology: an empty child
/// named `key` that lets every mouse event through and draws nothing, announced as `name`.
/// Made on first use; later calls only move it over `rect` (in `view`'s coordinates) and
/// rename it. An empty `rect` hides it, as the part is not drawn.
QWidget* placeAccessiblePart(QWidget* view, const QString& key, const QRect& rect, const QString& name = {});
/// The same part covering all of `view` as it is resized: a painted box that is the view's
/// whole face (a glyph, a surface).
QWidget* fillingAccessiblePart(QWidget* view, const QString& key, const QString& name = {});

} // namespace pelican
