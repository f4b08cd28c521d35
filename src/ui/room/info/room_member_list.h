#pragma once

#include "state/room/room_chat_controller_types.h"

#include <QImage>
#include <QListView>
#include <QRectF>
#include <QStyledItemDelegate>

#include <optional>
#include <vector>

namespace pelican {

class ListChangeModel;
class PaintedPhotos;
struct PaintContext;

/// One line of a member list: a section heading, or a member row with its optional round
/// check, subtitle and trailing text. An immutable value.
struct MemberListRow {
    /// Stable row key ("all-member:staff:1", "section:A").
    QString key;
    /// A heading when set; the member fields are then unused.
    std::optional<QString> heading;
    RoomRosterMember member;
    std::optional<QString> subtitle;
    bool hasCheck = false;
    bool checkSelected = false;
    bool checkEnabled = false;
    std::optional<QString> trailing;
    bool dimmed = false;

    bool operator==(const MemberListRow&) const;
};

/// Where the parts of a member row go in a row of `width` (pure).
struct MemberRowGeometry {
    QRectF check; ///< empty without a check
    QRectF avatar;
    QRectF name;
    QRectF subtitle; ///< empty without a subtitle
    QRectF trailing; ///< empty without a trailing text
};
MemberRowGeometry memberRowGeometry(qreal width, const MemberListRow& row, const PaintContext& ctx);

/// Paints a member list's rows: headings small, grey and bold; member rows with the avatar and
/// its role badge, the name and subtitle, the round check and the trailing text.
class MemberRowDelegate final : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    /// `photo`: the member's loaded avatar photo, drawn in place of the initial.
    static void paintRow(QPainter& p, const PaintContext& ctx, const QRectF& box, const MemberListRow& row,
        const QImage* photo = nullptr);
};

/// A list of member rows over an item model fed with change sets: `setRows` replays only what
/// changed, so a long roster repaints a few rows. Enter, Space or a click on a row that is not
/// dimmed reports it.
class MemberListView final : public QListView {
    Q_OBJECT
public:
    static constexpr int kRowRole = Qt::UserRole + 1;
    static constexpr int kKeyRole = Qt::UserRole + 2;

    explicit MemberListView(QWidget* parent = nullptr);

    void setRows(std::vector<MemberListRow> rows);
    const std::vector<MemberListRow>& rows() const { return m_rows; }
    /// The row with `key`, or -1.
    int indexOfKey(const QString& key) const;
    /// Where the row with `key` lies in the viewport (scrolls it into view first); empty when absent.
    QRect rectOfKey(const QString& key);
    /// The avatar photos the rows draw.
    PaintedPhotos* photos() const { return m_photos; }

Q_SIGNALS:
    void rowActivated(const pelican::MemberListRow& row);

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    void activate(const QModelIndex& index);

    std::vector<MemberListRow> m_rows;
    ListChangeModel* m_model;
    PaintedPhotos* m_photos;
};

} // namespace pelican
