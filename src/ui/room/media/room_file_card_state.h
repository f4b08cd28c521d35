#pragma once

#include "core/life_guard.h"
#include "core/task.h"
#include "protocol/im/im_file_meta.h"
#include "state/room/room_chat_row.h"

#include <QObject>
#include <QPointer>
#include <QRectF>

#include <functional>
#include <optional>

class QPainter;
class QWidget;

namespace pelican {

class ImFileCacheAccess;

struct RoomFileCardInputs {
    ImFileMeta meta;
    bool mine = false;
    RoomRowState rowState = RoomRowState::Sent;
    /// Where the file is downloaded and opened from; none: the card only shows the file.
    ImFileCacheAccess* fileCache = nullptr;
    bool uploadAmbiguous = false;
    /// 0 to 100 while uploading.
    std::optional<int> uploadProgress;
    std::optional<QString> sendError;
    /// Opens the spreadsheet preview pane for this file.
    /// Absent: no spreadsheet variant, a tap opens the file.
    std::function<void()> onPreview {};
};

/// What a file card knows and does, without a widget, so that a painted list can draw and tap
/// it too: the cached copy, the download with its progress and the open. A tap opens the file
/// with the system's application, downloading it into the cache first; every step after a wait
/// checks that the card still shows the same file from the same cache. The open failure notice
/// shows over `host`, which owns the state.
class RoomFileCardState : public QObject {
    Q_OBJECT
public:
    static constexpr int kOpenFailureNoticeMs = 4000;

    RoomFileCardState(RoomFileCardInputs inputs, QWidget* host);
    ~RoomFileCardState() override;

    const RoomFileCardInputs& inputs() const { return m_in; }
    /// New inputs: another file or cache drops the running steps and probes again.
    void setInputs(RoomFileCardInputs inputs);

    bool downloading() const { return m_downloading; }
    bool opening() const { return m_opening; }
    std::optional<int> downloadProgress() const { return m_downloadProgress; }
    const std::optional<QString>& localPath() const { return m_localPath; }
    bool localCopyReady() const;
    /// The status after the size label ("点击下载", "下载中 40%", ...) and its colour.
    QString statusText() const;
    QColor statusColor() const;
    /// The status line as shown (size label, then the error or status).
    QString statusLine() const;
    bool showsProgressBar() const;
    /// 0 to 100: the bar's fill.
    int barProgress() const;
    /// The spreadsheet variant with its two actions.
    bool spreadsheetVariant() const;
    /// Whether a tap does something now.
    bool tappable() const;

    void tap();
    void openLocally();

Q_SIGNALS:
    /// Anything shown changed.
    void changed();
    /// The open failure notice was shown.
    void openFailed();

private:
    struct Step {
        quint64 generation;
        QString fingerprint;
        ImFileCacheAccess* cache;
    };
    Step step() const;
    bool isCurrent(const Step& s) const;
    void probeCache();
    Task<> runOpen();
    Task<> downloadAndOpen(Step s);
    void showOpenFailure();

    RoomFileCardInputs m_in;
    QPointer<QWidget> m_host;
    std::optional<QString> m_localPath;
    std::optional<QString> m_localPathFingerprint;
    bool m_downloading = false;
    bool m_opening = false;
    std::optional<int> m_downloadProgress;
    quint64 m_generation = 0;
    LifeGuard m_life;
};

/// Where the parts of a file card lie in its box (card coordinates).
struct RoomFileCardGeometry {
    QRectF badge;
    QRectF name;
    QRectF status;
    /// The spreadsheet variant's actions and the bar between them; empty otherwise.
    QRectF previewAction;
    QRectF openAction;
    QRectF separator;
    /// Empty without a progress bar.
    QRectF bar;
};

/// The card's natural size: its fixed width and the height of its lines.
QSizeF roomFileCardSize(const RoomFileCardState& state);
/// The same for a card that is or is not the spreadsheet variant and shows a bar or none.
QSizeF roomFileCardSize(bool spreadsheetVariant, bool progressBar);
RoomFileCardGeometry roomFileCardGeometry(const RoomFileCardState& state, QSizeF size);
/// Draws the card into `box`; the spreadsheet actions are drawn by their own views.
void paintRoomFileCard(QPainter& p, const QRectF& box, const RoomFileCardState& state, bool focused);

} // namespace pelican
