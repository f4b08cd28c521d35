#pragma once

#include "core/clock.h"
#include "state/directory/organization_tree.h"

#include <QTransform>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class QLabel;
class QStackedWidget;
class QToolButton;

namespace pelican {

class PaintedPhotos;
class StyledButton;

/// Where the cards and lines of a laid-out tree are drawn (canvas coordinates), and which card
/// a canvas point falls on; painting and hit-testing share these rectangles.
struct OrganizationTreeScene {
    OrganizationTile root;
    OrganizationTreeLayout layout;

    QRectF cardRect(const OrganizationTile& tile) const;
    /// The card under `point` and the tile it belongs to (a status card's department), or nulls.
    std::pair<const OrganizationTile*, const OrganizationTile*> hit(QPointF point) const;
    const OrganizationTile* find(const QString& key) const;
    /// Person cards take their photos from `photos` (none: initials only).
    void paint(QPainter& p, const QString& hoveredKey, bool opening, PaintedPhotos* photos = nullptr,
        qreal devicePixelRatio = 1) const;
};

/// The zoomable, pannable canvas of the organisation chart: a transform (scale 0.4 to 2.0 and a
/// translation) over the scene; a click on a card reports it, a drag pans, the wheel scrolls.
class OrganizationTreeCanvas : public QWidget {
    Q_OBJECT
public:
    explicit OrganizationTreeCanvas(QWidget* parent = nullptr);

    void setScene(const OrganizationTreeScene* scene, bool opening);
    const QTransform& transform() const { return m_transform; }
    void setTransform(const QTransform& transform);
    /// The horizontal scale of the transform.
    qreal scale() const;
    /// Where the card with `key` lies on the canvas widget; empty when absent.
    QRectF viewRectOf(const QString& key) const;

Q_SIGNALS:
    void tileClicked(const pelican::OrganizationTile* tile, const pelican::OrganizationTile* owner);
    void transformChanged();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void leaveEvent(QEvent* event) override;
    bool event(QEvent* event) override;

private:
    QPointF clampTranslation(QPointF translation, qreal scale) const;

    const OrganizationTreeScene* m_scene = nullptr;
    bool m_opening = false;
    QTransform m_transform;
    QString m_hovered;
    std::optional<QPointF> m_pressAt;
    QPointF m_pressTranslation;
    bool m_dragged = false;
    PaintedPhotos* m_photos;
};

/// The organisation pane of the desktop shell: the chart as a horizontal tree of cards, loading
/// a department's sub-departments and direct members on its first expansion, and the embedded
/// person list (built on its first choice, then kept). A click on a person opens the chat.
class DesktopOrganizationPage : public QWidget {
    Q_OBJECT
public:
    struct Inputs {
        /// None: the department tree finds nothing.
        PersonPickerDirectoryController::SearchDepartments searchDepartments {};
        /// None: a department chosen resolves to no people.
        PersonPickerDirectoryController::ResolveSelection resolveDepartmentSelection {};
        /// Absent: tapping a person does nothing.
        std::function<Task<>(ImPersonOption person)> onOpenPerson {};
        /// Absent: the list view stays empty.
        std::function<QWidget*(QWidget* parent)> listViewBuilder {};
        QSet<QString> excludedPrincipals;
    };

    static constexpr qint64 kOpenFailureNoticeMs = 4000;

    explicit DesktopOrganizationPage(Inputs inputs, QWidget* parent = nullptr);
    ~DesktopOrganizationPage() override;

    OrganizationTreeModel& model() { return *m_model; }
    OrganizationTreeCanvas* canvas() const { return m_canvas; }
    const OrganizationTreeScene& scene() const { return m_scene; }
    /// Starts afresh when the set differs.
    void setExcludedPrincipals(QSet<QString> principals);
    bool isTreeView() const { return m_treeView; }
    void showTreeView(bool tree);
    QWidget* listView() const { return m_list; }
    void zoomBy(qreal step);
    void fit();
    QString zoomText() const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void rebuild();
    void placeTreeChildren();
    void scheduleRootPosition();
    void positionRoot();
    void placeView(qreal scale);
    void onTile(const OrganizationTile* tile, const OrganizationTile* owner);
    Task<> open(ImPersonOption person);
    void resetView();

    Inputs m_in;
    std::unique_ptr<OrganizationTreeModel> m_model;
    OrganizationTreeScene m_scene;
    bool m_treeView = true;
    bool m_opening = false;
    bool m_pendingInitialFit = true;
    std::optional<QPointF> m_lastRootAnchor;
    bool m_rootPositionScheduled = false;
    quint64 m_generation = 0;
    QStackedWidget* m_stack;
    QWidget* m_treeBox;
    OrganizationTreeCanvas* m_canvas;
    QWidget* m_zoomBar;
    QLabel* m_zoomLabel;
    StyledButton* m_zoomOut;
    StyledButton* m_zoomIn;
    QToolButton* m_treeTab;
    QToolButton* m_listTab;
    QWidget* m_list = nullptr;
    QLabel* m_notice;
    Timer m_noticeTimer;
};

} // namespace pelican
