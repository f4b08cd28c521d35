/*
 * Builds a real window for tests of server-driven UI nodes, with simple widgets in place of the
 * node builders. The rig installs its builders in the shared registry, shows a navigator in the
 * window and points a client at a local fake server; its destructor puts the built-in builders
 * back. Tests reach widgets by object name through find(), which looks in the open modal before
 * the window. Because the registry is reached through static calls, the builders affect whatever
 * else uses it while a rig is alive.
 */
#pragma once

#include "core/json_object.h"
#include "core/spawn.h"
#include "net/workbench/sdui_client.h"
#include "state/workbench/sdui_render_context.h"
#include "support/event_loop.h"
#include "support/fake_clock.h"
#include "support/fake_http_server.h"
#include "ui/kit/navigation/navigator.h"
#include "ui/kit/overlays/modal_route.h"
#include "ui/kit/overlays/overlay_layer.h"
#include "ui/workbench/sdui_node_registry.h"

#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>
#include <QWidget>

#include <memory>
#include <optional>

namespace pelican::test {

inline Task<QString> workbenchToken(bool) { co_return QStringLiteral("tok"); }

/// Starts `task` and keeps its answer (set once it ends).
template <typename T>
std::shared_ptr<std::optional<T>> started(Task<T>&& task)
{
    // Shared by the caller and the coroutine, so either may go away first. It stays empty while
    // the task is pending.
    auto out = std::make_shared<std::optional<T>>();
    // The lambda captures nothing: a coroutine frame copies its parameters, but captures would die
    // with this temporary lambda at the first suspension.
    spawn([](Task<T> t, std::shared_ptr<std::optional<T>> o) -> Task<> { o->emplace(co_await std::move(t)); }(
        std::move(task), out));
    return out;
}

/// Stand-ins for the node builders: "column" stacks its children (and shows its "gap"),
/// "text" is a label, "button" runs the node's tap.
inline void installFakeBuilders()
{
    SduiNodeRegistry::install(QStringLiteral("column"), [](QWidget* parent, const SduiNode& node, const SduiRenderContext& rc) {
        auto* box = new QWidget(parent);
        box->setObjectName(QStringLiteral("column"));
        // Reports the node's value with -1 for absent, while the layout falls back to 8. A column
        // without a gap shows -1 here yet is spaced by 8; a gap of -5 shows -5 and is spaced by 0.
        box->setProperty("gap", qlonglong(rc.integer(node, "gap", -1)));
        box->setProperty("padding", qlonglong(rc.integer(node, "padding", -1)));
        auto* layout = new QVBoxLayout(box);
        layout->setSpacing(int(std::max<qint64>(0, rc.integer(node, "gap", 8))));
        for (QWidget* child : sduiBuildChildren(box, node.c, rc, true))
            layout->addWidget(child, sduiFlexOf(child));
        return box;
    });
    SduiNodeRegistry::install(QStringLiteral("text"), [](QWidget* parent, const SduiNode& node, const SduiRenderContext& rc) {
        const QString text = rc.text(node, "text");
        auto* label = new QLabel(text, parent);
        label->setObjectName(QStringLiteral("text-") + text);
        return label;
    });
    SduiNodeRegistry::install(QStringLiteral("button"), [](QWidget* parent, const SduiNode& node, const SduiRenderContext& rc) {
        const QString label = rc.text(node, "label");
        auto* button = new QPushButton(label, parent);
        button->setObjectName(QStringLiteral("button-") + label);
        // The tap is bound to the button itself as its view, so the button has to exist first.
        auto onTap = rc.onTap(SduiViewContext(button), node, label);
        QObject::connect(button, &QPushButton::clicked, button, [onTap] {
            if (onTap)
                onTap();
        });
        return button;
    });
}

/// A window with a navigator over the loopback workbench server (base path "/wf").
struct WorkbenchRig {
    WorkbenchRig()
    {
        installFakeBuilders();
        window.resize(1000, 760);
        navigator = new Navigator(new QLabel(QStringLiteral("root")), &window);
        auto* layout = new QVBoxLayout(&window);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(navigator);
        window.show();
        window.activateWindow();
        static_cast<void>(QTest::qWaitForWindowActive(&window));
    }
    // Runs before the members are destroyed, so the built-in builders are back by the time the
    // window goes.
    ~WorkbenchRig() { SduiNodeRegistry::restoreBuiltins(); }

    /// The content of the topmost open modal route, or null.
    QWidget* modalContent() const
    {
        QWidget* top = nullptr;
        // Keeps overwriting the result, so the last open route in the list wins; closed routes
        // still listed are skipped.
        for (QWidget* entry : OverlayLayer::of(const_cast<QWidget*>(&window))->entries()) {
            if (auto* route = qobject_cast<ModalRoute*>(entry); route && !route->isClosed())
                top = route->content();
        }
        return top;
    }
    template <typename W>
    W* find(const QString& name) const
    {
        if (QWidget* modal = modalContent()) {
            if (auto* w = modal->findChild<W*>(name))
                return w;
            // findChild() looks only at descendants, so the modal's own root widget is checked
            // separately.
            if (modal->objectName() == name)
                if (auto* w = qobject_cast<W*>(modal))
                    return w;
        }
        // Also reached when a modal is open but lacks the name, so a widget on the page beneath it
        // can be returned.
        return window.findChild<W*>(name);
    }

    FakeClock clock;
    FakeHttpServer server;
    // Needs the server's URL, so it must stay declared after the server.
    std::shared_ptr<SduiClient> client
        = std::make_shared<SduiClient>(server.url(QStringLiteral("/wf")).toString(), workbenchToken, nullptr);
    QWidget window;
    Navigator* navigator = nullptr;
};

} // namespace pelican::test
