#pragma once

#include "core/clock.h"
#include "state/agents/session_detail_controller.h"
#include "ui/agents/session_transcript_rows.h"
#include "ui/kit/lists/painted_list_view.h"

#include <QHash>
#include <QPointer>

#include <functional>
#include <memory>

class QScrollBar;

namespace pelican {

class MarkdownLite;

/// The open or closed state of tool-activity rows by their page-storage key, kept by the page
/// so a row scrolled out of sight and back, or rebuilt, keeps it.
using SessionPageStorage = QHash<QString, bool>;

/// The transcript list of the session page: the controller's reversed items drawn oldest at
/// the top, newest at the bottom, anchored at the newest end. Only rows on screen (and a band
/// around it) are laid out; the others count with an estimated height until they come near,
/// and what is on screen stays put while estimates turn into real heights. Rows are painted
/// from cached layouts; thumbnails decode when first drawn. A scroll near the oldest end asks
/// the controller's older check (at most once per turn of the event loop).
class SessionTranscriptList : public PaintedListView {
    Q_OBJECT
public:
    SessionTranscriptList(SessionDetailController* controller, SessionPageStorage* storage,
        QWidget* parent = nullptr);
    ~SessionTranscriptList() override;

    /// Where tapped links to local files go (the page opens the session file page).
    void setOpenFileHandler(std::function<void(const QString&)> handler);

    /// Distance from the newest end in logical pixels (0 at the bottom).
    int offsetFromNewest() const;
    /// The controller's key of the view row, and back.
    QString keyAt(int viewRow) const;
    int viewRowOfKey(const QString& key) const { return indexOfKey(key); }
    const TranscriptRowLayout* layoutOfKey(const QString& key);
    /// Where the row with `key` lies in the viewport, scrolled into view and laid out first.
    QRect rectOfKey(const QString& key);
    /// How many rows have a layout now (the others have an estimated height).
    int laidOutRows() const { return int(m_layouts.size()); }
    /// The copy sheet of a row: "复制全文" and "选择复制"; nothing for rows without text.
    void openCopySheet(int viewRow);
    /// The padding under the newest row: 14, or more while a composer floats over the list.
    void setBottomInset(int inset);
    /// Scrolls to the newest end.
    void scrollToNewest();
    TranscriptThumbCache& thumbs() { return m_thumbs; }

Q_SIGNALS:
    /// The distance from the newest end changed.
    void offsetChanged(int offset);

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void updateGeometries() override;

private:
    /// What holds still on screen while heights change: the newest end, the oldest end, or one
    /// row's top or bottom edge at its place in the viewport.
    struct ListAnchor {
        enum class Kind { Newest, Oldest, RowTop, RowBottom };
        Kind kind = Kind::Newest;
        QString key;
        int y = 0;
    };
    ListAnchor readingAnchor(bool oldestHolds) const;
    void restoreAnchor(const ListAnchor& anchor);
    /// Lays out the rows near the viewport that only have an estimate, keeping the anchor.
    void settleRows();
    void queueSettle();
    bool hasLayout(int viewRow, int width) const;
    int rowHeight(int viewRow, int width);
    void forgetLayout(const QString& key);
    void sync();
    void scheduleOlderCheck();
    void onRowClicked(int viewRow, QPointF inRow);
    void openToolInput(const MobileToolActivity& activity, int index);
    TranscriptRowEnv envFor(const QString& key) const;
    const TranscriptRowLayout& layoutFor(int viewRow, int width);

    QPointer<SessionDetailController> m_controller;
    SessionPageStorage* m_storage;
    std::vector<TranscriptListItem> m_rows; ///< view order: oldest first
    QHash<QString, std::shared_ptr<TranscriptRowLayout>> m_layouts;
    /// Estimated heights by key, with the inner width they were made for.
    QHash<QString, std::pair<qreal, qreal>> m_estimates;
    bool m_settling = false;
    bool m_settleQueued = false;
    bool m_inGeometries = false;
    TranscriptThumbCache m_thumbs;
    MarkdownLite* m_markdown = nullptr;
    MarkdownLite* m_plainMarkdown = nullptr;
    std::function<void(const QString&)> m_openFile;
    bool m_olderQueued = false;
    bool m_atNewest = true;
    int m_olderChecks = 0;
    int m_bottomInset = -1;
    Timer m_longPress;
    bool m_longPressFired = false;
};

} // namespace pelican
