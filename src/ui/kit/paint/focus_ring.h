#pragma once

class QWidget;

namespace pelican {

/// Whether `widget` shows that it holds the keyboard focus: it holds it, and the keyboard is in
/// use. A press of the pointer that moves the focus shows no ring, as desktop platforms do; Tab,
/// a shortcut, or any key pressed since brings it back. Focus set by the program follows the last
/// input: with nothing pressed yet, it shows.
bool focusRingShown(const QWidget* widget);
// A button styled by a style sheet carries the same answer as its property `focusRing`: select
// `[focusRing="true"]` for the ring, not `:focus`.

} // namespace pelican
