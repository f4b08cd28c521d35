#pragma once

#include "core/task.h"
#include "state/im/room_forward_picker.h"
#include "ui/kit/navigation/clock_animation.h"

#include <QList>
#include <QString>
#include <QWidget>

#include <optional>

class QLabel;

namespace pelican {

class PaintedListView;
class StyledButton;

/// The view key of a target row: "report-share-target-" and the room id.
QString reportShareTargetKey(const QString& roomId);

/// The modal choice of the one room a report is shared into; it calls no service. The first
/// target is chosen on opening; "发送" answers the chosen room id.
class ReportShareDialog : public QWidget {
    Q_OBJECT
public:
    struct Inputs {
        QString title;
        /// 0 or less when unknown.
        qint64 versionNo = 0;
        QString dataAsOf;
        QList<RoomForwardTarget> targets;
    };
    explicit ReportShareDialog(Inputs inputs, QWidget* parent = nullptr);

    /// " · "-joined title, version and data time.
    static QString subtitleText(const Inputs& inputs);
    static QString noteText(qint64 versionNo);
    /// The badge letter: the title's first grapheme, "?" for an empty title.
    static QString badgeText(const QString& title);

    const std::optional<QString>& selectedRoomId() const { return m_selected; }
    void select(const QString& roomId);
    PaintedListView* list() const { return m_list; }
    StyledButton* cancelButton() const { return m_cancel; }
    StyledButton* submitButton() const { return m_submit; }
    QLabel* emptyLabel() const { return m_empty; }
    /// How far a row is drawn highlighted, 0 plain to 1 chosen; moves over 200 ms on a change.
    qreal rowHighlight(int row) const;

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void refresh(const std::optional<QString>& previous);
    void paintRow(QPainter& p, const QRectF& box, int row) const;

    Inputs m_inputs;
    std::optional<QString> m_selected;
    /// The row the highlight leaves while `m_fade` runs.
    std::optional<QString> m_leaving;
    qreal m_fadeProgress = 1;
    ClockAnimation m_fade;
    PaintedListView* m_list = nullptr;
    QLabel* m_empty = nullptr;
    StyledButton* m_cancel;
    StyledButton* m_submit;
};

/// Shows the dialog over `context`'s window: the chosen room id, none when cancelled or dismissed.
Task<std::optional<QString>> showReportShareDialog(QWidget* context, ReportShareDialog::Inputs inputs);

} // namespace pelican
