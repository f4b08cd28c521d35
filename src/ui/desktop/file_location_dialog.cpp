/*
 * Shows the current save folder and runs the actions that open, change or reset it. The three
 * action buttons and the first reading all go through `perform()`, which marks the dialog busy,
 * runs the action, reads the folder again and stores the outcome in the members. `refresh()` then
 * derives the text, visibility and enabled state of the widgets from those members. Since the
 * buttons are disabled while `m_busy` is set, one `perform()` runs at a time.
 */
#include "ui/desktop/file_location_dialog.h"

#include "core/file_system_error.h"
#include "core/spawn.h"
#include "ui/kit/controls/styled_button.h"
#include "ui/kit/overlays/modal_route.h"
#include "ui/kit/paint/icons.h"
#include "ui/kit/style/theme.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QTimer>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace pelican {

namespace {

const QColor kErrorColor = QColor::fromRgba(0xFFD93025);

// The colour goes into the palette's `WindowText` role, which lets `refresh()` recolour the
// message label later by the same route.
QLabel* label(const QString& text, qreal size, const QColor& color, QWidget* parent)
{
    auto* l = new QLabel(text, parent);
    l->setFont(theme().font(size));
    QPalette palette = l->palette();
    palette.setColor(QPalette::WindowText, color);
    l->setPalette(palette);
    return l;
}

} // namespace

// `location` is kept by reference and must outlive the dialog. The two callbacks are moved into
// members because the buttons call them on later clicks.
FileLocationDialog::FileLocationDialog(DesktopFileLocation& location, DesktopFileLocation::FolderPicker pickFolder,
    DesktopFileLocation::Launcher launch, QWidget* parent)
    : QWidget(parent)
    , m_location(location)
    , m_pickFolder(std::move(pickFolder))
    , m_launch(std::move(launch))
{
    setObjectName(u"file-location-dialog"_s);
    const auto& colors = theme().colors;
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(24, 20, 24, 22);
    column->setSpacing(12);

    auto* titleRow = new QHBoxLayout;
    auto* title = label(u"文件保存位置"_s, 17, colors.ink, this);
    title->setFont(theme().font(17, 600));
    titleRow->addWidget(title);
    titleRow->addStretch();
    auto* close = new StyledButton(desktopNeutralDialogTextButtonStyle(), u"关闭"_s, this);
    close->setObjectName(u"file-location-close"_s);
    close->setToolTip(u"关闭"_s);
    connect(close, &QAbstractButton::clicked, this, [this] {
        // Looked up on the click, since the dialog is constructed before it is handed to a route;
        // outside any route the click does nothing.
        if (auto* route = ModalRoute::of(this))
            route->dismiss();
    });
    titleRow->addWidget(close);
    column->addLayout(titleRow);

    auto* currentRow = new QHBoxLayout;
    currentRow->setSpacing(8);
    currentRow->addWidget(label(u"当前保存到"_s, 13, colors.secondaryText, this));
    m_defaultTag = label(u"默认"_s, 11, colors.brandStrong, this);
    m_defaultTag->setObjectName(u"file-location-default-tag"_s);
    m_defaultTag->setStyleSheet(u"QLabel { background: #FBEDE7; border-radius: 4px; padding: 1px 6px; }"_s);
    currentRow->addWidget(m_defaultTag);
    currentRow->addStretch();
    column->addLayout(currentRow);

    auto* pathRow = new QHBoxLayout;
    m_pathLabel = label(QString(), 13, colors.ink, this);
    m_pathLabel->setObjectName(u"file-location-path"_s);
    m_pathLabel->setWordWrap(true);
    m_pathLabel->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    m_pathLabel->setStyleSheet(u"QLabel { background: #F6F4F1; border-radius: 8px; padding: 10px; }"_s);
    pathRow->addWidget(m_pathLabel, 1);
    m_open = new StyledButton(desktopNeutralDialogTextButtonStyle(), u"打开"_s, this);
    m_open->setObjectName(u"file-location-open"_s);
    connect(m_open, &QAbstractButton::clicked, this, [this] {
        spawn(perform([this]() -> Task<> {
            auto opening = m_location.openFolder(m_launch);
            // A false result becomes an exception so that `perform()` reports it like any other
            // failure; the user sees the message set there, not this text.
            if (!co_await std::move(opening))
                throw FileSystemError(u"The folder could not be opened"_s);
        }, false));
    });
    pathRow->addWidget(m_open);
    column->addLayout(pathRow);

    auto* buttons = new QHBoxLayout;
    m_change = new StyledButton(desktopNeutralDialogFilledButtonStyle(), u"更改位置"_s, this);
    m_change->setObjectName(u"file-location-change"_s);
    connect(m_change, &QAbstractButton::clicked, this, [this] {
        // If the action leaves the folder as it was, `perform()` finds the same path before and
        // after and shows no notice.
        spawn(perform([this]() -> Task<> { co_await m_location.choose(m_pickFolder); }, true));
    });
    m_reset = new StyledButton(desktopNeutralDialogTextButtonStyle(), u"恢复默认位置"_s, this);
    m_reset->setObjectName(u"file-location-reset"_s);
    connect(m_reset, &QAbstractButton::clicked, this, [this] {
        spawn(perform([this]() -> Task<> {
            auto resetting = m_location.reset();
            co_await std::move(resetting);
        }, true));
    });
    buttons->addWidget(m_change);
    buttons->addWidget(m_reset);
    buttons->addStretch();
    column->addLayout(buttons);

    column->addWidget(label(u"更改后，新下载的文档保存到新位置，旧文件不移动。"_s, 12, colors.secondaryText, this));
    m_message = label(QString(), 12, colors.brandStrong, this);
    m_message->setObjectName(u"file-location-message"_s);
    m_message->setWordWrap(true);
    column->addWidget(m_message);

    // `m_busy` starts true and `m_path` empty, so this first pass shows the reading text, disables
    // the open and change buttons and hides the reset button.
    refresh();
    // The folder is read from the event loop, so the dialog first shows that it is reading.
    QTimer::singleShot(0, this, [this] { spawn(perform([]() -> Task<> { co_return; }, false)); });
}

FileLocationDialog::~FileLocationDialog() = default;

QSize FileLocationDialog::sizeHint() const
{
    // The width is fixed at 460 and the height follows from how the word-wrapped labels break at
    // that width, so a longer path gives a taller hint.
    return QSize(460, layout()->heightForWidth(460));
}

// `action` is taken by value: the coroutine frame then owns the lambda, and its captures stay
// valid while the inner coroutine is suspended.
Task<> FileLocationDialog::perform(std::function<Task<>()> action, bool changing)
{
    // The dialog can be destroyed during either `co_await`. The token is taken before the first
    // one and checked after each, before a member is touched again.
    auto life = m_life.token();
    const std::optional<QString> before = m_path;
    m_busy = true;
    m_error.clear();
    m_notice.clear();
    refresh();
    try {
        co_await action();
        if (!life.isAlive())
            co_return;
        auto reading = m_location.current();
        const std::optional<QString> chosen = co_await std::move(reading);
        if (!life.isAlive())
            co_return;
        // An empty result means no folder was chosen, so the default one is in force. `m_custom`
        // records which case it is, and that decides between the default tag and the reset button.
        const QString folder = chosen ? *chosen : m_location.defaultFolder();
        m_path = folder;
        m_custom = chosen.has_value();
        // The paths are compared, not the custom flag: going from a custom folder equal to the
        // default back to the default changes `m_custom` but gives no notice.
        if (changing && m_path != before)
            m_notice = u"保存位置已更改"_s;
    } catch (...) {
        // The exception may also arrive after the dialog is gone. Otherwise `m_path` keeps its
        // last value, so a failed change still shows the earlier folder next to the error.
        if (!life.isAlive())
            co_return;
        m_error = u"无法访问文件夹，请检查目录或权限，或重新选择位置。"_s;
    }
    // Success and failure both end here, which enables the buttons again for another try.
    m_busy = false;
    refresh();
}

void FileLocationDialog::refresh()
{
    m_defaultTag->setVisible(m_path && !m_custom);
    // Without a path there are two cases: a reading still under way, or one that failed. After a
    // failure the open button stays disabled, but a new location can be chosen.
    m_pathLabel->setText(m_path ? *m_path : (m_busy ? u"正在读取…"_s : u"位置不可用"_s));
    m_open->setEnabled(!m_busy && m_path);
    m_change->setEnabled(!m_busy);
    m_reset->setVisible(m_custom);
    m_reset->setEnabled(!m_busy);
    QPalette palette = m_message->palette();
    palette.setColor(QPalette::WindowText, m_error.isEmpty() ? theme().colors.brandStrong : kErrorColor);
    m_message->setPalette(palette);
    // An error takes precedence over a notice, and with neither the label is hidden so that it
    // takes no room in the layout.
    m_message->setText(m_error.isEmpty() ? m_notice : m_error);
    m_message->setVisible(!m_message->text().isEmpty());
    // The layout must drop its cached sizes and be redone here, or the `sizeHint()` below would
    // still measure the old text.
    updateGeometry();
    layout()->invalidate();
    layout()->activate();
    // A long path wraps onto more lines: grow with it, keeping the centre (the route places
    // its content only when it is resized itself).
    const QSize hint = sizeHint();
    // A child dialog grows around its centre: 40 pixels more height moves the top edge up by about
    // 20. A window is only resized.
    if (isVisible() && hint != size()) {
        const QPoint centre = geometry().center();
        QRect box(QPoint(), hint);
        box.moveCenter(centre);
        if (isWindow())
            resize(box.size());
        else
            setGeometry(box);
    }
}

void FileLocationDialog::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    // Only the rounded card is filled, so whatever lies behind the widget stays visible at the
    // four corners.
    path.addRoundedRect(QRectF(rect()), 16, 16);
    p.fillPath(path, Qt::white);
}

Task<> showFileLocationDialog(QWidget* context, DesktopFileLocation::FolderPicker pickFolder,
    DesktopFileLocation::Launcher launch)
{
    co_await showModal(context,
        new FileLocationDialog(DesktopFileLocation::instance(), std::move(pickFolder), std::move(launch)));
}

} // namespace pelican
