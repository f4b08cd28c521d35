#pragma once

#include "ui/kit/paint/paint_context.h"

#include <QWidget>

#include <optional>

namespace pelican {

class ImageSlot;
class PaintedPhotos;

/// Paints the face of an agent into the square `box` as an `AgentAvatar` of that side shows it,
/// for painted rows and chips: the photo at `avatarUrl` from `photos` once it arrived, else the
/// glyph face of `runtimeKind`.
void paintAgentFace(QPainter& p, const PaintContext& ctx, const QRectF& box, const QString& runtimeKind,
    const std::optional<QString>& avatarUrl, PaintedPhotos* photos);

/// The avatar of an AI agent: its photo, else a glyph face of its runtime family
/// ("codex", "kimi", "pi", "grok"; anything else the warm "✦" face).
class AgentAvatar : public QWidget {
    Q_OBJECT
public:
    AgentAvatar(QString runtimeKind, qreal size, std::optional<QString> avatarUrl = std::nullopt,
        QWidget* parent = nullptr);
    ~AgentAvatar() override;

    bool showsPhoto() const;
    bool hasShadow() const;
    /// The box the face takes inside the widget (room is kept for the shadow).
    QRectF faceRect() const;

    QSize sizeHint() const override;
    void paint(QPainter& p, const PaintContext& ctx) const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    QString m_kind;
    qreal m_size;
    std::optional<QString> m_avatarUrl;
    ImageSlot* m_photo;
    bool m_started = false;
};

} // namespace pelican
