/*
 * Shows a live preview of one pet action beside a gallery of all tiles, and can cycle through the
 * actions on a timer. The state is the selected action, the playing and carousel flags and a
 * replay counter. Handlers change that state, then call refresh() to push it into the widgets and
 * syncCycle() to start or stop the timer. Tile geometry is computed by hand in layoutGallery(),
 * and layoutBody() moves the single preview widget between its own pane and the gallery as the
 * width changes. showPetSettingsDialog() keeps at most one dialog open.
 */
#include "ui/starfish/pet_settings_dialog.h"

#include "ui/kit/controls/mobile_settings_switch.h"
#include "ui/kit/controls/styled_button.h"
#include "ui/kit/navigation/reduced_motion.h"
#include "ui/kit/overlays/modal_route.h"
#include "ui/kit/paint/paint_context.h"
#include "ui/kit/style/desktop_visual.h"
#include "ui/kit/style/theme.h"
#include "ui/starfish/pet_action_tile.h"
#include "ui/starfish/starfish_character.h"

#include <QEvent>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QRandomGenerator>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace pelican {

namespace {

constexpr double kPetGallerySpacing = 8;
constexpr double kPetTileBaseWidth = 108;
// Shared by all callers in the process; showPetSettingsDialog() sets it and clears it again.
bool g_petSettingsDialogOpen = false;

QLabel* petDialogLabel(const QString& text, const QFont& font, const QColor& color, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    label->setFont(font);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, color);
    label->setPalette(palette);
    label->setWordWrap(true);
    return label;
}

} // namespace

// Finds how many tiles fit, then stretches them to fill the row. n tiles need n widths and n - 1
// gaps, so adding one gap to the width lets a plain division give n. For width 1000 at scale 1,
// 1008 / 116 gives 8 columns, and each tile is (1000 - 56) / 8 = 118 wide. Scales below 1 count as
// 1, and at least one column is returned, so a very narrow gallery gets a tile as wide as itself.
PetGalleryLayout PetGalleryLayout::forWidth(double width, double textScale)
{
    const double scale = std::max(textScale, 1.0);
    const int columns = std::max(int(std::floor((width + kPetGallerySpacing) / (kPetTileBaseWidth * scale + kPetGallerySpacing))), 1);
    return { columns, (width - (columns - 1) * kPetGallerySpacing) / columns };
}

// Builds the preview and the gallery before the closing refresh(), which dereferences the labels,
// buttons and pets they create. The carousel seed is drawn once per dialog, so the order of
// actions can differ between openings.
PetSettingsDialog::PetSettingsDialog(QWidget* parent)
    : QWidget(parent)
    , m_carouselSeed(std::int64_t(QRandomGenerator::global()->bounded(quint32(2147483647u))))
{
    setObjectName(QStringLiteral("pet-settings-dialog"));
    const Theme& t = theme();
    m_reduceMotion = prefersReducedMotion(this);
    // Without a QGuiApplication, m_lifecycle stays empty, which syncCycle() treats as visible.
    if (auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
        m_lifecycle = QGuiApplication::applicationState();
        connect(app, &QGuiApplication::applicationStateChanged, this,
            [this](Qt::ApplicationState state) { setApplicationState(state); });
    }

    m_root = new QVBoxLayout(this);
    m_root->setContentsMargins(20, 16, 20, 16);
    m_root->setSpacing(12);

    auto* panel = new QWidget(this);
    panel->setObjectName(QStringLiteral("pet-settings-panel"));
    auto* panelLayout = new QVBoxLayout(panel);
    panelLayout->setContentsMargins(0, 0, 0, 0);
    m_root->addWidget(panel, 1);

    auto* header = new QHBoxLayout;
    auto* titles = new QVBoxLayout;
    titles->addWidget(petDialogLabel(QStringLiteral("宠物设置"), t.font(18, 600), t.colors.ink, panel));
    titles->addWidget(petDialogLabel(QStringLiteral("海星 · %1 个动作").arg(kStarfishActionCount), t.font(12), t.colors.secondaryText, panel));
    header->addLayout(titles, 1);
    auto* close = new StyledButton(desktopNeutralDialogTextButtonStyle(), QStringLiteral("完成"), panel);
    close->setObjectName(QStringLiteral("pet-settings-close"));
    connect(close, &QAbstractButton::clicked, this, [this] {
        if (auto* route = ModalRoute::of(this))
            route->close(QVariant(true));
    });
    header->addWidget(close, 0, Qt::AlignTop);
    panelLayout->addLayout(header);

    m_body = new QHBoxLayout;
    m_body->setSpacing(16);
    panelLayout->addLayout(m_body, 1);

    m_previewScroll = new QScrollArea(panel);
    m_previewScroll->setFrameShape(QFrame::NoFrame);
    m_previewScroll->setWidgetResizable(true);
    m_previewScroll->setFixedWidth(300);
    m_preview = buildPreview();
    m_previewScroll->setWidget(m_preview);

    m_galleryScroll = new QScrollArea(panel);
    m_galleryScroll->setObjectName(QStringLiteral("pet-actions-gallery"));
    m_galleryScroll->setFrameShape(QFrame::NoFrame);
    m_galleryScroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    m_galleryScroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The content must keep the size that layoutGallery() gives it; a resizable widget would be
    // fitted to the viewport instead.
    m_galleryScroll->setWidgetResizable(false);
    m_galleryContent = new QWidget;
    m_galleryScroll->setWidget(m_galleryContent);
    // The viewport can change width without a resize of the dialog, for instance when the preview
    // pane beside it is hidden, and the tiles must then be placed again.
    m_galleryScroll->viewport()->installEventFilter(this);
    buildGallery();
    m_body->addWidget(m_previewScroll);
    m_body->addWidget(m_galleryScroll, 1);

    // The two-argument arg() replaces both markers in one pass, so a percent sign in the first
    // label could not be mistaken for a marker.
    auto* footer = petDialogLabel(QStringLiteral("消息中的展示位置　%1 消息下方 · 随机　%2 左侧头像 · 随机")
                                      .arg(starfishPlacementLabel(StarfishMessagePlacement::Thinking),
                                          starfishPlacementLabel(StarfishMessagePlacement::Reply)),
        t.font(12), t.colors.secondaryText, panel);
    footer->setAlignment(Qt::AlignCenter);
    panelLayout->addWidget(footer);
    auto* fixed = petDialogLabel(QStringLiteral("“完成”“失败”表示消息下方的固定状态。"), t.font(11), t.colors.secondaryText, panel);
    fixed->setAlignment(Qt::AlignCenter);
    panelLayout->addWidget(fixed);

    refresh();
    syncCycle();
}

PetSettingsDialog::~PetSettingsDialog()
{
    // The timer callback captures this, so it must not outlive the dialog.
    m_cycle.cancel();
}

// Creates the preview without a parent, since layoutBody() later moves it between two owners. The
// texts stay empty here and are filled by refresh(). The large pet must be added to m_pets first,
// because refresh() gives the accessible name to the front entry.
QWidget* PetSettingsDialog::buildPreview()
{
    const Theme& t = theme();
    auto* preview = new QWidget;
    auto* col = new QVBoxLayout(preview);
    col->setSpacing(8);
    StarfishCharacter::Config config;
    config.seed = 0;
    config.size = 192;
    config.action = m_selected;
    auto* big = new StarfishCharacter(config, preview);
    m_pets.push_back(big);
    col->addWidget(big, 0, Qt::AlignHCenter);

    m_title = petDialogLabel(QString(), t.font(16, 600), t.colors.ink, preview);
    m_title->setObjectName(QStringLiteral("pet-preview-title"));
    m_actionId = petDialogLabel(QString(), t.font(11), t.colors.secondaryText, preview);
    m_description = petDialogLabel(QString(), t.font(12), t.colors.ink, preview);
    for (QLabel* label : { m_title, m_actionId, m_description }) {
        label->setAlignment(Qt::AlignCenter);
        col->addWidget(label);
    }

    auto* buttons = new QHBoxLayout;
    m_play = new StyledButton(desktopNeutralDialogFilledButtonStyle(), QStringLiteral("暂停"), preview);
    m_play->setObjectName(QStringLiteral("pet-preview-play"));
    connect(m_play, &QAbstractButton::clicked, this, [this] { togglePlaying(); });
    m_replayButton = new StyledButton(desktopNeutralDialogTextButtonStyle(), QStringLiteral("重播"), preview);
    m_replayButton->setObjectName(QStringLiteral("pet-preview-replay"));
    connect(m_replayButton, &QAbstractButton::clicked, this, [this] { replay(); });
    buttons->addStretch();
    buttons->addWidget(m_play);
    buttons->addWidget(m_replayButton);
    buttons->addStretch();
    col->addLayout(buttons);

    auto* switchLine = new QHBoxLayout;
    switchLine->addWidget(petDialogLabel(QStringLiteral("随机轮播全部动作"), t.font(13), t.colors.ink, preview), 1);
    m_switch = new MobileSettingsSwitch(false, [this](bool on) { setCarousel(on); }, preview);
    m_switch->setObjectName(QStringLiteral("pet-preview-random"));
    switchLine->addWidget(m_switch);
    col->addLayout(switchLine);

    auto* samples = new QHBoxLayout;
    samples->addStretch();
    for (const auto& [side, caption] : { std::pair { 18.0, QStringLiteral("思考图标") }, std::pair { 36.0, QStringLiteral("消息头像") } }) {
        auto* sample = new QVBoxLayout;
        // The samples reuse the large pet's config with only the size changed, so all three start
        // with the same seed and action.
        config.size = side;
        auto* pet = new StarfishCharacter(config, preview);
        m_pets.push_back(pet);
        sample->addWidget(pet, 0, Qt::AlignHCenter);
        auto* label = petDialogLabel(caption, t.font(11), t.colors.secondaryText, preview);
        label->setAlignment(Qt::AlignCenter);
        sample->addWidget(label);
        samples->addLayout(sample);
        samples->addSpacing(16);
    }
    samples->addStretch();
    col->addLayout(samples);

    m_note = petDialogLabel(QString(), t.font(11), t.colors.secondaryText, preview);
    m_note->setAlignment(Qt::AlignCenter);
    col->addWidget(m_note);
    col->addStretch();
    return preview;
}

// Fills three lists that layoutGallery() reads in step: one header and one count per group, and
// all tiles in one flat list in group order. Adding a group means keeping all three aligned.
void PetSettingsDialog::buildGallery()
{
    const Theme& t = theme();
    for (const StarfishActionGroup group : { StarfishActionGroup::Lifecycle, StarfishActionGroup::Reactions,
             StarfishActionGroup::Morphs, StarfishActionGroup::Product }) {
        const QList<StarfishAction> actions = starfishGroupActions(group);
        auto* header = petDialogLabel(starfishGroupTitle(group) + QStringLiteral("  ") + QString::number(actions.size()),
            t.font(14, 600), t.colors.ink, m_galleryContent);
        // Undoes the wrapping set by petDialogLabel(), so the header's size hint is that of a
        // single line.
        header->setWordWrap(false);
        m_groupHeaders.push_back(header);
        m_groupCounts.push_back(int(actions.size()));
        for (const StarfishAction action : actions) {
            auto* tile = new PetActionTile(action, m_galleryContent);
            connect(tile, &QAbstractButton::clicked, this, [this, action] { select(action); });
            m_tiles.push_back(tile);
        }
    }
}

// Places headers and tiles from top to bottom inside a 4 px margin, then sizes the content widget
// so that the scroll area knows its extent. Each pass sets absolute positions, so it can be
// repeated without offsets adding up.
void PetSettingsDialog::layoutGallery()
{
    const QWidget* viewport = m_galleryScroll->viewport();
    const double available = std::max(viewport->width() - 2 * 4, 1);
    const double textScale = std::max(PaintContext::forWidget(this).textScale, 1.0);
    const PetGalleryLayout layout = PetGalleryLayout::forWidth(available, textScale);
    m_columns = layout.columns;
    // Rounded up so that scaled text does not lose a fraction of a pixel: at scale 1.3, 93.6
    // becomes 94.
    const int tileHeight = int(std::ceil(72 * textScale));
    double y = 4;
    int tileIndex = 0;
    int headerIndex = 0;
    for (QLabel* header : std::as_const(m_groupHeaders)) {
        header->setGeometry(4, int(y), int(available), header->sizeHint().height());
        y += header->sizeHint().height() + kPetGallerySpacing;
        const int count = m_groupCounts[headerIndex++];
        for (int i = 0; i < count; ++i) {
            // tileIndex is the group's first tile in the flat list; it moves on by the group's
            // count after the loop.
            PetActionTile* tile = m_tiles[tileIndex + i];
            tile->setTextScale(textScale);
            const int column = i % layout.columns;
            const int row = i / layout.columns;
            tile->setGeometry(int(4 + column * (layout.tileWidth + kPetGallerySpacing)),
                int(y + row * (tileHeight + kPetGallerySpacing)), int(layout.tileWidth), tileHeight);
        }
        // Rounds up so that a partly filled last row counts: 10 tiles in 4 columns give 13 / 4 = 3
        // rows. With 72 px tiles, y then grows by 3 * 80 + 8 = 248, the last 8 being extra space
        // between groups.
        const int rows = (count + layout.columns - 1) / layout.columns;
        y += rows * (tileHeight + kPetGallerySpacing) + kPetGallerySpacing;
        tileIndex += count;
    }
    // In the narrow layout the preview sits on top of the same list, so everything placed above is
    // moved down by its height and the content grows by the same amount. In the wide layout the
    // preview has its own pane and adds nothing.
    const int previewHeight = m_wide ? 0 : m_preview->sizeHint().height();
    if (!m_wide) {
        m_preview->setGeometry(4, 4, int(available), previewHeight);
        for (QLabel* header : std::as_const(m_groupHeaders))
            header->move(header->x(), header->y() + previewHeight);
        for (PetActionTile* tile : std::as_const(m_tiles))
            tile->move(tile->x(), tile->y() + previewHeight);
    }
    m_galleryContent->resize(viewport->width(), int(y) + previewHeight);
}

// Moves the preview only when the width crosses kWideWidth; other resizes leave its parent alone.
void PetSettingsDialog::layoutBody()
{
    const bool wide = width() >= kWideWidth;
    if (wide == m_wide && m_preview->parentWidget())
        return;
    m_wide = wide;
    if (wide) {
        m_previewScroll->setWidget(m_preview);
        m_previewScroll->show();
    } else {
        // Narrow: the preview scrolls with the gallery in one list.
        m_previewScroll->takeWidget();
        // setParent() hides a widget, hence the show() that follows. The gallery content now owns
        // the preview, until setWidget() takes it back in the wide layout.
        m_preview->setParent(m_galleryContent);
        m_preview->show();
        m_previewScroll->hide();
    }
    layoutGallery();
}

void PetSettingsDialog::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    layoutBody();
    // layoutBody() returns early when the layout kind stays the same, so the tiles still need
    // placing for the new width.
    layoutGallery();
}

bool PetSettingsDialog::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_galleryScroll->viewport() && event->type() == QEvent::Resize)
        layoutGallery();
    // The event is only observed; passing it on lets the scroll area handle its own resize.
    return QWidget::eventFilter(watched, event);
}

QSize PetSettingsDialog::sizeHint() const
{
    return QSize(1360, 820);
}

void PetSettingsDialog::paintEvent(QPaintEvent*)
{
    const auto& t = theme().dialog;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()), t.radius, t.radius);
    p.fillPath(path, t.ground);
}

// A manual choice ends the carousel and resumes playback. Raising the replay counter makes the
// config differ even when the current tile is clicked again. Unlike the playback controls, this
// works under reduced motion, so the preview can still be switched.
void PetSettingsDialog::select(StarfishAction action)
{
    m_selected = action;
    m_carousel = false;
    m_playing = true;
    ++m_replay;
    refresh();
    syncCycle();
}

void PetSettingsDialog::togglePlaying()
{
    if (m_reduceMotion)
        return;
    // Pausing leaves m_carousel set, so playing again restarts the cycle, with a new interval.
    m_playing = !m_playing;
    refresh();
    syncCycle();
}

void PetSettingsDialog::replay()
{
    if (m_reduceMotion)
        return;
    ++m_replay;
    m_playing = true;
    refresh();
    syncCycle();
}

void PetSettingsDialog::setCarousel(bool on)
{
    if (m_reduceMotion)
        return;
    m_carousel = on;
    // Switching on moves to another action at once instead of waiting for the first tick.
    // Switching off keeps the current action on show.
    if (on) {
        m_playing = true;
        advance();
    }
    refresh();
    syncCycle();
}

// Leaves the playing and carousel flags untouched, so a carousel stopped by reduced motion runs
// again once it is lifted.
void PetSettingsDialog::setReduceMotion(bool reduce)
{
    m_reduceMotion = reduce;
    refresh();
    syncCycle();
}

// Passes the flag to the pets, which animate on their own, and re-evaluates the carousel timer. No
// text or button depends on it, so refresh() is not needed.
void PetSettingsDialog::setTickerEnabled(bool enabled)
{
    m_tickerEnabled = enabled;
    for (StarfishCharacter* pet : std::as_const(m_pets))
        pet->setTickerEnabled(enabled);
    syncCycle();
}

void PetSettingsDialog::setApplicationState(Qt::ApplicationState state)
{
    m_lifecycle = state;
    for (StarfishCharacter* pet : std::as_const(m_pets))
        pet->setApplicationState(state);
    syncCycle();
}

// Picks the next carousel action from the seed and a running slot number, but leaves the widgets
// alone: callers must follow with refresh(). A repeat uses up a second slot: if slot 5 gives the
// current action, slot 6 is drawn and the next call starts at 7.
void PetSettingsDialog::advance()
{
    StarfishAction next = chooseStarfishAction(StarfishMode::Showcase, m_slot++, m_carouselSeed);
    // Never the same action twice in a row.
    if (next == m_selected)
        next = chooseStarfishAction(StarfishMode::Showcase, m_slot++, m_carouselSeed);
    m_selected = next;
    ++m_replay;
}

// Must run after any change to a flag tested here. Cancelling first means a second call restarts
// the interval rather than adding another timer.
void PetSettingsDialog::syncCycle()
{
    m_cycle.cancel();
    // An inactive application has lost focus but may still be on screen, so the cycle goes on;
    // hidden and suspended states stop it.
    const bool visible = !m_lifecycle || *m_lifecycle == Qt::ApplicationActive || *m_lifecycle == Qt::ApplicationInactive;
    if (m_carousel && m_playing && !m_reduceMotion && m_tickerEnabled && visible) {
        m_cycle.startRepeating(kCarouselMillis, [this] {
            advance();
            refresh();
        });
    }
}

// Copies the state into every dependent widget and changes none of it, so it may be called at any
// time after construction of the widgets.
void PetSettingsDialog::refresh()
{
    for (StarfishCharacter* pet : std::as_const(m_pets)) {
        // Starting from each pet's own config keeps its size and seed; only the shared fields are
        // replaced.
        StarfishCharacter::Config config = pet->config();
        config.motion = m_playing;
        config.action = m_selected;
        config.replay = m_replay;
        pet->setConfig(config);
    }
    m_pets.front()->setAccessibleName(QStringLiteral("海星动作预览：") + starfishActionLabel(m_selected));
    m_title->setText(starfishActionLabel(m_selected));
    m_actionId->setText(starfishActionId(m_selected));
    m_description->setText(starfishActionDescription(m_selected));
    m_play->setText(m_playing ? QStringLiteral("暂停") : QStringLiteral("播放"));
    m_play->setEnabled(!m_reduceMotion);
    m_replayButton->setEnabled(!m_reduceMotion);
    m_switch->setMuted(m_carousel);
    m_switch->setEnabled(!m_reduceMotion);
    m_note->setText(m_reduceMotion ? QStringLiteral("已开启系统“减弱动态效果”，当前显示静态预览。")
                                   : QStringLiteral("选择动作可单独预览，开启随机轮播可查看全部动作。"));
    for (PetActionTile* tile : std::as_const(m_tiles))
        tile->setSelected(tile->action() == m_selected);
}

// Completes when the dialog closes, or at once when another one is already open. The closing value
// is ignored, as the dialog has no result to report.
Task<> showPetSettingsDialog(QWidget* context)
{
    if (g_petSettingsDialogOpen)
        co_return;
    // Set before the first suspension, so a second call made while the dialog is showing already
    // sees it.
    g_petSettingsDialogOpen = true;
    // The destructor clears the flag on every way out, including an exception or destruction of
    // the suspended coroutine. A plain assignment after the await would be skipped in those cases,
    // and the dialog could not be opened again.
    struct OpenFlagReset {
        ~OpenFlagReset() { g_petSettingsDialogOpen = false; }
    } reset;
    ModalOptions options;
    co_await showModal(context, new PetSettingsDialog, options);
}

} // namespace pelican
