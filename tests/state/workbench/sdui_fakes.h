#pragma once

#include "core/completer.h"
#include "core/errors.h"
#include "core/json_object.h"
#include "net/workbench/sdui_client.h"
#include "state/workbench/sdui_form_handle.h"
#include "state/workbench/sdui_host.h"
#include "state/workbench/sdui_surfaces.h"
#include "state/workbench/sdui_url_opener.h"
#include "support/fake_http_server.h"

#include <QStringList>

#include <deque>
#include <memory>
#include <optional>
#include <utility>

namespace pelican::test {

/// Surfaces that record what they were asked and answer from scripts. A held surface waits
/// for `release()` before it answers.
class RecordingSurfaces final : public SduiSurfaces {
public:
    struct Toast {
        QString message;
        QString tone;
        bool operator==(const Toast&) const = default;
    };

    QList<Toast> toasts;
    QList<SduiConfirmRequest> confirms;
    // Used up from the front, one per confirmation. Once it is empty the answer is yes; an entry
    // without a value stands for a sheet closed without an answer.
    std::deque<std::optional<bool>> confirmAnswers;
    QList<SduiMenu> menus;
    /// Index of the item the menu sheet answers with; none: dismissed.
    std::optional<int> menuChoice;
    QStringList inputLabels;
    /// What the input sheet answers; none: cancelled.
    std::optional<Json> inputValues;
    bool holding = false;

    // A fresh gate is put in place before the old one opens, so a sheet shown by the code this
    // wakes waits for the next release. `holding` isn't changed by this.
    void release() { std::exchange(m_gate, Completer<>()).complete(); }

    void toast(const SduiViewContext&, const QString& message, const QString& tone) override
    {
        toasts.append({ message, tone });
    }

    Task<std::optional<bool>> confirm(SduiViewContext, SduiConfirmRequest request) override
    {
        confirms.append(request);
        // The answer is settled before the wait, so changing the script while the sheet is held
        // affects later sheets only.
        std::optional<bool> answer = true;
        if (!confirmAnswers.empty()) {
            answer = confirmAnswers.front();
            confirmAnswers.pop_front();
        }
        co_await gate();
        co_return answer;
    }

    Task<std::optional<SduiMenuItem>> showMenuSheet(SduiViewContext, SduiMenu menu, bool) override
    {
        menus.append(menu);
        const auto choice = menuChoice;
        co_await gate();
        if (!choice)
            co_return std::nullopt;
        // The index has to name an item of the menu shown.
        co_return menu.items.at(std::size_t(*choice));
    }

    Task<std::optional<Json>> showActionInputSheet(
        SduiViewContext, SduiAction, QPointer<SduiHost>, QString label) override
    {
        inputLabels.append(label);
        const auto values = inputValues;
        co_await gate();
        co_return values;
    }

private:
    // Without holding, the future returned is a default one that doesn't make the caller wait.
    // Surfaces held at the same time share one gate and are all let go by a single release().
    SharedFuture<> gate()
    {
        if (!holding)
            return {};
        return m_gate.future();
    }

    Completer<> m_gate;
};

/// Records the addresses it was asked to open; answers `result`.
class RecordingOpener final : public SduiUrlOpener {
public:
    QList<QUrl> opened;
    bool result = true;

    Task<bool> open(QUrl url) override
    {
        opened.append(url);
        co_return result;
    }
};

/// A form with scripted validation and values.
class FakeForm final : public SduiFormHandle {
public:
    explicit FakeForm(Json values, bool valid = true)
        : m_values(std::move(values))
        , m_valid(valid)
    {
    }
    int validations = 0;

    bool validate() override
    {
        // Counted before the result is given, so failed validations count too.
        ++validations;
        return m_valid;
    }
    Json values() const override { return m_values; }

private:
    Json m_values;
    bool m_valid;
};

/// A task that ends when `future` has settled (for `test::await`).
inline Task<> settled(SharedFuture<> future) { co_await future.settled(); }

inline Task<QString> fixedToken(bool) { co_return QStringLiteral("tok"); }

// The text is taken by value and so lives in the coroutine itself. The list is only pointed to and
// has to outlive the task.
inline Task<> noteAsync(QStringList* log, QString what)
{
    log->append(what);
    co_return;
}

/// A host over a client of `server` (base path "/wf") whose navigation writes to `events`:
/// "open:<page>", "open:<page>:replace", "back", "refresh", "native:<key>".
struct HostRig {
    // The body runs after all member initialisers, so the surfaces and the opener declared further
    // down already exist when they are wired.
    explicit HostRig(FakeHttpServer& server, bool withNative = false)
        : client(std::make_shared<SduiClient>(
              server.url(QStringLiteral("/wf")).toString(), fixedToken, nullptr))
    {
        SduiHost::Wiring wiring;
        wiring.client = client;
        wiring.desktopLayout = true;
        // The callbacks keep the address of `events`, and the native one keeps `this`, so a rig
        // has to stay where it was built.
        wiring.refresh = [log = &events] { return noteAsync(log, QStringLiteral("refresh")); };
        wiring.openPage = [log = &events](const SduiViewContext&, const QString& page, bool replace) {
            log->append(QStringLiteral("open:") + page + (replace ? QStringLiteral(":replace") : QString()));
        };
        wiring.back = [log = &events](const SduiViewContext&) { log->append(QStringLiteral("back")); };
        if (withNative) {
            wiring.openNative = [this](const SduiViewContext&, const QString& key,
                                    SduiHost::OnReturn onReturn) {
                events.append(QStringLiteral("native:") + key);
                lastOnReturn = std::move(onReturn);
                // The event and the callback are recorded even when the answer is a refusal.
                return nativeAccepts;
            };
        }
        wiring.surfaces = surfaces;
        wiring.urlOpener = opener;
        host = std::make_unique<SduiHost>(std::move(wiring));
    }

    // Bound to the element of this moment. Replacing `element` later doesn't revive contexts made
    // before.
    SduiViewContext context() const { return SduiViewContext(element->token()); }
    /// The tapped element leaves the screen.
    void unmount() { element->kill(); }

    QStringList events;
    std::shared_ptr<SduiClient> client;
    std::shared_ptr<RecordingSurfaces> surfaces = std::make_shared<RecordingSurfaces>();
    std::shared_ptr<RecordingOpener> opener = std::make_shared<RecordingOpener>();
    std::unique_ptr<LifeGuard> element = std::make_unique<LifeGuard>();
    bool nativeAccepts = true;
    SduiHost::OnReturn lastOnReturn;
    // Last member, so it is destroyed first, while the list its callbacks write to still exists.
    std::unique_ptr<SduiHost> host;
};

} // namespace pelican::test
