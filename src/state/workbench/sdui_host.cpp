/*
 * Gives the nodes of a page one place to act: navigation calls pass straight to the callbacks in
 * the wiring, guarded by a disposed check and a test that the callback is set. Forms are held
 * weakly by id. Visit reports form a chain of futures in which each report waits for the one
 * before, and refresh() waits for the end of that chain before it reloads.
 */
#include "state/workbench/sdui_host.h"

#include "core/errors.h"
#include "core/spawn.h"
#include "log/log.h"
#include "net/workbench/sdui_client.h"
#include "state/workbench/sdui_form_handle.h"
#include "state/workbench/sdui_url_opener.h"

#include <utility>

namespace pelican {

using namespace Qt::StringLiterals;

namespace {

// Runs after the previous report, whatever became of the host.
Task<> reportVisit(
    SharedFuture<> previous, std::shared_ptr<SduiClient> client, QString appKey, Completer<> done)
{
    co_await previous.settled();
    try {
        if (client)
            co_await client->recordAppVisit(appKey);
    } catch (...) {
        Log::w(u"sdui"_s, u"app visit unavailable kind="_s + currentExceptionTypeName());
    }
    // Completed after a failure too; otherwise the next report and refresh() would wait forever.
    done.complete();
}

} // namespace

SduiHost::SduiHost(Wiring wiring, QObject* parent)
    : ControllerBase(parent)
    , m_wiring(std::move(wiring))
{
}

SduiHost::~SduiHost() = default;

std::shared_ptr<SduiUrlOpener> SduiHost::urlOpener() const
{
    return m_wiring.urlOpener ? m_wiring.urlOpener : SduiUrlOpener::system();
}

void SduiHost::setPayload(SduiPagePayload payload)
{
    if (isDisposed())
        return;
    m_payload = std::move(payload);
    notifyChanged();
}

void SduiHost::setPendingPageId(std::optional<QString> pageId)
{
    if (isDisposed() || m_pendingPageId == pageId)
        return;
    m_pendingPageId = std::move(pageId);
    notifyChanged();
}

std::shared_ptr<SduiFormHandle> SduiHost::registerForm(
    const QString& id, std::shared_ptr<SduiFormHandle> form)
{
    if (!isDisposed())
        m_forms.insert(id, form);
    return form;
}

void SduiHost::unregisterForm(const QString& id, const SduiFormHandle* form)
{
    const auto it = m_forms.find(id);
    if (it == m_forms.end())
        return;
    const auto current = it->lock();
    // A form that went away unregistered leaves an expired entry, which goes too.
    if (!current || current.get() == form)
        m_forms.erase(it);
}

std::shared_ptr<SduiFormHandle> SduiHost::form(const QString& id) const
{
    // An unknown id yields an empty weak pointer, so it gives null just as an expired form does.
    return m_forms.value(id).lock();
}

Task<> SduiHost::refresh()
{
    const auto life = token();
    // Taken before the wait, so visits recorded during it do not delay this reload.
    const SharedFuture<> visits = m_visits;
    // A copy: the reload must outlive this host if the page resets meanwhile.
    const Refresh reload = m_wiring.refresh;
    co_await visits.settled();
    if (!life || !reload)
        co_return;
    co_await reload();
}

void SduiHost::openPage(const SduiViewContext& context, const QString& pageId, bool replace)
{
    if (!isDisposed() && m_wiring.openPage)
        m_wiring.openPage(context, pageId, replace);
}

void SduiHost::back(const SduiViewContext& context)
{
    if (!isDisposed() && m_wiring.back)
        m_wiring.back(context);
}

bool SduiHost::openNative(const SduiViewContext& context, const QString& key, OnReturn onReturn)
{
    if (isDisposed() || !m_wiring.openNative)
        return false;
    return m_wiring.openNative(context, key, std::move(onReturn));
}

std::shared_ptr<SduiStaffPicker> SduiHost::staffPicker() const
{
    if (isDisposed() || !m_wiring.staffPicker)
        return nullptr;
    return m_wiring.staffPicker();
}

void SduiHost::recordAppVisit(const std::optional<QString>& appKey)
{
    if (isDisposed() || !appKey || appKey->isEmpty())
        return;
    Completer<> done;
    // The new future takes its place before the report is spawned, so a visit recorded next waits
    // for this one; three quick calls give a chain 1, 2, 3.
    SharedFuture<> previous = std::exchange(m_visits, done.future());
    // The client and key are passed by value because the report may outlive the host.
    spawn(reportVisit(std::move(previous), m_wiring.client, *appKey, std::move(done)));
}

} // namespace pelican
