#pragma once

#include "model/workbench/sdui_palette.h"
#include "net/workbench/sdui_request_exception.h"

#include <QWidget>

#include <functional>

class QLabel;

namespace pelican {

class SduiSheetButton;

/// What a page shows when its first load failed: the kind's glyph in a circle, title and
/// description, the server's message in a box (not for network failures), "立即重试", the
/// countdown of the automatic retry while one waits, and the kind's hint.
class SduiErrorView : public QWidget {
    Q_OBJECT
public:
    SduiErrorView(const SduiPalette& palette, SduiErrorKind kind, QString message, int countdown,
        std::function<void()> onRetry, QWidget* parent = nullptr);

    void setCountdown(int seconds);
    SduiSheetButton* retryButton() const { return m_retry; }
    QLabel* countdownLabel() const { return m_countdown; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    const SduiPalette* m_palette;
    QString m_glyph;
    QWidget* m_circle = nullptr;
    QLabel* m_countdown = nullptr;
    SduiSheetButton* m_retry = nullptr;
};

} // namespace pelican
