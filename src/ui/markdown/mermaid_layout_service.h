#pragma once

#include "model/markdown/mermaid_layout.h"

#include <QObject>
#include <QPointer>

class QThreadPool;

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace pelican {

/// What the geometry of a drawn flowchart depends on: the source and the node font. The
/// brightness changes colours only, so it is no part of it.
struct MermaidLayoutKey {
    QString source;
    QString fontFamily;
    qreal fontSize = 14;
    bool operator==(const MermaidLayoutKey&) const = default;
};

/// Whether a layout job measures text with the application's fonts (shared with the worker).
struct MermaidFontUse;

/// A finished layout in the light colours; null when the flowchart cannot be drawn.
using MermaidLayoutResult = std::shared_ptr<const FlowchartViewData>;

/// Lays flowcharts out away from the UI thread, one at a time on its own worker (the layout
/// library is serialised anyway), smaller sources first, so a chart never waits behind queued
/// larger ones; and keeps the last few results. Views asking for the same key share one job.
/// Results come back on the UI thread and only to receivers still alive. The worker sees values
/// only, never a widget. Quitting waits only while a job measures text with the application's
/// fonts, never for the placing that follows. UI thread only.
class MermaidLayoutService : public QObject {
    Q_OBJECT
public:
    static constexpr qsizetype kCapacity = 8;

    /// The service of the running application.
    static MermaidLayoutService& instance();

    /// The kept layout of `key`, which becomes the most recent; none when it is not kept.
    std::optional<MermaidLayoutResult> cached(const MermaidLayoutKey& key);
    /// Lays `key` out (or joins the job already under way) and calls `done` on the UI thread
    /// with the result while `receiver` lives. Answers a ticket for `cancel`.
    quint64 request(const MermaidLayoutKey& key, QObject* receiver,
        std::function<void(const MermaidLayoutResult&)> done);
    /// The ticket's receiver waits no more. A job nobody waits for is skipped when it has not
    /// started yet; a running one still fills the cache.
    void cancel(quint64 ticket);

    /// Layouts computed so far (skipped jobs not counted).
    int layoutsRun() const { return m_layoutsRun; }
    /// No job is queued or running.
    bool isIdle() const { return m_jobs.empty(); }
    /// Drops the kept layouts (tests).
    void clearCache() { m_cache.clear(); }

private:
    explicit MermaidLayoutService(QObject* parent);
    ~MermaidLayoutService() override;

    struct Waiter {
        quint64 ticket = 0;
        QPointer<QObject> receiver;
        std::function<void(const MermaidLayoutResult&)> done;
    };
    struct Job {
        MermaidLayoutKey key;
        std::shared_ptr<std::atomic<bool>> wanted;
        std::vector<Waiter> waiters;
    };
    void start(Job job);
    void finished(const MermaidLayoutKey& key, std::optional<MermaidLayoutResult> outcome);
    void stopWorker();

    QThreadPool* m_worker = nullptr;
    std::shared_ptr<MermaidFontUse> m_fonts;
    std::vector<std::pair<MermaidLayoutKey, MermaidLayoutResult>> m_cache; // most recent last
    std::vector<Job> m_jobs;
    quint64 m_nextTicket = 1;
    int m_layoutsRun = 0;
    bool m_stopped = false;
};

} // namespace pelican
