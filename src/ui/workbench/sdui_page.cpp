/*
 * Shows one page whose state lives in an SduiPageController. Each change signal reaches onChanged,
 * which either updates the retry countdown in place or calls rebuild to replace the content.
 * rebuild splits the payload's root into header, body and bottom bar, builds them through the node
 * registry and arranges them for phone or desktop. The controller acts on the page through the
 * hooks set in the constructor, such as opening or closing a route. openSduiPage creates a page as
 * a new route, taking inputs the caller left out from the enclosing page or the workbench
 * defaults.
 */
#include "ui/workbench/sdui_page.h"

#include "core/json_object.h"
#include "core/spawn.h"
#include "state/workbench/sdui_workbench_defaults.h"
#include "ui/kit/controls/busy_spinner.h"
#include "ui/kit/controls/desktop_sidebar_toggle_button.h"
#include "ui/kit/navigation/navigator.h"
#include "ui/kit/navigation/post_frame.h"
#include "ui/kit/paint/ambient_background.h"
#include "ui/kit/paint/backdrop_blur.h"
#include "ui/kit/style/target_platform.h"
#include "ui/workbench/sdui_error_view.h"
#include "ui/workbench/sdui_feedback.h"
#include "ui/workbench/sdui_glyph.h"
#include "ui/workbench/sdui_host_scope.h"
#include "ui/workbench/sdui_node_registry.h"
#include "ui/workbench/sdui_pull_refresh.h"
#include "ui/workbench/sdui_skeletons.h"
#include "ui/workbench/sdui_widget_surfaces.h"
#include "ui/workbench/workbench_page_header.h"
#include "ui/workbench/workbench_tokens.h"

#include <QApplication>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QScrollArea>
#include <QVBoxLayout>

namespace pelican {

using namespace Qt::StringLiterals;

namespace {

const QString kSduiHomeId = QString::fromLatin1(SduiPageController::kHomePageId);

// A part is null when the root has none. The body is null only when the root itself is null, which
// buildBody shows as an empty page.
struct SduiRootParts {
    SduiNodePtr header;
    SduiNodePtr bottom;
    SduiNodePtr body;
};

/// Pins the bottom bar over the foot of the page, so the body scrolls on under it and shows
/// through its blur; a spacer at the end of the body keeps its last content reachable.
class SduiBottomPin : public QObject {
public:
    // Parented to the bar, so it goes away with it and needs no owner of its own; the guarded
    // pointers cover a host or spacer that is destroyed first.
    SduiBottomPin(QWidget* host, QWidget* bar, QWidget* spacer)
        : QObject(bar)
        , m_host(host)
        , m_bar(bar)
        , m_spacer(spacer)
    {
        host->installEventFilter(this);
        bar->installEventFilter(this);
        place();
    }
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // A host resize changes the bar's width and position, while a layout request on the bar
        // means its content may need another height.
        if ((watched == m_host && event->type() == QEvent::Resize)
            || (watched == m_bar && event->type() == QEvent::LayoutRequest))
            place();
        return false;
    }

private:
    void place()
    {
        if (!m_host || !m_bar)
            return;
        const int w = m_host->width();
        // A bar with wrapping text gets its height from the actual width. With a host 600 high and
        // a bar of 64, the bar sits at y 536 and the spacer becomes 64 high.
        const int h = m_bar->hasHeightForWidth() ? m_bar->heightForWidth(w) : m_bar->sizeHint().height();
        m_bar->setGeometry(0, m_host->height() - h, w, h);
        // The scrolling column is a sibling in the same host, so the bar has to be kept on top of
        // it.
        m_bar->raise();
        if (m_spacer)
            m_spacer->setFixedHeight(h);
    }

    QPointer<QWidget> m_host;
    QPointer<QWidget> m_bar;
    QPointer<QWidget> m_spacer;
};

// The first "header" and "sticky_bottom" children leave the body; further ones stay.
SduiRootParts splitSduiRoot(const SduiNodePtr& root)
{
    SduiRootParts parts;
    if (!root)
        return parts;
    std::vector<SduiNodePtr> rest;
    // Children header, text, header, sticky_bottom leave a body of text and the second header.
    for (const auto& child : root->c) {
        if (!parts.header && child->w == u"header"_s)
            parts.header = child;
        else if (!parts.bottom && child->w == u"sticky_bottom"_s)
            parts.bottom = child;
        else
            rest.push_back(child);
    }
    if (!parts.header && !parts.bottom) {
        parts.body = root;
        return parts;
    }
    // The payload still shares the root, so the child list is changed on a copy; the child nodes
    // themselves stay shared.
    auto body = std::make_shared<SduiNode>(*root);
    body->c = std::move(rest);
    parts.body = std::move(body);
    return parts;
}

// Overrides whatever padding and gap the column set, working on a copy so that the payload keeps
// its own values. Other node types pass through unchanged.
SduiNodePtr withHomeColumnSpacing(const SduiNodePtr& node)
{
    if (!node || node->w != u"column"_s)
        return node;
    // Attributes that are not a JSON object are replaced by an empty one, so the two keys can be
    // assigned.
    Json attributes = node->a->is_object() ? *node->a : Json::object();
    attributes["padding"] = 0;
    attributes["gap"] = 24;
    auto copy = std::make_shared<SduiNode>(*node);
    copy->a = SduiJson(std::move(attributes));
    return copy;
}

// The guarded pointer is held by value in the coroutine and tested when the body runs, so a
// controller that is gone means no load.
Task<> sduiQuietLoad(QPointer<SduiPageController> controller)
{
    if (controller)
        co_await controller->load(true);
}

// Both parameters live in the coroutine frame, so they outlast the caller. The route's result is
// dropped: onReturn runs whether or not the page returned a value.
Task<> sduiAwaitRoute(Task<std::optional<QVariant>> route, std::function<void()> onReturn)
{
    co_await std::move(route);
    if (onReturn)
        onReturn();
}

} // namespace

SduiPage::SduiPage(Config config, QWidget* parent)
    : QWidget(parent)
{
    setObjectName(u"sdui-page"_s);
    SduiPageController::Hooks hooks;
    hooks.surfaces = std::make_shared<SduiWidgetSurfaces>(this);
    // The hooks hold a guarded pointer, so a call that arrives after the page is destroyed does
    // nothing.
    const QPointer<SduiPage> self(this);
    hooks.pushPage = [self](const SduiViewContext& context, const QString& pageId, std::function<void()> onReturn) {
        if (!self)
            return;
        // The context's element may be missing or not a widget; the page itself then serves as the
        // starting point for finding the navigator.
        auto* from = qobject_cast<QWidget*>(context.element());
        const auto& config = self->m_controller->config();
        // The new page inherits this page's client, layout, router and staff picker. The braced
        // values are positional and must follow the field order of SduiOpenInputs.
        openSduiPage(from ? from : self.data(), pageId,
            { config.client, config.desktopLayout, config.nativeRouter, std::move(onReturn), config.staffPicker });
    };
    hooks.back = [self](const SduiViewContext&) {
        if (self)
            self->closeRoute();
    };
    hooks.toastContext = [self] { return SduiViewContext(self.data()); };
    hooks.afterFrame = [self](std::function<void()> fn) {
        if (self)
            addPostFrameCallback(self, std::move(fn));
    };
    // The config is moved away here; from now on it is read through m_controller->config().
    m_controller = new SduiPageController(std::move(config), std::move(hooks), this);
    new SduiHostScope(m_controller, this);

    // Must exist before the first rebuild, which adds the content to it.
    m_outer = new QVBoxLayout(this);
    m_outer->setContentsMargins(0, 0, 0, 0);
    m_outer->setSpacing(0);

    connect(m_controller, &ChangeNotifier::changed, this, &SduiPage::onChanged);
    connect(qGuiApp, &QGuiApplication::applicationStateChanged, this, &SduiPage::applicationStateChanged);
    // Builds the first content and records its shape before start(), so changes reported by the
    // controller find a page to compare with and replace.
    rebuild();
    m_controller->start();
}

// Disposes the controller while the page's members still exist; as a child object it is deleted
// later, by the QObject base.
SduiPage::~SduiPage() { m_controller->dispose(); }

void SduiPage::setConfig(Config config) { m_controller->setConfig(std::move(config)); }

SduiPullToRefresh* SduiPage::pullToRefresh() const { return m_pull.data(); }

// Null unless the current body is the error view, which buildBody creates only for pages that are
// not an embedded home.
SduiErrorView* SduiPage::errorView() const { return qobject_cast<SduiErrorView*>(m_body.data()); }

void SduiPage::applicationStateChanged(Qt::ApplicationState state)
{
    // Only a change from another state to active counts as coming back. The state is stored even
    // when the page is covered, so the next comparison is right.
    const bool back = state == Qt::ApplicationActive && m_appState != Qt::ApplicationActive;
    m_appState = state;
    if (back && isTopmostRoute())
        m_controller->refreshWhenShownAgain();
}

bool SduiPage::isTopmostRoute() const
{
    // A page outside any navigator counts as topmost, so it still refreshes when the app returns.
    const Navigator* navigator = Navigator::of(this);
    if (!navigator)
        return true;
    const QWidget* top = navigator->currentPage();
    // The route can be a frame around the page, as openSduiPage may push one, so an ancestor on
    // top counts too.
    return top && (top == this || top->isAncestorOf(this));
}

void SduiPage::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // A pushed page takes the keys the hidden screen below it held.
    QWidget* focus = QApplication::focusWidget();
    // Focus already inside the page stays where it is, and an embedded home takes none, since
    // canCloseRoute() is false for it.
    if (canCloseRoute() && (!focus || !isAncestorOf(focus)))
        setFocus(Qt::OtherFocusReason);
}

void SduiPage::keyPressEvent(QKeyEvent* event)
{
    // Modifiers must match exactly: Shift+Escape goes on to the base class, as do both shortcuts
    // when the page cannot close.
    const bool escape = event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier;
    const bool altLeft = event->key() == Qt::Key_Left && event->modifiers() == Qt::AltModifier;
    if ((escape || altLeft) && canCloseRoute()) {
        closeRoute();
        event->accept();
        return;
    }
    QWidget::keyPressEvent(event);
}

bool SduiPage::canCloseRoute() const
{
    if (m_controller->config().embeddedHome)
        return false;
    const Navigator* navigator = Navigator::of(this);
    return navigator && navigator->canPop() && isTopmostRoute() && navigator->currentPage() != nullptr
        && navigator->depth() > 1;
}

void SduiPage::closeRoute()
{
    Navigator* navigator = Navigator::of(this);
    if (!navigator)
        return;
    // The navigator knows the pushed widget, which may be a frame around this page, so each
    // ancestor is tried until one is popped.
    for (QWidget* w = this; w; w = w->parentWidget()) {
        if (navigator->popPage(w))
            return;
    }
}

void SduiPage::onChanged()
{
    // The fields and their order match the ones rebuild records; a new field has to be added in
    // both places.
    const Shape shape { m_controller->revision(), m_controller->isLoading(), m_controller->errorKind().has_value(),
        m_controller->retryCountdown() > 0, m_controller->currentPageId() };
    // The countdown enters the shape only as "above 0": going from 5 to 4 just updates the error
    // view, while 1 to 0 rebuilds. This spares the widgets from being replaced on every tick.
    if (m_shape == shape) {
        if (auto* error = errorView())
            error->setCountdown(m_controller->retryCountdown());
        return;
    }
    rebuild();
}

SduiRenderContext SduiPage::renderContext(bool desktopHome) const
{
    const auto& payload = m_controller->payload();
    // Without a payload, bindings are resolved against an empty object.
    SduiScope scope(payload ? payload->data : SduiJson::emptyObject());
    return SduiRenderContext(std::move(scope), sduiPaletteOf(this), m_controller->host(), desktopHome);
}

// Replaces the whole content; state held by the old widgets, such as a scroll position, is not
// carried over here.
void SduiPage::rebuild()
{
    m_shape = Shape { m_controller->revision(), m_controller->isLoading(), m_controller->errorKind().has_value(),
        m_controller->retryCountdown() > 0, m_controller->currentPageId() };
    // Deletion is deferred because the rebuild can be started from inside the old content, for
    // example by its refresh button while the click is still being delivered. Hiding it takes it
    // out of the layout at once.
    if (m_content) {
        m_content->hide();
        m_content->deleteLater();
    }
    // The old widgets live on until the deferred deletion, so these pointers would not clear
    // themselves in time.
    m_header = nullptr;
    m_topBar = nullptr;
    m_body = nullptr;
    m_bottom = nullptr;
    m_pull = nullptr;

    const auto& t = workbenchTokens();
    const auto& config = m_controller->config();
    const bool desktopHome = m_controller->isDesktopHome();
    const auto& payload = m_controller->payload();
    // The phone home lies on the app's glow; every other page on a solid canvas.
    const bool ambient = !config.desktopLayout && config.embeddedHome && !sduiPaletteOf(this).isDark();
    // The glow survives rebuilds and is dropped only when its conditions end, such as a switch to
    // a dark palette. It is lowered so that the content lies above it.
    if (ambient && !m_ambient) {
        m_ambient = new AmbientBackground(AmbientPage::Tab, nullptr, this);
        m_ambient->setGeometry(rect());
        m_ambient->lower();
        m_ambient->show();
    } else if (!ambient && m_ambient) {
        delete m_ambient;
        m_ambient = nullptr;
    }
    const SduiRootParts parts = payload ? splitSduiRoot(payload->root) : SduiRootParts {};

    m_content = new QWidget(this);
    auto* contentLayout = new QVBoxLayout(m_content);
    contentLayout->setContentsMargins(0, 0, 0, 0);
    contentLayout->setSpacing(0);

    auto* column = new QWidget(m_content);
    column->setObjectName(u"sdui-page-column"_s);
    auto* columnLayout = new QVBoxLayout(column);
    columnLayout->setContentsMargins(0, 0, 0, 0);
    columnLayout->setSpacing(0);

    // A header goes into the column and shares its maximum width; the top bar, used when there is
    // no header, spans the full page above it.
    m_header = buildHeader(parts.header);
    if (!m_header) {
        m_topBar = buildTopBar();
        contentLayout->addWidget(m_topBar);
    } else {
        columnLayout->addWidget(m_header);
    }
    m_body = buildBody(parts.body);
    columnLayout->addWidget(m_body, 1);

    // The page has room for one bar. Further instances from a repeat are deleted, since they are
    // already children of the content but would belong to no layout. With no instance at all, the
    // bottom padding applies instead.
    if (parts.bottom) {
        const auto views = sduiExpandNode(m_content, parts.bottom, renderContext(desktopHome));
        for (int i = 1; i < views.size(); ++i)
            delete views.at(i);
        if (!views.isEmpty())
            m_bottom = views.front();
    }

    if (config.desktopLayout) {
        auto* row = new QHBoxLayout;
        row->setContentsMargins(int(t.desktopSideInset), int(desktopHome ? t.desktopHomeTop : t.desktopSecondaryTop),
            int(t.desktopSideInset), 0);
        column->setMaximumWidth(int(desktopHome ? t.desktopHomeMaxWidth : t.desktopSecondaryMaxWidth));
        // The column grows up to its maximum; the rest of the width is split around it.
        row->addStretch(1);
        // The factor 1000 gives the column nearly all the width until its maximum is reached. With
        // 1500 available and a maximum of 960, the remaining 540 become 270 on each side.
        row->addWidget(column, 1000);
        row->addStretch(1);
        contentLayout->addLayout(row, 1);
    } else {
        contentLayout->addWidget(column, 1);
    }
    // The name identifies the scroll area made by buildBody. Skeletons, the spinner, the error
    // view and a column that scrolls itself do not carry it and get the bar below them instead of
    // over them.
    auto* scroll = qobject_cast<QScrollArea*>(m_body.data());
    if (m_bottom && scroll && scroll->objectName() == u"sdui-page-scroll"_s && scroll->widget()
        && scroll->widget()->layout()) {
        // Over the scrolling body: the content passes under the bar, blurred.
        auto* spacer = new QWidget;
        spacer->setObjectName(u"sdui-sticky-spacer"_s);
        scroll->widget()->layout()->addWidget(spacer);
        setBlurBackdrop(m_bottom, column);
        // The bar is in no layout here; this object sets its geometry and is owned by the bar.
        new SduiBottomPin(m_content, m_bottom, spacer);
    } else if (m_bottom)
        contentLayout->addWidget(m_bottom);
    else if (config.bottomPadding > 0)
        contentLayout->addSpacing(int(config.bottomPadding));
    m_outer->addWidget(m_content);
    m_content->show();
    update();
}

// Returns null when the page should have a top bar instead. A header node is drawn by the desktop
// home heading, the desktop page header or the registered builder, in that order of preference;
// without one, desktop secondary pages still get a header, and a home gets one only until its
// payload arrives.
QWidget* SduiPage::buildHeader(const SduiNodePtr& headerNode)
{
    const auto& t = workbenchTokens();
    const auto& config = m_controller->config();
    const auto& payload = m_controller->payload();
    const bool desktopHome = m_controller->isDesktopHome();
    const bool desktopSecondary = config.desktopLayout && !desktopHome;
    const SduiPalette& palette = sduiPaletteOf(this);
    const QString title = m_controller->title();
    const QPointer<SduiPage> self(this);
    // Stays empty for an embedded home, which has no route to close; the heading below uses that
    // to leave out its back button.
    std::function<void()> back;
    if (!config.embeddedHome)
        back = [self] {
            if (self)
                self->closeRoute();
        };
    // Captures locals by reference, so it may only be called within this function.
    const auto homeHeading = [&](const QString& heading, const QString& below, bool withRefresh) {
        auto* box = new QWidget(this);
        box->setObjectName(u"sdui-home-header"_s);
        auto* row = new QHBoxLayout(box);
        row->setContentsMargins(0, 0, 0, 16);
        auto* texts = new QVBoxLayout;
        texts->setSpacing(4);
        texts->addWidget(sduiLabel(heading, palette.ink, t.homeTitleSize, 700, box));
        if (!below.isEmpty())
            texts->addWidget(sduiLabel(below, palette.subtle, t.homeSubtitleSize, 400, box));
        // The home pushed from a link in a message or answer is a page over the window: its
        // way back leads the heading.
        if (back) {
            auto* backButton = new SduiGlyphButton(u"arrow_back_ios_new"_s, palette.ink, 36, u"返回"_s, box);
            backButton->setObjectName(u"sdui-home-back"_s);
            // connect copies the function, so the click handler does not depend on this call's
            // locals.
            connect(backButton, &QAbstractButton::clicked, this, back);
            row->addWidget(backButton, 0, Qt::AlignTop);
            row->addSpacing(4);
        }
        row->addLayout(texts, 1);
        if (withRefresh) {
            auto* refresh = new SduiGlyphButton(u"refresh"_s, palette.subtle, 36, u"刷新工作台"_s, box);
            refresh->setObjectName(u"sdui-home-refresh"_s);
            // isLoading() is part of the shape, so a change of it rebuilds the heading and with it
            // the enabled state.
            refresh->setEnabled(!m_controller->isLoading());
            connect(refresh, &QAbstractButton::clicked, this, [self] {
                if (self)
                    self->m_controller->reloadQuietly();
            });
            row->addWidget(refresh, 0, Qt::AlignTop);
        }
        return box;
    };
    const SduiRenderContext rc = renderContext(false);
    if (headerNode) {
        if (desktopHome) {
            return homeHeading(rc.optionalText(*headerNode, "title").value_or(title),
                rc.optionalText(*headerNode, "subtitle").value_or(QString()), true);
        }
        if (desktopSecondary) {
            WorkbenchPageHeader::Spec spec { rc.optionalText(*headerNode, "title").value_or(title),
                rc.optionalText(*headerNode, "subtitle"), back, {}, palette.ink, palette.subtle };
            return new WorkbenchPageHeader(std::move(spec), this);
        }
        return SduiNodeRegistry::header()(this, *headerNode, rc, title, back);
    }
    if (desktopSecondary)
        return new WorkbenchPageHeader({ title, std::nullopt, back, {}, palette.ink, palette.subtle }, this);
    if (desktopHome && !payload) {
        // A failed load without a payload shows the reconnecting text, and the refresh button is
        // left out in both cases.
        return homeHeading(title.isEmpty() ? u"工作台"_s : title,
            m_controller->errorKind() ? u"正在重新连接"_s : u"正在加载"_s, false);
    }
    if (!config.desktopLayout && config.embeddedHome && m_controller->currentPageId() == kSduiHomeId && !payload) {
        // Feeds a made-up node to the registered header builder, so the phone home's heading comes
        // from the same builder before and after the payload arrives.
        const auto synthetic = SduiNode::parse(Json { { "w", "header" },
            { "a", { { "size", "large" }, { "title", (title.isEmpty() ? u"工作台"_s : title).toStdString() },
                       { "subtitle", " " } } } });
        const SduiRenderContext empty(SduiScope(), palette, m_controller->host(), false);
        return SduiNodeRegistry::header()(this, *synthetic, empty, title, {});
    }
    return nullptr;
}

QWidget* SduiPage::buildTopBar()
{
    const auto& t = workbenchTokens();
    const SduiPalette& palette = sduiPaletteOf(this);
    auto* bar = new QWidget(this);
    bar->setObjectName(u"sdui-top-bar"_s);
    bar->setFixedHeight(int(t.topBarHeight));
    auto* row = new QHBoxLayout(bar);
    row->setContentsMargins(8, 0, 8, 0);
    const QString title = m_controller->title();
    auto* label = sduiLabel(title.isEmpty() ? u" "_s : title, palette.ink, t.topBarTitleSize, 600, bar);
    label->setObjectName(u"sdui-top-bar-title"_s);
    label->setAlignment(Qt::AlignCenter);
    SduiGlyphButton* back = nullptr;
    // Checked once while building, so the button follows the route's state only at the next
    // rebuild.
    if (canCloseRoute()) {
        back = new SduiGlyphButton(u"arrow_back_ios_new"_s, palette.ink, 40, u"返回"_s, bar);
        back->setObjectName(u"sdui-top-bar-back"_s);
        const QPointer<SduiPage> self(this);
        connect(back, &QAbstractButton::clicked, this, [self] {
            if (self)
                self->closeRoute();
        });
    }
    // Leading and trailing boxes have the same fixed width even when empty, so the title stays
    // centred on the page with or without a back button.
    auto* leading = new QWidget(bar);
    leading->setFixedWidth(40);
    auto* leadLayout = new QHBoxLayout(leading);
    leadLayout->setContentsMargins(0, 0, 0, 0);
    if (back)
        leadLayout->addWidget(back);
    auto* trailing = new QWidget(bar);
    trailing->setFixedWidth(40);
    row->addWidget(leading);
    row->addWidget(label, 1);
    row->addWidget(trailing);
    return bar;
}

// The order of the checks decides what is shown: without a payload, an embedded home gets a
// skeleton for loading and failure alike, while other pages get a spinner or the error view. An
// existing payload wins over both, so a reload keeps the content in view.
QWidget* SduiPage::buildBody(const SduiNodePtr& bodyNode)
{
    const auto& t = workbenchTokens();
    const auto& config = m_controller->config();
    const auto& payload = m_controller->payload();
    const SduiPalette& palette = sduiPaletteOf(this);
    const QPointer<SduiPage> self(this);
    const auto retry = [self] {
        if (self)
            self->m_controller->retryNow();
    };
    if (!payload && config.embeddedHome) {
        // Empty while loading, so the skeleton receives a retry action only once a load has ended
        // without a payload.
        std::function<void()> onRetry;
        if (!m_controller->isLoading())
            onRetry = retry;
        if (m_controller->isDesktopHome())
            return new DesktopWorkbenchSkeleton(palette, onRetry, this);
        return new MobileWorkbenchSkeleton(palette, onRetry, this);
    }
    if (!payload && m_controller->isLoading()) {
        auto* box = new QWidget(this);
        box->setObjectName(u"sdui-page-spinner"_s);
        auto* layout = new QVBoxLayout(box);
        layout->addWidget(new BusySpinner(palette.primary, 28, box), 0, Qt::AlignCenter);
        return box;
    }
    if (!payload) {
        // Receives the countdown's starting value; later ticks arrive through onChanged.
        return new SduiErrorView(palette, m_controller->errorKind().value_or(SduiErrorKind::Other),
            m_controller->errorMessage().value_or(u"页面加载失败，请重试。"_s), m_controller->retryCountdown(), retry,
            this);
    }
    if (!bodyNode) {
        auto* empty = sduiLabel(u"这一页暂时没有内容"_s, palette.muted, t.emptySize, 400, this);
        empty->setObjectName(u"sdui-page-empty"_s);
        empty->setAlignment(Qt::AlignCenter);
        return empty;
    }
    const bool desktopHome = m_controller->isDesktopHome();
    const SduiNodePtr node = desktopHome ? withHomeColumnSpacing(bodyNode) : bodyNode;
    const SduiRenderContext rc = renderContext(desktopHome);
    // A temporary parent for building. One view is used directly and the holder dropped; none or
    // several are stacked inside it.
    auto* holder = new QWidget;
    const auto views = sduiExpandNode(holder, node, rc);
    QWidget* content = nullptr;
    if (views.size() == 1) {
        content = views.front();
        // Must come before the delete, or the holder would destroy the view along with itself.
        content->setParent(nullptr);
        delete holder;
        holder = nullptr;
    } else {
        auto* layout = new QVBoxLayout(holder);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(0);
        for (QWidget* view : views)
            layout->addWidget(view);
        layout->addStretch(1);
        content = holder;
    }
    // A name given by the builder is kept; only an unnamed body gets the default.
    content->setObjectName(content->objectName().isEmpty() ? u"sdui-page-body"_s : content->objectName());
    const bool scrollsItself = node->w == u"column"_s && rc.flag(*node, "scroll", false);
    // Wrapping it would nest two scroll areas. This path makes no pull-to-refresh, so
    // pullToRefresh() returns null for such a page.
    if (scrollsItself) {
        content->setParent(this);
        return content;
    }
    auto* scroll = new QScrollArea(this);
    scroll->setObjectName(u"sdui-page-scroll"_s);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The viewport, the area and the inner widget leave their backgrounds unfilled so that the
    // page's canvas or glow shows through.
    scroll->viewport()->setAutoFillBackground(false);
    scroll->setAutoFillBackground(false);
    auto* inner = new QWidget;
    inner->setAutoFillBackground(false);
    auto* innerLayout = new QVBoxLayout(inner);
    innerLayout->setContentsMargins(0, 0, 0, 0);
    innerLayout->addWidget(content);
    // Keeps content shorter than the viewport at the top.
    innerLayout->addStretch(1);
    sduiSetScrollContent(scroll, inner);
    // The refresh action holds the controller through a guarded pointer, which sduiQuietLoad tests
    // before loading.
    const QPointer<SduiPageController> controller(m_controller);
    m_pull = new SduiPullToRefresh(scroll, palette.primary, [controller] { return sduiQuietLoad(controller); });
    return scroll;
}

void SduiPage::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // The glow is in no layout, so its size has to follow the page by hand.
    if (m_ambient)
        m_ambient->setGeometry(rect());
}

void SduiPage::paintEvent(QPaintEvent*)
{
    // The glow covers the whole page, so a fill would be hidden beneath it.
    if (m_ambient)
        return;
    QPainter p(this);
    const auto& config = m_controller->config();
    const SduiPalette& palette = sduiPaletteOf(this);
    const bool light = !palette.isDark();
    // Only a light desktop page uses the desktop canvas; dark or phone pages use the palette's
    // background. openSduiPage picks the route frame's colour by the same rule, so change both
    // together.
    p.fillRect(rect(), config.desktopLayout && light ? workbenchTokens().desktopCanvas : palette.bg);
}

// Returns false, with nothing pushed and onReturn not called, when there is no client, no page id
// or no navigator. Client and staff picker come from the options first, then the enclosing page,
// then the defaults; a missing staff picker does not stop the page.
bool openSduiPage(QWidget* context, const QString& pageId, SduiOpenInputs options)
{
    SduiPageController* enclosing = SduiHostScope::pageOf(context);
    auto client = options.client;
    if (!client && enclosing)
        client = enclosing->config().client;
    if (!client)
        client = SduiWorkbenchDefaults::client();
    if (!client || pageId.isEmpty())
        return false;
    Navigator* navigator = Navigator::of(context);
    if (!navigator)
        return false;
    auto staffPicker = options.staffPicker;
    if (!staffPicker && enclosing)
        staffPicker = enclosing->config().staffPicker;
    if (!staffPicker)
        staffPicker = SduiWorkbenchDefaults::staffPicker();
    SduiPage::Config config;
    config.client = std::move(client);
    config.pageId = pageId;
    config.staffPicker = std::move(staffPicker);
    config.embeddedHome = false;
    // An explicit choice wins; otherwise the layout follows the place the page is opened from.
    config.desktopLayout = options.desktopLayout.value_or(SduiHostScope::isDesktop(context));
    config.nativeRouter = std::move(options.nativeRouter);
    const SduiPalette& palette = sduiPaletteOf(context);
    const QColor ground
        = config.desktopLayout && !palette.isDark() ? workbenchTokens().desktopCanvas : palette.bg;
    auto* page = new SduiPage(std::move(config));
    // Clear of the macOS title bar; elsewhere the page is the route itself.
    QWidget* route = macosRouteFrame(page, targetPlatformOf(context), true, ground);
    // Does not wait for the route: the function returns true right after the push, and the spawned
    // task calls onReturn once the page has closed.
    spawn(sduiAwaitRoute(navigator->push(route, RouteOptions { u"/page/"_s + pageId }), std::move(options.onReturn)));
    return true;
}

} // namespace pelican
