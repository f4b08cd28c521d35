#pragma once

#include "core/controller_base.h"
#include "core/task.h"
#include "protocol/im/im_person_option.h"
#include "state/directory/person_picker_directory_controller.h"

#include <QList>
#include <QPointF>
#include <QSet>
#include <QSizeF>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace pelican {

/// One department node of the organisation chart; the root has no id.
struct OrganizationBranch {
    std::optional<QString> departmentId;
    QString name;
    QSet<QString> ancestors;
    std::vector<std::unique_ptr<OrganizationBranch>> children;
    QList<ImPersonOption> members;
    std::optional<QString> departmentCursor;
    std::optional<QString> departmentError;
    std::optional<QString> memberError;
    bool loadingDepartments = false;
    bool loadingMembers = false;
    bool requested = false;
    bool expanded = false;

    bool hasChild(const QString& departmentId) const;
};

/// One card of the drawn tree, with its layout results.
struct OrganizationTile {
    enum class Action { None, ToggleDepartment, OpenPerson, RetryDepartments, MoreDepartments,
        RetryMembers, ShowList };
    QString key;
    QString label;
    OrganizationBranch* branch = nullptr;
    std::optional<ImPersonOption> person;
    Action action = Action::None;
    bool busy = false;
    std::vector<OrganizationTile> children;
    QPointF position;
    qreal subtreeHeight = 0;
    qreal width = 0;

    bool isNode() const { return branch || person; }
};

/// Where the tree lies: its content size and the root card's left middle.
struct OrganizationTreeLayout {
    qreal tileHeight = 56;
    QSizeF contentSize;
    QPointF rootAnchor;
};

/// Lays `root` out as a horizontal tree (pure): `labelWidth(text, px)` measures one line of
/// label text; `textHeight16` is the height of 16-pixel text at the user's scale.
OrganizationTreeLayout layoutOrganizationTree(OrganizationTile& root,
    const std::function<qreal(const QString& text, qreal px)>& labelWidth, qreal textHeight16);

/// Canvas zoom limits and steps.
struct OrganizationZoom {
    static constexpr qreal kMin = 0.4;
    static constexpr qreal kMax = 2.0;
    static constexpr qreal kStep = 0.1;
    static qreal clamp(qreal scale);
    /// The fit button's scale for a viewport and a content size; none without area.
    static std::optional<qreal> fitScale(QSizeF viewport, QSizeF content);
    /// "100%".
    static QString percentText(qreal scale);
};

/// The branches of the organisation chart and their loads: departments a page at a time
/// (cycles and repeated cursors refused), direct members through the selection resolve.
/// Every answer is checked against the generation that `reset` raises. UI thread.
class OrganizationTreeModel : public ControllerBase {
    Q_OBJECT
public:
    OrganizationTreeModel(PersonPickerDirectoryController::SearchDepartments searchDepartments,
        PersonPickerDirectoryController::ResolveSelection resolveSelection,
        QSet<QString> excludedPrincipals, QObject* parent = nullptr);

    OrganizationBranch& root() { return *m_root; }
    /// A new root that loads its departments; earlier answers are dropped.
    void reset(QSet<QString> excludedPrincipals);
    /// Expands or collapses; the first expansion loads departments and members together.
    void toggle(OrganizationBranch& branch);
    void loadDepartments(OrganizationBranch& branch);
    void loadMembers(OrganizationBranch& branch);
    /// The tiles of the current branches, depth first.
    OrganizationTile project();
    void dispose() override;

private:
    Task<> runDepartments(OrganizationBranch* branch);
    Task<> runMembers(OrganizationBranch* branch);
    OrganizationTile projectBranch(OrganizationBranch& branch);

    PersonPickerDirectoryController::SearchDepartments m_search;
    PersonPickerDirectoryController::ResolveSelection m_resolve;
    QSet<QString> m_excluded;
    std::unique_ptr<OrganizationBranch> m_root;
};

} // namespace pelican
