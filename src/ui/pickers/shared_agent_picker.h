#pragma once

#include "core/clock.h"
#include "core/task.h"
#include "protocol/im/im_agent.h"
#include "ui/kit/paint/paint_context.h"

#include <QHash>
#include <QList>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class QLineEdit;
class QPainter;

namespace pelican {

class PaintedListView;
class PaintedPhotos;

/// What a Shared Agent list is built from.
struct SharedAgentPickerSpec {
    /// (trimmed query, cursor or none for a new search, limit) → one page of agents.
    /// None: the list stays empty.
    std::function<Task<ImAgentPage>(QString query, std::optional<QString> cursor, int limit)>
        loader {};
    /// Absent: tapping an agent does nothing.
    std::function<void(const ImAgent& agent)> onSelect {};
    /// Marked "已选择".
    std::optional<QString> selectedAgentId;
    /// Taps choose nothing while off; `QWidget::setEnabled` changes it later.
    bool enabled = true;
    qint64 debounceMs = 300;
    int pageSize = 20;
};

/// Makes the Shared Agent list a screen shows; screens take one so a test can hand in its own.
class SharedAgentPickerFactory {
public:
    virtual ~SharedAgentPickerFactory() = default;
    virtual QWidget* create(SharedAgentPickerSpec spec, QWidget* parent) const = 0;
};

/// Builds `SharedAgentPicker`.
std::shared_ptr<const SharedAgentPickerFactory> defaultSharedAgentPickerFactory();

/// The agent's face in `box`: its photo from `photos` once it arrived, else its runtime
/// family's glyph.
void paintSharedAgentFace(QPainter& p, const PaintContext& ctx, const QRectF& box, const QString& runtimeKind,
    const std::optional<QString>& avatarUrl, PaintedPhotos* photos);

/// A searchable, paged list of the agents shared with the team: searches `debounceMs` after the
/// last edit (Enter at once), drops answers of older searches, leaves out agents that are not
/// shared, have no id or are the internal test agent, keeps the listed agents on screen while a
/// new search runs, and asks for the next page 160 pixels before the end of the list or on
/// "加载更多". Rows are painted over an item model fed by change sets.
class SharedAgentPicker : public QWidget {
    Q_OBJECT
public:
    /// Answers beyond this many agents are not kept: a server cannot grow the list without end.
    static constexpr int kMaxAgents = 1000;
    /// The next page is asked for this far before the end of the list.
    static constexpr int kEndlessScrollPx = 160;

    explicit SharedAgentPicker(SharedAgentPickerSpec spec, QWidget* parent = nullptr);
    ~SharedAgentPicker() override;

    struct Row {
        enum class Kind { Agent, Loading, Empty, Failed, More };
        Kind kind = Kind::Loading;
        QString key;
        ImAgent agent;
        bool selected = false;
        bool busy = false;
    };

    QLineEdit* searchField() const { return m_search; }
    PaintedListView* list() const { return m_list; }
    PaintedPhotos* rowPhotos() const { return m_photos; }
    /// The small ring beside the search field, shown while a page loads.
    QWidget* loadingMark() const { return m_loadingMark; }
    const QList<Row>& rows() const { return m_rows; }
    const QList<ImAgent>& agents() const { return m_agents; }
    bool loading() const { return m_loading; }
    const std::optional<QString>& nextCursor() const { return m_nextCursor; }
    /// Searches the field's text now.
    void searchNow();
    /// The next page, unless a load runs or there is none.
    void loadMore();
    /// "Beacon · Shared" for a connector, "hub-mini · Shared", the kind and " · Shared", or
    /// "Shared Agent" without a kind.
    static QString runtimeLabel(const QString& runtimeKind);

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void onEdited(const QString& text);
    void onScrolled(int value);
    Task<> load(bool reset);
    void rebuild();
    void onRowClicked(int row, QPointF at);
    void paintRow(QPainter& p, const PaintContext& ctx, const QRectF& box, const Row& row);

    SharedAgentPickerSpec m_spec;
    QLineEdit* m_search = nullptr;
    QWidget* m_loadingMark = nullptr;
    PaintedListView* m_list = nullptr;
    PaintedPhotos* m_photos = nullptr;
    Timer m_debounce;
    quint64 m_generation = 0;
    /// In the order first received, keyed by the id as received; a later copy replaces in place.
    QList<ImAgent> m_agents;
    QHash<QString, int> m_agentAt;
    std::optional<QString> m_nextCursor;
    bool m_loading = false;
    bool m_failed = false;
    QList<Row> m_rows;
    QHash<QString, QString> m_signatures;
};

} // namespace pelican
