#pragma once

#include "state/im/room_forward_picker.h"
#include "ui/kit/paint/paint_context.h"
#include "ui/pickers/picker_route.h"

#include <memory>
#include <optional>

class QLabel;
class QLineEdit;

namespace pelican {

class PaintedListView;
class PaintedPhotos;
class StyledButton;

QString roomPickerRowKey(const QString& roomId);
QString roomPickerRadioKey(const QString& roomId);

/// What the room page hands the forward-target picker.
struct RoomPickerSpec {
    RoomForwardKind kind = RoomForwardKind::Single;
    QList<RoomForwardTarget> targets;
    /// Sends the forward; none: the picker cannot submit.
    RoomForwardPickerModel::Forward forward {};
    /// The source room, never offered.
    QString currentRoomId;
    /// What is forwarded, shown as given.
    QString sourceSummary;
    /// Only for separate and bundle forwards.
    /// None: invalid messages cannot be dropped from the selection.
    RoomForwardPickerModel::DropInvalid dropInvalid {};
    bool desktop = true;
};

/// The forward-target picker: the user's conversations, searchable by title, one chosen at a
/// time; confirming forwards through the room page and shows what came of it. Closes with true
/// once a forward succeeded.
class RoomPickerPage : public PickerDialogFrame {
    Q_OBJECT
public:
    explicit RoomPickerPage(RoomPickerSpec spec, QWidget* parent = nullptr);
    ~RoomPickerPage() override;

    RoomForwardPickerModel& model() { return *m_model; }
    PaintedPhotos* rowPhotos() const { return m_photos; }
    PaintedListView* list() const { return m_list; }
    QLineEdit* searchField() const { return m_search; }
    StyledButton* confirmButton() const { return m_confirm; }
    bool canDismiss() const override { return m_model->canClose(); }

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    void rebuild();
    void close();
    void paintRow(QPainter& p, const PaintContext& ctx, const QRectF& box, int row) const;

    RoomPickerSpec m_spec;
    std::unique_ptr<RoomForwardPickerModel> m_model;
    QList<RoomForwardTarget> m_rows;
    QLineEdit* m_search;
    PaintedListView* m_list;
    QLabel* m_empty;
    QWidget* m_errorBox;
    QLabel* m_errorTitle;
    QLabel* m_errorDetail;
    QLabel* m_invalid;
    StyledButton* m_dropInvalid;
    StyledButton* m_cancel;
    StyledButton* m_confirm;
    StyledButton* m_close;
    /// The photos of the rows' faces.
    PaintedPhotos* m_photos;
};

/// Opens the picker (a dialog of 480×520 to 560×680 on the desktop, else a pushed page): true
/// when a forward succeeded, none when the user closed it.
Task<std::optional<bool>> showRoomPickerPage(QWidget* context, RoomPickerSpec spec);

} // namespace pelican
