#pragma once

#include "ui/kit/paint/paint_context.h"

#include <QColor>
#include <QLineEdit>
#include <QString>

class QAbstractButton;
class QImage;
class QLabel;
class QPainter;

namespace pelican {

class StyledButton;

/// Colours and sizes of the person, organisation and forward pickers.
struct PickerTokens {
    QColor accent = QColor::fromRgba(0xFFC25E3F);
    QColor accentSoft = QColor::fromRgba(0xFFD97757);
    QColor accentTint = QColor::fromRgba(0x1FD97757);
    QColor danger = QColor::fromRgba(0xFFE5484D);
    QColor dangerTint = QColor::fromRgba(0x14E5484D);
    QColor ink = QColor::fromRgba(0xFF202020);
    QColor grey = QColor::fromRgba(0xFF8A8A8E);
    QColor faint = QColor::fromRgba(0xFFC9C9CE);
    QColor disabledGround = QColor::fromRgba(0xFFE2E2E4);
    QColor chipGround = QColor::fromRgba(0xFFF3F3F5);
    QColor hover = QColor::fromRgba(0x0A1F1D1A);
    QColor hairline = QColor::fromRgba(0x141F1D1A);
    QColor fieldGround = QColor::fromRgba(0xFFF4F4F6);
    QColor line = QColor::fromRgba(0xFFD6D6DB);
    qreal rowAvatar = 40;
    qreal check = 20;
    qreal fieldRadius = 12;
};
const PickerTokens& pickerTokens();

/// The look of the pickers' text fields.
QString pickerFieldStyle();
/// A rounded search field with the search hint.
QLineEdit* makePickerSearchField(const QString& key, const QString& hint, QWidget* parent = nullptr);
/// Shows the search field's spinner while a search runs.
void setPickerSearchLoading(QLineEdit* field, bool searching);

/// The accent-gradient finishing button (grey while disabled).
StyledButton* makePickerAccentButton(const QString& key, const QString& text, QSizeF minimum,
    QWidget* parent = nullptr);
/// A plain text button ("清空", crumbs, header actions); `outlined` for the neutral "取消".
StyledButton* makePickerTextButton(const QString& key, const QString& text, QWidget* parent = nullptr,
    QColor color = {}, bool outlined = false);

/// A label in `px` and `color`.
QLabel* makePickerLabel(const QString& text, qreal px, QColor color, int weight = 400, QWidget* parent = nullptr);

/// The check of a row: a filled accent mark with a white tick, else a grey ring; square (radius
/// 5) or round.
void paintPickerCheck(QPainter& p, const QRectF& box, bool checked, bool square, bool enabled = true);
/// A person's square face: the loaded photo when given, else the initial.
void paintPickerPersonAvatar(QPainter& p, const PaintContext& ctx, const QRectF& box, const QString& name,
    const std::optional<QString>& avatarUrl, const QImage* photo = nullptr);
/// The department tile: the accent tint with a folder and person glyph.
void paintDepartmentIcon(QPainter& p, const QRectF& box);
/// The Shared Agent tile: the accent tint with a robot glyph.
void paintPickerRobotIcon(QPainter& p, const QRectF& box);
/// The busy mark: three quarters of a ring.
void paintPickerSpinner(QPainter& p, const QRectF& box, const QColor& color);
/// A right-pointing chevron.
void paintPickerChevron(QPainter& p, const QRectF& box, const QColor& color);
/// A small padlock.
void paintPickerLock(QPainter& p, const QRectF& box, const QColor& color);
/// `text` on one line in `box`, cut with an ellipsis.
void drawElided(QPainter& p, const QRectF& box, const QString& text, const QFont& font, const QColor& color,
    Qt::Alignment align = Qt::AlignLeft | Qt::AlignVCenter);

} // namespace pelican
