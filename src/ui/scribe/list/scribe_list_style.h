#pragma once

#include "core/task.h"
#include "scribe/scribe_list_format.h"

#include <QByteArray>
#include <QColor>
#include <QString>
#include <QWidget>

#include <functional>

namespace pelican {

/// The SVG document of a list icon by name (view box 24 by 24, stroked in `color`, alpha
/// dropped); an unknown name gives an empty drawing.
QByteArray scIconSvg(const QString& name, const QColor& color);

/// A list icon of `size` by `size` logical pixels (an unknown name keeps its size, empty).
class ScIcon : public QWidget {
    Q_OBJECT
public:
    ScIcon(QString name, QColor color, qreal size, QWidget* parent = nullptr);
    const QString& name() const { return m_name; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString m_name;
    QByteArray m_svg;
    qreal m_size;
};

/// `scIcon`: the named icon, accent by default, 22 pixels.
ScIcon* scIcon(const QString& name, const QColor& color = QColor::fromRgb(0xFF5E4D), qreal size = 22);
/// `child` tappable over its whole box and announced as a button with `label`; inert without
/// an action.
QWidget* scTap(QWidget* child, std::function<void()> onTap, const QString& label = {});
/// Asks before deleting: true only for "删除"; "取消", Escape and a tap outside give false.
Task<bool> scConfirmDelete(QWidget* context, QString message, bool desktop, QString title);

} // namespace pelican
