#pragma once

#include "core/life_guard.h"
#include "core/task.h"
#include "media/files/image_text_recognition.h"

#include <QWidget>

#include <functional>
#include <optional>

class QLabel;
class QScrollArea;
class QStackedWidget;

namespace pelican {

class StyledButton;

/// The side panel of the image preview that reads the text of the image, as the user turned
/// it, and shows it for selecting and copying. Recognition starts when the panel is first
/// shown; a run that a newer one or the panel's end superseded is dropped.
class ImageTextPanel : public QWidget {
    Q_OBJECT
public:
    /// Puts text on the clipboard; false when that failed.
    using CopyText = std::function<bool(const QString&)>;

    ImageTextPanel(ImageTextSource image, int quarterTurns, ChannelHost* host,
        std::function<void()> onClose, QWidget* parent = nullptr);
    ~ImageTextPanel() override;

    bool isLoading() const { return m_loading; }
    const std::optional<QString>& error() const { return m_error; }
    const std::optional<ImageTextResult>& result() const { return m_result; }
    QString copyLabel() const { return m_copyLabel; }
    void setQuarterTurns(int quarterTurns) { m_quarterTurns = quarterTurns; }
    void setCopyText(CopyText copyText) { m_copyText = std::move(copyText); }

    /// The clipboard through Qt, checked by reading it back.
    static bool copyToClipboard(const QString& text);

protected:
    void showEvent(QShowEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    Task<> recognizeNow();
    void copy();
    void refresh();

    ImageTextSource m_image;
    int m_quarterTurns;
    ImageTextRecognition m_recognition;
    std::function<void()> m_onClose;
    CopyText m_copyText = &ImageTextPanel::copyToClipboard;

    bool m_started = false;
    bool m_loading = true;
    std::optional<QString> m_error;
    std::optional<ImageTextResult> m_result;
    QString m_copyLabel;
    LifeGuard m_life;

    QStackedWidget* m_body;
    QScrollArea* m_scroll;
    QLabel* m_warning;
    QLabel* m_message;
    QLabel* m_text;
    StyledButton* m_copy;
    StyledButton* m_retry;
};

} // namespace pelican
