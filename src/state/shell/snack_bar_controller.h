#pragma once

#include "core/clock.h"
#include "core/completer.h"
#include "core/controller_base.h"

#include <QString>

#include <deque>
#include <functional>
#include <optional>

namespace pelican {

struct SnackBarAction {
    QString label;
    std::function<void()> onPressed;
};

/// How a snack bar is coloured: the usual dark band, or red for a failure.
enum class SnackBarTone { Normal, Error };

/// One snack bar: text, how long it stays, an optional action and close button.
struct SnackBarSpec {
    QString text;
    int durationMs = 4000;
    std::optional<SnackBarAction> action;
    bool showCloseIcon = false;
    /// Stays until closed (no time-out).
    bool persist = false;
    SnackBarTone tone = SnackBarTone::Normal;
};

enum class SnackBarClosedReason { Timeout, Action, Dismiss, Hide, Remove };

/// The queue of snack bars of one window: one is shown at a time, the next follows when it
/// closes. Each bar answers once with why it closed. Time-outs run on the ambient clock.
class SnackBarController : public ControllerBase {
    Q_OBJECT
public:
    explicit SnackBarController(QObject* parent = nullptr);
    ~SnackBarController() override;

    /// Queues `spec`; answers when that bar closes.
    SharedFuture<SnackBarClosedReason> show(SnackBarSpec spec);
    /// The bar on screen, or null.
    const SnackBarSpec* current() const
    {
        return m_queue.empty() ? nullptr : &m_queue.front().spec;
    }
    int queued() const { return int(m_queue.size()); }

    /// Closes the current bar (the next one follows).
    void hideCurrent(SnackBarClosedReason reason = SnackBarClosedReason::Hide);
    /// Runs the current bar's action and closes it.
    void pressAction();
    /// Closes the current bar and drops the queued ones.
    void removeAll();
    void dispose() override;

private:
    struct Item {
        SnackBarSpec spec;
        Completer<SnackBarClosedReason> done;
    };
    void startCurrent();

    std::deque<Item> m_queue;
    Timer m_timer;
};

} // namespace pelican
