#include "ui/markdown/mermaid_layout_service.h"

#include <QCoreApplication>
#include <QFutureWatcher>
#include <QThreadPool>
#include <QtConcurrent/qtconcurrenttask.h>

#include <condition_variable>
#include <limits>
#include <mutex>

namespace pelican {

struct MermaidFontUse {
    std::mutex mutex;
    std::condition_variable idle;
    int measuring = 0;
    bool closed = false;
};

namespace {

// Runs on the worker: values in, a value out. Labels are measured with the application's
// fonts, so that part runs only while the application lives; the placing after it needs none.
std::optional<MermaidLayoutResult> layOut(const MermaidLayoutKey& key,
    const std::shared_ptr<std::atomic<bool>>& wanted,
    const std::shared_ptr<MermaidFontUse>& fonts)
{
    if (!wanted->load())
        return std::nullopt;
    {
        const std::lock_guard lock(fonts->mutex);
        if (fonts->closed)
            return std::nullopt;
        ++fonts->measuring;
    }
    std::optional<MeasuredMermaidChart> measured;
    try {
        measured = measureMermaidFlowchart(
            key.source, mermaidFlowchartStyle(key.fontFamily, key.fontSize, false));
    } catch (...) {
    }
    {
        const std::lock_guard lock(fonts->mutex);
        --fonts->measuring;
    }
    fonts->idle.notify_all();
    // Every failure shows the source instead; the reason is not for the reader.
    if (!measured)
        return MermaidLayoutResult();
    try {
        return std::make_shared<const FlowchartViewData>(
            placeMermaidFlowchart(std::move(*measured)));
    } catch (...) {
        return MermaidLayoutResult();
    }
}

// Smaller sources first: the placing grows faster than the text.
int priorityOf(const MermaidLayoutKey& key)
{
    return int(std::min<qsizetype>(key.source.size(), std::numeric_limits<int>::max() - 1)) * -1;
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
    , m_worker(new QThreadPool)
    , m_fonts(std::make_shared<MermaidFontUse>())
{
    m_worker->setMaxThreadCount(1);
    // A layout still running when the application winds down must not outlive its fonts.
    if (auto* app = QCoreApplication::instance())
        connect(app, &QCoreApplication::aboutToQuit, this, [this] { stopWorker(); });
}

MermaidLayoutService::~MermaidLayoutService()
{
    stopWorker();
    // A placing still running keeps its pool; the process ends around it.
    if (m_worker->activeThreadCount() == 0)
        delete m_worker;
}

void MermaidLayoutService::stopWorker()
{
    m_stopped = true;
    for (Job& job : m_jobs)
        job.wanted->store(false);
    m_worker->clear();
    std::unique_lock lock(m_fonts->mutex);
    m_fonts->closed = true;
    m_fonts->idle.wait(lock, [this] { return m_fonts->measuring == 0; });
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
    watcher->setFuture(QtConcurrent::task([key = job.key, wanted = job.wanted, fonts = m_fonts] {
        return layOut(key, wanted, fonts);
    })
                           .onThreadPool(*m_worker)
                           .withPriority(priorityOf(job.key))
                           .spawn());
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
