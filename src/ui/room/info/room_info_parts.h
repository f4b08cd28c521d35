#pragma once

#include "ui/kit/style/desktop_visual.h"

#include <QAbstractButton>
#include <QLabel>
#include <QWidget>

#include <functional>

class QVBoxLayout;

namespace pelican {

enum class RoomInfoButtonKind { Filled, Danger, Outlined, Grey, Text };
ButtonStyle roomInfoButtonStyle(RoomInfoButtonKind kind);

/// A label of `size` points in `colour`, bold from weight 600.
QLabel* makeRoomInfoLabel(const QString& text, qreal size, const QColor& colour, int weight = 400,
    QWidget* parent = nullptr);

/// The white rounded card (radius 14, hairline border) holding rows with thin dividers.
class RoomInfoCard final : public QWidget {
    Q_OBJECT
public:
    explicit RoomInfoCard(QWidget* parent = nullptr);
    void addRow(QWidget* row);
    QVBoxLayout* column() const { return m_column; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QVBoxLayout* m_column;
};

/// A settings row: title, an optional value on the right (one line, elided) and a chevron when
/// it has an action; without an action it takes no input. At least 48 high.
class RoomInfoRow final : public QAbstractButton {
    Q_OBJECT
public:
    RoomInfoRow(QString key, QString title, QString value, std::function<void()> onTap, QWidget* parent = nullptr);
    QString value() const { return m_value; }
    bool hasAction() const { return bool(m_onTap); }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    QString m_value;
    std::function<void()> m_onTap;
};

enum class RoomInfoTone { Success, Neutral, Error };
/// A rounded note of 12-point text in a tone.
class RoomInfoStatusLine final : public QLabel {
    Q_OBJECT
public:
    RoomInfoStatusLine(QString key, QString text, RoomInfoTone tone, QWidget* parent = nullptr);
    RoomInfoTone tone() const { return m_tone; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    RoomInfoTone m_tone;
};

/// A card with one centred red label, at least 50 high, tappable as a whole.
class RoomInfoDangerCard final : public QAbstractButton {
    Q_OBJECT
public:
    RoomInfoDangerCard(QString key, QString label, std::function<void()> onTap, QWidget* parent = nullptr);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
};

/// A compact on/off switch with the accent track when on.
class RoomInfoSwitch final : public QAbstractButton {
    Q_OBJECT
public:
    explicit RoomInfoSwitch(QWidget* parent = nullptr);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
};

} // namespace pelican
