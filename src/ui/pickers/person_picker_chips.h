#pragma once

#include <QList>
#include <QWidget>

#include <optional>

namespace pelican {

class PaintedPhotos;

/// One item of the selection display: a person, the locked peer, a department chosen whole or
/// the Shared Agent chosen for a group.
struct PersonPickerChip {
    enum class Kind { Person, Locked, Department, Agent };
    Kind kind = Kind::Person;
    QString key;
    QString label;
    QString subtitle;
    std::optional<QString> avatarUrl;
    /// The principal or department id a removal names.
    QString id;
    /// Agents: the face's runtime family.
    QString runtimeKind;
    /// Named by the remove tooltip in place of the label.
    QString removeName;

    bool operator==(const PersonPickerChip&) const = default;
};

/// The selected people and departments as chips (`PersonPickerSelectionChip`): light-grey boxes
/// of at most 250 wide and 48 high with the face, the label and its subtitle, then a lock for
/// the locked peer or a 44×44 remove button whose tooltip is "移除" and the label. Wrapped in
/// rows 8 apart, or one line for the strip of the single column.
class PersonPickerChipWrap : public QWidget {
    Q_OBJECT
public:
    static constexpr qreal kMaxWidth = 250;
    static constexpr qreal kHeight = 48;
    static constexpr qreal kGap = 8;

    explicit PersonPickerChipWrap(bool wrap, QWidget* parent = nullptr);

    void setChips(QList<PersonPickerChip> chips);
    const QList<PersonPickerChip>& chips() const { return m_chips; }
    /// Removal is refused while the picker is busy.
    void setRemovable(bool removable);
    /// Where the chip with `key` and its remove button lie; empty when absent.
    QRectF chipRect(const QString& key) const;
    QRectF removeRect(const QString& key) const;

    bool hasHeightForWidth() const override { return m_wrap; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

Q_SIGNALS:
    void removeRequested(const pelican::PersonPickerChip& chip);

protected:
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    QList<QRectF> layoutFor(qreal width) const;
    qreal chipWidth(const PersonPickerChip& chip) const;
    int chipAt(QPointF point, bool removeOnly) const;

    bool m_wrap;
    bool m_removable = true;
    QList<PersonPickerChip> m_chips;
    int m_hoveredRemove = -1;
    PaintedPhotos* m_photos;
};

} // namespace pelican
