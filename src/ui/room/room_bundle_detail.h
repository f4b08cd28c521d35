#pragma once

#include "core/life_guard.h"
#include "core/task.h"
#include "protocol/im/im_bundle_detail.h"
#include "protocol/im/im_file_meta.h"

#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

class QLabel;
class QScrollArea;
class QStackedWidget;
class QVBoxLayout;

namespace pelican {

using RoomBundleLoader = std::function<Task<ImBundleDetail>()>;
/// An interactive card for a non-image file of a bundle, or null for none.
using RoomBundleFileCardBuilder = std::function<QWidget*(const ImFileMeta& file)>;

/// The local day of an ISO-8601 time as "2026年1月2日", or "时间未知".
QString roomBundleDateLabel(const QString& sentAt);
/// The local "HH:mm" of an ISO-8601 time, or "时间未知".
QString roomBundleTimeLabel(const QString& sentAt);

/// The read-only view of a forwarded chat-record bundle: "聊天记录" with the message count, then
/// the messages by ordinal under local-day dividers, each with avatar, sender, time and a body
/// by render type; it loads once and shows "不可查看" after any failure.
class RoomBundleDetailPage : public QWidget {
    Q_OBJECT
public:
    static constexpr int kRowBatch = 60;

    RoomBundleDetailPage(RoomBundleLoader load, RoomBundleFileCardBuilder fileCards, bool asDialog,
        QWidget* parent = nullptr);
    ~RoomBundleDetailPage() override;

    bool loading() const { return m_loading; }
    bool failed() const { return m_failed; }
    const std::optional<ImBundleDetail>& detail() const { return m_detail; }
    /// The items in the order shown.
    const std::vector<ImBundleItem>& shownItems() const { return m_sorted; }
    /// Rows built so far (rows are built in batches as the list scrolls).
    int builtRows() const { return m_built; }
    QSize sizeHint() const override;

Q_SIGNALS:
    void closeRequested();

protected:
    void showEvent(QShowEvent* event) override;

private:
    Task<> runLoad();
    void showBody();
    void buildMore();
    QWidget* buildItem(const ImBundleItem& item);
    QWidget* buildBody(const ImBundleItem& item, QWidget* parent);

    RoomBundleLoader m_load;
    RoomBundleFileCardBuilder m_fileCards;
    bool m_asDialog;
    bool m_started = false;
    bool m_loading = true;
    bool m_failed = false;
    std::optional<ImBundleDetail> m_detail;
    std::vector<ImBundleItem> m_sorted;
    int m_built = 0;
    QString m_lastDate;
    QLabel* m_count;
    QStackedWidget* m_body;
    QScrollArea* m_scroll = nullptr;
    QVBoxLayout* m_rows = nullptr;
    LifeGuard m_life;
};

/// Shows the bundle page, as a dialog when `asDialog`, else pushed on the navigator; completes
/// when it is closed.
Task<> showRoomBundleDetail(QWidget* context, bool asDialog, RoomBundleFileCardBuilder fileCardBuilder,
    RoomBundleLoader load);

} // namespace pelican
