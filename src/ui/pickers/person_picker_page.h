#pragma once

#include "state/directory/person_picker_page_model.h"
#include "ui/kit/paint/paint_context.h"
#include "ui/pickers/picker_route.h"
#include "ui/pickers/shared_agent_picker.h"

#include <QList>
#include <QPointer>

#include <functional>
#include <memory>
#include <optional>

class QBoxLayout;
class QCheckBox;
class QHBoxLayout;
class QLabel;
class QLineEdit;
class QVBoxLayout;

namespace pelican {

class PaintedPhotos;

class PaintedListView;
class PersonPickerChipWrap;
struct PersonPickerChip;
class StyledButton;

QString pickerPersonKey(const QString& principal);
QString pickerPersonCheckKey(const QString& principal);
QString pickerSelectedPersonKey(const QString& principal);
QString pickerDepartmentKey(const QString& departmentId);
QString pickerDepartmentOpenKey(const QString& departmentId);
QString pickerDepartmentSelectKey(const QString& departmentId);
QString pickerDepartmentBreadcrumbKey(int depth);
QString pickerSelectedDepartmentKey(const QString& departmentId);

/// One line of the picker's list: the department entry, a section label, a person, a
/// department, the select-all row or an inline state (hint, spinner, failure with retry).
struct PersonPickerRow {
    enum class Kind { Entry, Section, Person, Department, SelectAll, State };
    enum class Icon { None, Search, People, CloudOff, Lock, Folder, Error, Robot };
    Kind kind = Kind::State;
    QString key;
    QString title;
    QString subtitle;
    ImPersonOption person;
    DirectoryDepartment department;
    bool picked = false;
    bool disabled = false;
    bool checkable = false;
    bool busy = false;
    Icon icon = Icon::None;
    QString status;
    std::optional<QString> failure;
    QString retryKey;
    /// Absent: a failure row is not tappable.
    std::function<void()> retry {};
    /// Read out in place of the title when set.
    QString accessibleLabel;

    /// What the row shows, to tell a changed row from a kept one.
    QString signature() const;
};

/// Where the targets of a row lie, in row coordinates (pure).
struct PersonPickerRowGeometry {
    QRectF check; ///< empty without one
    QRectF enter; ///< departments: the part that enters
    QRectF trailing; ///< departments: "下级" or the chevron; states: the retry button
};

/// The one screen on which people are picked (every mode of `PersonPickerPageModel`): a single
/// column, or from 760 px on the desktop two panes with the selected pane on the right; the
/// embedded organisation list without a header. Rows are painted over an item model fed by
/// change sets. Escape and back leave a sub-view first; nothing leaves while a call runs.
class PersonPickerPage : public PickerDialogFrame {
    Q_OBJECT
public:
    /// `agents` makes the Shared Agent list of the agent view; none takes `SharedAgentPicker`.
    explicit PersonPickerPage(PersonPickerPageModel::Inputs inputs, QWidget* parent = nullptr,
        std::shared_ptr<const SharedAgentPickerFactory> agents = {});
    ~PersonPickerPage() override;

    PersonPickerPageModel& model() { return *m_model; }
    bool isWide() const { return m_wide; }
    const QList<PersonPickerRow>& rows() const { return m_rows; }
    PaintedListView* list() const { return m_list; }
    /// The photos the list's rows draw.
    PaintedPhotos* rowPhotos() const { return m_photos; }
    QLineEdit* searchField() const { return m_search; }
    QLineEdit* titleField() const { return m_titleField; }
    StyledButton* submitButton() const { return m_submit; }
    PersonPickerChipWrap* selectedChips() const { return m_paneChips; }
    PersonPickerChipWrap* stripChips() const { return m_stripChips; }
    PersonPickerChipWrap* departmentChips() const { return m_departmentChips; }
    /// The Shared Agent list while the agent view is on, else null.
    QWidget* agentPicker() const { return m_agentPicker; }
    PersonPickerRowGeometry rowGeometry(const PersonPickerRow& row, qreal width) const;
    /// Only the organisation list, or a picker neither busy nor inside a sub-view.
    bool canDismiss() const override;
    /// Leaves the department or agent view, unless a call runs.
    void dismissRefused() override;

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void buildFrame();
    void rebuild();
    void applyLayout();
    QList<PersonPickerRow> buildRows() const;
    void appendPeople(QList<PersonPickerRow>& rows, const QList<ImPersonOption>& people) const;
    void appendDepartmentBody(QList<PersonPickerRow>& rows) const;
    void appendDepartmentSearch(QList<PersonPickerRow>& rows) const;
    PersonPickerRow departmentFailure(bool searching) const;
    PersonPickerRow personRow(const ImPersonOption& person) const;
    PersonPickerRow departmentRow(const DirectoryDepartment& department) const;
    void rebuildCrumbs();
    /// Shows, replaces or drops the Shared Agent list to match the agent view.
    void syncAgentPicker(bool on);
    void rebuildBanner();
    QList<PersonPickerChip> personChips() const;
    void onRowClicked(int row, QPointF at);
    void leave();
    void back();
    int rowHeight(const PersonPickerRow& row) const;
    void paintRow(QPainter& p, const PaintContext& ctx, const QRectF& box, const PersonPickerRow& row) const;

    std::unique_ptr<PersonPickerPageModel> m_model;
    std::shared_ptr<const SharedAgentPickerFactory> m_agentFactory;
    QPointer<QWidget> m_agentPicker;
    std::optional<QString> m_agentPickerMarked;
    QList<PersonPickerRow> m_rows;
    bool m_wide = false;
    bool m_layoutKnown = false;
    bool m_started = false;
    bool m_titleComposing = false;

    QWidget* m_header = nullptr;
    QLabel* m_title = nullptr;
    StyledButton* m_back = nullptr;
    StyledButton* m_close = nullptr;
    QWidget* m_left = nullptr;
    QWidget* m_divider = nullptr;
    QWidget* m_pane = nullptr;
    QBoxLayout* m_searchHead = nullptr;
    QLineEdit* m_search = nullptr;
    QWidget* m_wideBackRow = nullptr;
    StyledButton* m_wideBack = nullptr;
    QLabel* m_wideBackTitle = nullptr;
    QWidget* m_crumbs = nullptr;
    QHBoxLayout* m_crumbRow = nullptr;
    QStringList m_crumbLabels;
    QLabel* m_error = nullptr;
    PaintedListView* m_list = nullptr;
    PaintedPhotos* m_photos = nullptr;
    QLabel* m_drillHint = nullptr;
    QWidget* m_banner = nullptr;
    QWidget* m_bannerCard = nullptr;
    QLabel* m_bannerText = nullptr;
    StyledButton* m_bannerAction = nullptr;
    QWidget* m_strip = nullptr;
    PersonPickerChipWrap* m_stripChips = nullptr;
    QLabel* m_stripEmpty = nullptr;
    QWidget* m_bar = nullptr;
    QVBoxLayout* m_barFields = nullptr;
    QHBoxLayout* m_barFoot = nullptr;
    QLineEdit* m_titleField = nullptr;
    QCheckBox* m_share = nullptr;
    QLabel* m_count = nullptr;
    StyledButton* m_submit = nullptr;
    // The selected pane of the wide layout.
    QLabel* m_paneTitle = nullptr;
    StyledButton* m_clear = nullptr;
    PersonPickerChipWrap* m_departmentChips = nullptr;
    QLabel* m_realMembers = nullptr;
    PersonPickerChipWrap* m_paneChips = nullptr;
    QLabel* m_paneEmpty = nullptr;
    QVBoxLayout* m_paneStatus = nullptr;
    QLabel* m_paneError = nullptr;
    QVBoxLayout* m_paneFields = nullptr;
    QWidget* m_paneFieldsBox = nullptr;
    QHBoxLayout* m_paneFoot = nullptr;
    StyledButton* m_cancel = nullptr;
    QLabel* m_joinNote = nullptr;
};

/// Opens the picker in `inputs.mode`: a dialog of 1040×740 on the desktop (560×720 in direct),
/// else a pushed page. The room id of a finished direct chat or group, none when left.
Task<std::optional<QString>> showPersonPickerPage(QWidget* context, PersonPickerPageModel::Inputs inputs);
/// Adds members to a group: the picker as a page on the nearest navigator, `existingPrincipals`
/// shown as already in the group. True once an add was confirmed.
Task<bool> showMemberAddPickerPage(QWidget* context, PersonPickerPageModel::Inputs inputs);
/// Turns a direct chat with `peer` into a group (both hidden, the peer locked): a dialog of at
/// most 920×700 and at least 760×560. The new room id, none when left.
Task<std::optional<QString>> showFromDirectGroupPickerPage(
    QWidget* context, QString selfPrincipal, ImPersonOption peer, PersonPickerPageModel::Inputs inputs);
/// Picks people for a caller: a dialog of `desktopSize`. The people in selection order, none
/// when left without confirming.
Task<std::optional<QList<ImPersonOption>>> showPersonPickerSelectionPage(
    QWidget* context, PersonPickerPageModel::Inputs inputs, QSize desktopSize = QSize(560, 720));

} // namespace pelican
