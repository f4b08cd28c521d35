#pragma once

#include "core/life_guard.h"
#include "core/task.h"
#include "protocol/im/im_file_meta.h"
#include "state/room/room_chat_row.h"

#include <QWidget>

#include <functional>
#include <optional>

class QAbstractButton;

namespace pelican {

class ImFileCacheAccess;

struct RoomFileCardInputs {
    ImFileMeta meta;
    bool mine = false;
    RoomRowState rowState = RoomRowState::Sent;
    ImFileCacheAccess* fileCache = nullptr;
    bool uploadAmbiguous = false;
    /// 0 to 100 while uploading.
    std::optional<int> uploadProgress;
    std::optional<QString> sendError;
    /// Opens the spreadsheet preview pane for this file.
    std::function<void()> onPreview;
};

/// A file of the timeline or of a forwarded bundle: extension badge, name, size and status, a
/// thin bar while it moves. A tap opens the file with the system's application, downloading it
/// into the cache first; a previewable spreadsheet offers "预览" and "本地打开". Every step after
/// a wait checks that the card still shows the same file from the same cache.
class RoomFileCard : public QWidget {
    Q_OBJECT
public:
    static constexpr int kWidth = 232;
    static constexpr int kOpenFailureNoticeMs = 4000;

    explicit RoomFileCard(RoomFileCardInputs inputs, QWidget* parent = nullptr);
    ~RoomFileCard() override;

    const RoomFileCardInputs& inputs() const { return m_in; }
    /// New inputs: another file or cache drops the running steps and probes again.
    void setInputs(RoomFileCardInputs inputs);

    bool downloading() const { return m_downloading; }
    bool opening() const { return m_opening; }
    std::optional<int> downloadProgress() const { return m_downloadProgress; }
    const std::optional<QString>& localPath() const { return m_localPath; }
    /// The status line as shown (size label, then the error or status).
    QString statusLine() const;
    bool showsProgressBar() const;
    /// The spreadsheet variant with its two actions.
    bool spreadsheetVariant() const;
    QAbstractButton* previewAction() const { return m_previewAction; }
    QAbstractButton* openAction() const { return m_openAction; }

    void tap();
    void openLocally();

    QSize sizeHint() const override;
    bool hasHeightForWidth() const override { return false; }

Q_SIGNALS:
    /// The open failure notice was shown.
    void openFailed();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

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
    void syncActions();
    void placeActions();
    QString statusText() const;
    QColor statusColor() const;
    bool localCopyReady() const;

    RoomFileCardInputs m_in;
    std::optional<QString> m_localPath;
    std::optional<QString> m_localPathFingerprint;
    bool m_downloading = false;
    bool m_opening = false;
    std::optional<int> m_downloadProgress;
    quint64 m_generation = 0;
    QAbstractButton* m_previewAction = nullptr;
    QAbstractButton* m_openAction = nullptr;
    LifeGuard m_life;
};

} // namespace pelican
