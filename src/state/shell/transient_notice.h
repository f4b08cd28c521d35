#pragma once

#include "core/clock.h"
#include "core/controller_base.h"

#include <QString>

#include <optional>

namespace pelican {

/// A text that hides itself after `duration`. A newer `show` always wins over the timer of an
/// older one. Timers run on the ambient clock.
class TransientNotice : public ControllerBase {
    Q_OBJECT
public:
    static constexpr int kDefaultDurationMs = 2200;

    explicit TransientNotice(int durationMs = kDefaultDurationMs, QObject* parent = nullptr);
    ~TransientNotice() override;

    int durationMs() const { return m_durationMs; }
    /// The shown text, or none.
    const std::optional<QString>& message() const { return m_message; }

    /// Shows the trimmed text for the duration; a blank text clears. Ignored after dispose.
    void show(const QString& text);
    /// Hides the text now (notifies only when one was shown). Ignored after dispose.
    void clear();
    /// Stops for good; the text goes without a notification.
    void dispose() override;

private:
    int m_durationMs;
    std::optional<QString> m_message;
    Timer m_timer;
};

} // namespace pelican
