#pragma once

#include "model/workbench/sdui_palette.h"

#include <QList>
#include <QPointer>
#include <QRectF>
#include <QWidget>

#include <functional>

class QVariantAnimation;

namespace pelican {

class ReducedMotionScope;

/// The pulsing placeholder of the workbench home before its first page: one element for
/// assistive technology (its label says whether it loads or waits to retry) and one tap target
/// that retries while `onRetry` is given. Motion stops at full opacity where reduced motion is
/// asked for.
class SduiWorkbenchSkeleton : public QWidget {
    Q_OBJECT
public:
    enum class Form { Desktop, Mobile };

    SduiWorkbenchSkeleton(Form form, const SduiPalette& palette, std::function<void()> onRetry,
        QWidget* parent = nullptr);
    ~SduiWorkbenchSkeleton() override;

    Form form() const { return m_form; }
    bool isPulsing() const;
    qreal opacity() const { return m_opacity; }
    /// Follows the nearest reduced-motion request (also when it changes).
    void syncMotion();

    /// The desktop app cards in a pane of `width`: three, each the width but at most 288.
    static QList<QRectF> desktopAppCards(qreal width, qreal top);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void block(QPainter& p, const QRectF& r, qreal radius) const;
    void card(QPainter& p, const QRectF& r) const;
    void paintDesktop(QPainter& p) const;
    void paintMobile(QPainter& p) const;

    Form m_form;
    const SduiPalette* m_palette;
    std::function<void()> m_onRetry;
    QVariantAnimation* m_pulse;
    qreal m_opacity = 1.0;
    QPointer<ReducedMotionScope> m_scope;
};

/// The desktop form ("wb.home" laid out for the desktop).
class DesktopWorkbenchSkeleton final : public SduiWorkbenchSkeleton {
    Q_OBJECT
public:
    DesktopWorkbenchSkeleton(const SduiPalette& palette, std::function<void()> onRetry, QWidget* parent = nullptr)
        : SduiWorkbenchSkeleton(Form::Desktop, palette, std::move(onRetry), parent)
    {
    }
};

/// The phone form.
class MobileWorkbenchSkeleton final : public SduiWorkbenchSkeleton {
    Q_OBJECT
public:
    MobileWorkbenchSkeleton(const SduiPalette& palette, std::function<void()> onRetry, QWidget* parent = nullptr)
        : SduiWorkbenchSkeleton(Form::Mobile, palette, std::move(onRetry), parent)
    {
    }
};

} // namespace pelican
