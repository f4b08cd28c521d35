#pragma once

#include <functional>

class QWidget;

namespace pelican {

/// Runs `fn` once after `widget` has painted its next frame (its first when not yet painted),
/// from the event loop. Dropped when the widget goes first.
void addPostFrameCallback(QWidget* widget, std::function<void()> fn);

/// Whether `widget` has painted at least once.
bool hasPaintedFrame(const QWidget* widget);

} // namespace pelican
