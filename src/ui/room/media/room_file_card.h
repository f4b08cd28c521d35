#pragma once

#include "ui/room/media/room_file_card_state.h"

#include <QWidget>

#include <optional>

class QAbstractButton;

namespace pelican {

/// A file of the timeline or of a forwarded bundle: extension badge, name, size and status, a
/// thin bar while it moves. A tap opens the file with the system's application, downloading it
/// into the cache first; a previewable spreadsheet offers "预览" and "本地打开". Every step after
/// a wait checks that the card still shows the same file from the same cache.
class RoomFileCard : public QWidget {
    Q_OBJECT
public:
    static constexpr int kWidth = 232;
    static constexpr int kOpenFailureNoticeMs = RoomFileCardState::kOpenFailureNoticeMs;

    explicit RoomFileCard(RoomFileCardInputs inputs, QWidget* parent = nullptr);
    ~RoomFileCard() override;

    const RoomFileCardInputs& inputs() const { return m_state->inputs(); }
    /// New inputs: another file or cache drops the running steps and probes again.
    void setInputs(RoomFileCardInputs inputs);
    const RoomFileCardState& state() const { return *m_state; }

    bool downloading() const { return m_state->downloading(); }
    bool opening() const { return m_state->opening(); }
    std::optional<int> downloadProgress() const { return m_state->downloadProgress(); }
    const std::optional<QString>& localPath() const { return m_state->localPath(); }
    /// The status line as shown (size label, then the error or status).
    QString statusLine() const { return m_state->statusLine(); }
    bool showsProgressBar() const { return m_state->showsProgressBar(); }
    /// The spreadsheet variant with its two actions.
    bool spreadsheetVariant() const { return m_state->spreadsheetVariant(); }
    QAbstractButton* previewAction() const { return m_previewAction; }
    QAbstractButton* openAction() const { return m_openAction; }

    void tap() { m_state->tap(); }
    void openLocally() { m_state->openLocally(); }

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
    void syncActions();
    void placeActions();

    RoomFileCardState* m_state;
    QAbstractButton* m_previewAction = nullptr;
    QAbstractButton* m_openAction = nullptr;
};

} // namespace pelican
