#pragma once

#include "core/life_guard.h"
#include "core/task.h"
#include "protocol/im/im_bundle_detail.h"
#include "ui/room/bundle/room_bundle_list.h"

#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

class QLabel;
class QStackedWidget;

namespace pelican {

using RoomBundleLoader = std::function<Task<ImBundleDetail>()>;

/// The read-only view of a forwarded chat-record bundle: "聊天记录" with the message count, then
/// the messages by ordinal under local-day dividers, each with avatar, sender, time and a body
/// by render type, painted in one list; it loads once and shows "不可查看" after any failure.
class RoomBundleDetailPage : public QWidget {
    Q_OBJECT
public:
    RoomBundleDetailPage(RoomBundleLoader load, RoomBundleFileCardBuilder fileCards, bool asDialog,
        QWidget* parent = nullptr);
    ~RoomBundleDetailPage() override;

    bool loading() const { return m_loading; }
    bool failed() const { return m_failed; }
    const std::optional<ImBundleDetail>& detail() const { return m_detail; }
    /// The list of the loaded bundle's rows, or null before it shows.
    RoomBundleList* list() const { return m_list; }
    QSize sizeHint() const override;

Q_SIGNALS:
    void closeRequested();

protected:
    void showEvent(QShowEvent* event) override;

private:
    Task<> runLoad();
    void showBody();

    RoomBundleLoader m_load;
    RoomBundleFileCardBuilder m_fileCards;
    bool m_asDialog;
    bool m_started = false;
    bool m_loading = true;
    bool m_failed = false;
    std::optional<ImBundleDetail> m_detail;
    QLabel* m_count;
    QStackedWidget* m_body;
    RoomBundleList* m_list = nullptr;
    LifeGuard m_life;
};

/// Shows the bundle page, as a dialog when `asDialog`, else pushed on the navigator; completes
/// when it is closed.
Task<> showRoomBundleDetail(QWidget* context, bool asDialog, RoomBundleFileCardBuilder fileCardBuilder,
    RoomBundleLoader load);

} // namespace pelican
