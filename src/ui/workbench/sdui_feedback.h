#pragma once

#include "core/task.h"
#include "model/workbench/sdui_palette.h"
#include "state/workbench/sdui_surfaces.h"

#include <QColor>
#include <QPointer>
#include <QVariant>
#include <QWidget>

#include <optional>

class QLabel;
class QScrollArea;

namespace pelican {

class SduiSheetButton;

/// The workbench palette of the theme in force.
const SduiPalette& sduiPaletteOf(const QObject* context);

/// Toasts and confirmations take their desktop form on macOS, Windows and Linux (the target
/// platform of `context`), whatever the page's layout.
bool sduiUsesDesktopFeedback(const QObject* context);

/// A 3 s message near `context`, replacing the one shown: on the desktop a floating card of at
/// most 360 (the window less 48) with an icon and a close button, else a band at the bottom
/// in the tone's colour. Nothing happens without a window. Tone "success" counts as "primary".
void sduiToast(QWidget* context, const QString& message, const QString& tone = QStringLiteral("success"));
/// The toast now shown above `context`'s window, or null.
QWidget* sduiCurrentToast(QWidget* context);

/// Asks yes or no: true confirmed, false cancelled, none dismissed (barrier, Escape). On the
/// desktop the shown toast goes first.
Task<std::optional<bool>> sduiConfirm(QWidget* context, SduiConfirmRequest request);

/// The desktop confirmation: an icon beside the title, the note, an outlined cancel button that
/// has the focus first and a filled confirm button ("sdui-confirm-ok").
class SduiDesktopConfirmation : public QWidget {
    Q_OBJECT
public:
    SduiDesktopConfirmation(SduiConfirmRequest request, const SduiPalette& palette, QWidget* parent = nullptr);
    SduiSheetButton* confirmButton() const { return m_confirm; }
    SduiSheetButton* cancelButton() const { return m_cancel; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    const SduiPalette* m_palette;
    QWidget* m_icon = nullptr;
    QColor m_accent;
    QString m_glyph;
    SduiSheetButton* m_confirm = nullptr;
    SduiSheetButton* m_cancel = nullptr;
};

struct SduiChoiceLayerOptions {
    /// None: the palette's "$bg".
    std::optional<QColor> background;
    /// None: the theme's scrim.
    std::optional<QColor> barrier;
    qreal desktopMaxHeight = 620;
    qreal desktopWidth = 460;
    /// Radius of a sheet's top corners.
    qreal sheetRadius = 28;
};

/// Shows `content` as a bottom sheet (not `desktop`) or a centred dialog limited to the
/// desktop width and height; answers what the content closes its route with (none when
/// dismissed). The layer owns `content`.
Task<std::optional<QVariant>> showSduiChoiceLayer(
    QWidget* context, QWidget* content, bool desktop, SduiChoiceLayerOptions options = {});

/// The drag handle of sheets (38 × 4 with 10 below); null on the desktop.
QWidget* sduiChoiceGrabber(const QColor& color, bool desktop, QWidget* parent = nullptr);

/// Fills `widget`'s rect with `color`, rounded by `radius` (from its paint event).
void sduiPaintRoundedGround(QWidget* widget, const QColor& color, qreal radius);

/// Puts `content` into `scroll` without frame or ground of its own (the sheet's or page's shows).
void sduiSetScrollContent(QScrollArea* scroll, QWidget* content);

/// A label in the app's font at `px` and `weight`, in `color`.
QLabel* sduiLabel(const QString& text, const QColor& color, qreal px, int weight = 400, QWidget* parent = nullptr);

} // namespace pelican
