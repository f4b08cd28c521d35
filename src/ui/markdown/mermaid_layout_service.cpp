#include "ui/markdown/mermaid_layout_service.h"

#include <QCoreApplication>
#include <QFutureWatcher>
#include <QtConcurrent/QtConcurrentRun>

namespace pelican {

namespace {

// Runs on the worker: values in, a value out.
std::optional<MermaidLayoutResult> layOut(
    const MermaidLayoutKey& key, const std::shared_ptr<std::atomic<bool>>& wanted)
{
    if (!wanted->load())
        return std::nullopt;
    try {
        return std::make_shared<const FlowchartViewData>(layoutMermaidFlowchart(
            key.source, mermaidFlowchartStyle(key.fontFamily, key.fontSize, false)));
    } catch (...) {
        // Every failure shows the source instead; the reason is not for the reader.
        return MermaidLayoutResult();
    }
}

} // namespace

MermaidLayoutService& MermaidLayoutService::instance()
{
    static QPointer<MermaidLayoutService> service;
    if (!service)
        service = new MermaidLayoutService(QCoreApplication::instance());
    return *service;
}

MermaidLayoutService::MermaidLayoutService(QObject* parent)
    : QObject(parent)
{
    m_worker.setMaxThreadCount(1);
    // A layout still running when the application winds down must not outlive its fonts.
    if (auto* app = QCoreApplication::instance())
        connect(app, &QCoreApplication::aboutToQuit, this, [this] { stopWorker(); });
}

MermaidLayoutService::~MermaidLayoutService() { stopWorker(); }

void MermaidLayoutService::stopWorker()
{
    m_stopped = true;
    for (Job& job : m_jobs)
        job.wanted->store(false);
    m_worker.clear();
    m_worker.waitForDone();
}

std::optional<MermaidLayoutResult> MermaidLayoutService::cached(const MermaidLayoutKey& key)
{
    for (auto it = m_cache.begin(); it != m_cache.end(); ++it) {
        if (it->first == key) {
            auto entry = std::move(*it);
            m_cache.erase(it);
            m_cache.push_back(std::move(entry));
            return m_cache.back().second;
        }
    }
    return std::nullopt;
}

quint64 MermaidLayoutService::request(const MermaidLayoutKey& key, QObject* receiver,
    std::function<void(const MermaidLayoutResult&)> done)
{
    const quint64 ticket = m_nextTicket++;
    Waiter waiter { ticket, receiver, std::move(done) };
    for (Job& job : m_jobs) {
        if (job.key == key) {
            job.wanted->store(true);
            job.waiters.push_back(std::move(waiter));
            return ticket;
        }
    }
    Job job { key, std::make_shared<std::atomic<bool>>(true), {} };
    job.waiters.push_back(std::move(waiter));
    start(std::move(job));
    return ticket;
}

void MermaidLayoutService::start(Job job)
{
    if (m_stopped)
        return;
    auto* watcher = new QFutureWatcher<std::optional<MermaidLayoutResult>>(this);
    connect(watcher, &QFutureWatcherBase::finished, this, [this, watcher, key = job.key] {
        watcher->deleteLater();
        // A job dropped from the queue on the way out finishes without a result.
        std::optional<MermaidLayoutResult> outcome;
        if (watcher->future().resultCount() > 0)
            outcome = watcher->result();
        finished(key, std::move(outcome));
    });
    watcher->setFuture(QtConcurrent::run(&m_worker, layOut, job.key, job.wanted));
    m_jobs.push_back(std::move(job));
}

void MermaidLayoutService::cancel(quint64 ticket)
{
    for (Job& job : m_jobs) {
        const auto gone = std::remove_if(job.waiters.begin(), job.waiters.end(),
            [ticket](const Waiter& w) { return w.ticket == ticket; });
        if (gone == job.waiters.end())
            continue;
        job.waiters.erase(gone, job.waiters.end());
        if (job.waiters.empty())
            job.wanted->store(false);
        return;
    }
}

void MermaidLayoutService::finished(
    const MermaidLayoutKey& key, std::optional<MermaidLayoutResult> outcome)
{
    const auto it = std::find_if(
        m_jobs.begin(), m_jobs.end(), [&key](const Job& job) { return job.key == key; });
    if (it == m_jobs.end())
        return;
    Job job = std::move(*it);
    m_jobs.erase(it);
    std::erase_if(job.waiters, [](const Waiter& w) { return !w.receiver; });
    if (!outcome) {
        // Skipped before it started; someone may have come back for it since.
        if (!job.waiters.empty() && !m_stopped) {
            job.wanted->store(true);
            start(std::move(job));
        }
        return;
    }
    ++m_layoutsRun;
    std::erase_if(m_cache, [&key](const auto& entry) { return entry.first == key; });
    m_cache.emplace_back(key, *outcome);
    if (qsizetype(m_cache.size()) > kCapacity)
        m_cache.erase(m_cache.begin());
    for (const Waiter& waiter : job.waiters) {
        // A receiver may go away while an earlier one handles the result.
        if (waiter.receiver)
            waiter.done(*outcome);
    }
}

} // namespace pelican
