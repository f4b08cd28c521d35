#pragma once

#include "ui/kit/paint/paint_context.h"

#include <QWidget>

#include <optional>

namespace pelican {

/// A small chip beside a room title: "外部群" (external, amber), "群聊" (internal, brand) or a
/// neutral label when the flag is unknown.
class ImIdentityBadge : public QWidget {
    Q_OBJECT
public:
    ImIdentityBadge(QString label, std::optional<bool> isExternal = std::nullopt, QWidget* parent = nullptr);

    /// Text and fill colours by tone and brightness.
    static BadgeTone toneFor(const std::optional<bool>& isExternal, Brightness brightness, const Theme& theme);
    /// The label the callers pass for a room's external flag.
    static QString labelFor(const std::optional<bool>& isExternal);

    QSize sizeHint() const override;
    void paint(QPainter& p, const PaintContext& ctx) const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString m_label;
    std::optional<bool> m_isExternal;
};

} // namespace pelican
