#pragma once

#include <QString>

class QWidget;

namespace pelican {

class GlassPanel;

/// The frosted bar the hosts put around the mobile composer column. Floating: rounded (34) with
/// a margin of 14 across, 8 on top and `bottomInset` + 10 below, blurred and shadowed. Flat
/// (while the room's emoji panel is open): square, opaque light grey, `bottomInset` inside below.
GlassPanel* mobileComposerDock(QWidget* child, bool flat, const QString& key, int bottomInset, QWidget* parent = nullptr);

/// The bottom safe area less what the soft keyboard takes, never below 0.
int composerBottomInset(int safeAreaBottom, int keyboardInset);
/// The same for `view`: its window's bottom content margin and the input method's keyboard.
int composerBottomInset(const QWidget* view);

} // namespace pelican
