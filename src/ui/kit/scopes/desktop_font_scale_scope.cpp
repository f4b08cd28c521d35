/*
 * Lets the user resize a window's text by keyboard on macOS and Linux. A shortcut calls trigger(),
 * which changes the controller and shows a notice; the controller's changed signal then leads to
 * applyScaler(), which puts a scaler with the new factor into the text scope. The saved factor
 * arrives through the same signal path, since loading runs as a spawned task.
 */
#include "ui/kit/scopes/desktop_font_scale_scope.h"

#include "core/spawn.h"
#include "ui/kit/overlays/notice_pill.h"
#include "ui/kit/overlays/overlay_layer.h"
#include "ui/kit/style/desktop_font_text_scaler.h"
#include "ui/kit/style/text_scaler.h"

#include <QKeySequence>
#include <QShortcut>

namespace pelican {

bool DesktopFontScaleScope::isActiveOn(TargetPlatform platform)
{
    // The desktops other than Windows; mobile platforms have their own typography scope.
    return platform == TargetPlatform::MacOS || platform == TargetPlatform::Linux;
}

DesktopFontScaleScope* DesktopFontScaleScope::install(QWidget* host, TargetPlatform platform,
    int noticeDurationMs, QString storePath)
{
    if (!host || !isActiveOn(platform))
        return nullptr;
    return new DesktopFontScaleScope(host, noticeDurationMs, std::move(storePath));
}

DesktopFontScaleScope::DesktopFontScaleScope(QWidget* host, int noticeDurationMs, QString storePath)
    : QObject(host)
    , m_host(host)
    , m_store(std::make_unique<DesktopFontScaleStore>(std::move(storePath)))
    , m_controller(new DesktopFontScaleController(m_store.get(), this))
    , m_notice(new TransientNotice(noticeDurationMs, this))
    , m_textScope(nullptr)
{
    const auto base = inheritedTextScaler(host);
    m_textScope = new TextScaleScope(std::make_shared<DesktopFontTextScaler>(base, m_controller->factor()), host);
    m_pill = new NoticePill(m_notice);
    if (auto* layer = OverlayLayer::of(host)) {
        QPointer<NoticePill> pill = m_pill;
        // The layer keeps this callback, so it holds a guarded pointer and answers an empty
        // rectangle once the pill is deleted.
        layer->insert(m_pill, [pill](const QRect& area, const QWidget&) {
            return pill ? NoticePill::placement(area, pill->shownText(), PaintContext::forWidget(pill)) : QRect();
        });
    }
    connect(m_controller, &ChangeNotifier::changed, this, &DesktopFontScaleScope::applyScaler);
    bindKeys();
    // Started after the connection above, so a change reported during loading already reaches
    // applyScaler().
    spawn(m_controller->load());
}

DesktopFontScaleScope::~DesktopFontScaleScope()
{
    // Members are destroyed before QObject deletes its children, so the controller object outlasts
    // m_store, to which it was given a raw pointer. Disposing it here happens while the store
    // still exists.
    m_controller->dispose();
    m_notice->dispose();
}

NoticePill* DesktopFontScaleScope::pill() const
{
    return m_pill.data();
}

DesktopFontScaleChange DesktopFontScaleScope::trigger(Action action)
{
    DesktopFontScaleChange change { m_controller->percent(), false, DesktopFontScaleBoundary::None };
    switch (action) {
    case Action::Increase:
        change = m_controller->increase();
        break;
    case Action::Decrease:
        change = m_controller->decrease();
        break;
    case Action::Reset:
        change = m_controller->reset();
        break;
    }
    // Shown even if the percent did not move, so a press at a limit still gets an answer.
    m_notice->show(DesktopFontScaleController::noticeText(change));
    return change;
}

void DesktopFontScaleScope::bindKeys()
{
    const auto bind = [this](QKeyCombination keys, Action action) {
        auto* shortcut = new QShortcut(QKeySequence(keys), m_host);
        // Window context lets the keys work whichever widget of the window has the focus.
        shortcut->setContext(Qt::WindowShortcut);
        shortcut->setAutoRepeat(true);
        connect(shortcut, &QShortcut::activated, this, [this, action] { trigger(action); });
    };
    // On macOS Qt reports the Control key as MetaModifier by default. Where plus is typed as Shift
    // with the equals key, a press may count as Key_Equal or Key_Plus, so both are bound; keypad
    // keys carry their own modifier and need separate entries.
    bind(Qt::MetaModifier | Qt::Key_Equal, Action::Increase);
    bind(Qt::MetaModifier | Qt::ShiftModifier | Qt::Key_Equal, Action::Increase);
    bind(Qt::MetaModifier | Qt::ShiftModifier | Qt::Key_Plus, Action::Increase);
    bind(Qt::MetaModifier | Qt::KeypadModifier | Qt::Key_Plus, Action::Increase);
    bind(Qt::MetaModifier | Qt::Key_Minus, Action::Decrease);
    bind(Qt::MetaModifier | Qt::KeypadModifier | Qt::Key_Minus, Action::Decrease);
    bind(Qt::MetaModifier | Qt::Key_0, Action::Reset);
    bind(Qt::MetaModifier | Qt::KeypadModifier | Qt::Key_0, Action::Reset);
}

void DesktopFontScaleScope::applyScaler()
{
    const auto base = inheritedTextScaler(m_host);
    m_textScope->setScaler(std::make_shared<DesktopFontTextScaler>(base, m_controller->factor()));
    m_host->update();
}

} // namespace pelican
