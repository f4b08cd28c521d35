#pragma once

#include "ui/kit/lists/painted_list_view.h"
#include "ui/kit/text/selectable_text.h"
#include "ui/room/bundle/room_bundle_rows.h"

#include <QHash>
#include <QPointer>

#include <functional>
#include <map>
#include <optional>
#include <vector>

namespace pelican {

class ImageSlot;
class RoomFileCardState;
class StarfishFrameHolder;

/// The card of a non-image file of a bundle, drawn and tapped inside the list and owned by
/// `host`; null for the read-only card.
using RoomBundleFileCardBuilder = std::function<RoomFileCardState*(const ImFileMeta& file, QWidget* host)>;

/// The painted list of a bundle's rows: day chips and messages with avatar, sender, time and
/// body. Pictures and file cards are drawn inside the rows and hit-tested there: a click or
/// Enter on a picture opens its preview (or retries a failed one), on a file card taps it; Tab
/// walks the pictures and cards. No row has a widget; photos load only for rows painted, and
/// a file card is made when its row is first drawn or used. Its message texts are one selectable
/// text (the parts in reading order, a line break between two) for the `SelectionArea` around it.
class RoomBundleList : public PaintedListView, public TextSelectable {
    Q_OBJECT
public:
    /// Photos kept decoded at once; the least recently drawn go first.
    static constexpr int kMaxImageSlots = 96;

    explicit RoomBundleList(RoomBundleFileCardBuilder cards, QWidget* parent = nullptr);
    ~RoomBundleList() override;

    void setRows(std::vector<RoomBundleRow> rows);
    const std::vector<RoomBundleRow>& rows() const { return m_rows; }
    /// The layout of `row` at the list's width.
    const RoomBundleRowGeometry& geometryOf(int row);
    /// The room's card of file part `part` of `row`, made on first use; null for the read-only card.
    RoomFileCardState* fileCard(int row, int part);
    /// Where part `part` of `row` lies in the viewport, scrolled into view first; empty when absent.
    QRect partRect(int row, int part);

    struct PartRef {
        int row = -1;
        int part = -1;
        bool operator==(const PartRef&) const = default;
    };
    /// The picture or card with keyboard focus, or none.
    std::optional<PartRef> focusedPart() const { return m_focus; }
    std::optional<PartRef> hoveredPart() const { return m_hover; }
    /// Photos held now.
    int imageSlotCount() const { return int(m_images.size()); }
    /// Clicks and Enter on a picture land here; the default opens the preview.
    void setImageOpener(std::function<void(const ImFileMeta& file)> open) { m_openImage = std::move(open); }

    QWidget* selectableWidget() override { return viewport(); }
    int selectableLength() const override;
    int selectablePositionAt(QPointF pos) const override;
    void setSelectedRange(int from, int to) override;
    QString selectableText(int from, int to) const override;
    std::pair<int, int> selectedRange() const { return m_selected; }
    /// Where text part `part` of `row` starts among the selectable positions; none for other parts.
    std::optional<int> textPosition(int row, int part) const;

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;
    bool focusNextPrevChild(bool next) override;
    bool viewportEvent(QEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    struct Cached {
        bool valid = false;
        RoomBundleRowGeometry geometry;
    };
    struct ImageEntry {
        ImageSlot* slot = nullptr;
        quint64 used = 0;
    };
    /// A text part and its first selectable position.
    struct TextRef {
        int row = 0;
        int part = 0;
        int base = 0;
    };
    /// The position nearest to `inRow` (row coordinates) in `row`.
    int positionInRow(int row, QPointF inRow);
    bool overText(QPointF viewportPoint);
    /// A press on message text starts a selection; true when it did.
    bool pressSelects(QMouseEvent* event, bool doubleClick);
    void paintTextPart(QPainter& p, const PaintContext& ctx, const RoomBundleRowGeometry& g, int row, int part);
    void paintRow(QPainter& p, const PaintContext& ctx, const QRectF& box, int row);
    void paintAvatar(QPainter& p, const PaintContext& ctx, const QRectF& box, const RoomBundleRow& row);
    void paintPart(QPainter& p, const PaintContext& ctx, const RoomBundleRowGeometry& g, int row, int part);
    const RoomBundleRowGeometry& layoutAt(int row, qreal width);
    RoomBundleRowSpacing spacingOf(int row) const;
    /// The photo of `url` at `side` device pixels, loading it when it is new.
    ImageSlot* imageSlot(const QString& url, int side);
    void retryImage(const QString& url, int side);
    int pictureSide() const;
    std::optional<PartRef> partAt(QPoint viewportPoint, RoomBundleHit::Target* target = nullptr);
    void activate(PartRef part);
    void onRowClicked(int row, QPointF inRow);
    /// The pictures and cards in list order.
    std::vector<PartRef> targets() const;
    void setFocusPart(std::optional<PartRef> part);
    void refreshRow(int row);
    bool hasCardBuilder() const { return bool(m_cardBuilder); }

    RoomBundleFileCardBuilder m_cardBuilder;
    std::vector<RoomBundleRow> m_rows;
    std::vector<Cached> m_layouts;
    /// Made cards by (row, part); null entries are files the builder gave no card for.
    std::map<std::pair<int, int>, QPointer<RoomFileCardState>> m_cards;
    QHash<QString, ImageEntry> m_images;
    quint64 m_paintTick = 0;
    StarfishFrameHolder* m_starfish;
    std::optional<PartRef> m_focus;
    std::optional<PartRef> m_hover;
    std::function<void(const ImFileMeta& file)> m_openImage;
    std::vector<TextRef> m_texts;
    std::pair<int, int> m_selected;
    SelectionClicks m_clicks;
    bool m_selecting = false;
};

} // namespace pelican
