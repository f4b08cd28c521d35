/*
 * Runs the bottom sheets that ask where an attachment or avatar should come from, then calls the
 * matching picker and returns its files. A sheet is built from a list of choices whose answer word
 * travels as a property on the row, through the modal route, to the coroutine that branches on it.
 * Anything that may outlast the page is awaited with a `QPointer` to that page, which is tested
 * before the page is used again. Exceptions from pickers end here as a notice and an empty result,
 * so callers see a failure and a cancelled choice alike.
 */
#include "ui/composer/im_attach_sheets.h"

#include "core/clock.h"
#include "core/errors.h"
#include "core/platform_paths.h"
#include "log/log.h"
#include "media/files/im_file_types.h"
#include "media/files/image_normalization.h"
#include "state/shell/snack_bar_controller.h"
#include "ui/composer/camera_capture_page.h"
#include "ui/kit/overlays/modal_route.h"
#include "ui/kit/overlays/snack_bar_host.h"
#include "ui/kit/paint/focus_ring.h"
#include "ui/kit/style/theme.h"

#include <QAbstractButton>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace pelican {

namespace {

// Only the wording lives here: the pickers decide what is oversized. The note in
// `buildImChoiceSheet` states the same limit and has to change along with it.
const QString kAttachTooLarge = u"文件超过 100MB 限制"_s;
constexpr int kAttachRowHeight = 52;

// Only the type reaches the log: a picker's text may hold paths.
QString attachFailureType(const std::exception_ptr& failure)
{
    // Rethrowing is how the type behind an `exception_ptr` can be reached. The pointer must not be
    // null, which holds as callers pass `std::current_exception()` from inside a catch block.
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception& error) {
        return exceptionTypeName(error);
    } catch (...) {
        return u"unknown"_s;
    }
}

// Does nothing once the page is gone, so callers can report after an await without a check of
// their own.
void attachNotice(const QPointer<QWidget>& context, const QString& text, bool error)
{
    if (!context)
        return;
    SnackBarSpec spec;
    spec.text = text;
    spec.durationMs = 4000;
    if (error)
        spec.tone = SnackBarTone::Error;
    SnackBarHost::show(context, std::move(spec));
}

// Offsets are meant for the 22-pixel box that `ImSheetRow` passes. Names other than "camera" and
// "folder" get the picture icon, which is how "album" is drawn.
void attachIcon(QPainter& p, const QString& icon, const QRectF& box, const QColor& color)
{
    p.setPen(QPen(color, 1.8, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(Qt::NoBrush);
    if (icon == u"camera"_s) {
        p.drawRoundedRect(box.adjusted(1, 5, -1, -2), 3, 3);
        p.drawEllipse(QRectF(box.center().x() - 4, box.center().y() - 2, 8, 8));
        // Three strokes form the hump on top of the camera's body, starting and ending on the
        // body's upper edge at 5.
        p.drawLine(QPointF(box.left() + 7, box.top() + 5), QPointF(box.left() + 9, box.top() + 2));
        p.drawLine(QPointF(box.left() + 9, box.top() + 2), QPointF(box.right() - 9, box.top() + 2));
        p.drawLine(
            QPointF(box.right() - 9, box.top() + 2), QPointF(box.right() - 7, box.top() + 5));
    } else if (icon == u"folder"_s) {
        QPainterPath path;
        path.moveTo(box.left() + 1, box.top() + 4);
        path.lineTo(box.left() + 8, box.top() + 4);
        path.lineTo(box.left() + 10, box.top() + 7);
        path.lineTo(box.right() - 1, box.top() + 7);
        path.lineTo(box.right() - 1, box.bottom() - 2);
        path.lineTo(box.left() + 1, box.bottom() - 2);
        path.closeSubpath();
        p.drawPath(path);
    } else {
        p.drawRoundedRect(box.adjusted(1, 2, -1, -2), 3, 3);
        p.drawEllipse(QRectF(box.left() + 5, box.top() + 6, 4, 4));
        p.drawPolyline(QList<QPointF> { { box.left() + 2, box.bottom() - 5 },
            { box.left() + 8, box.center().y() + 1 }, { box.left() + 12, box.bottom() - 7 },
            { box.right() - 5, box.center().y() - 1 }, { box.right() - 2, box.bottom() - 5 } });
    }
}

/// One entry of a choice sheet: an icon and a label, or a centred grey text.
class ImSheetRow final : public QAbstractButton {
public:
    ImSheetRow(QString icon, const QString& label, bool centred)
        : m_icon(std::move(icon))
        , m_centred(centred)
    {
        setText(label);
        setAccessibleName(label);
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::StrongFocus);
        setFixedHeight(kAttachRowHeight);
    }
    QSize sizeHint() const override { return { 320, kAttachRowHeight }; }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const auto& t = theme();
        if (underMouse() || isDown() || focusRingShown(this))
            p.fillRect(rect(), t.desktop.hoverGrey);
        // The keyboard focus gets a frame on top of the grey fill, so it can be told from mere
        // hovering.
        if (focusRingShown(this)) {
            p.setPen(QPen(t.desktop.strongAccent, 2));
            p.drawRect(QRectF(rect()).adjusted(1, 1, -1, -1));
        }
        QFont font = this->font();
        font.setPixelSize(16);
        p.setFont(font);
        if (m_centred) {
            p.setPen(t.colors.secondaryText);
            p.drawText(rect(), Qt::AlignCenter, text());
            return;
        }
        // The icon spans 20 to 42 and the label starts at 58, a gap of 16. In a row of 52 the
        // icon's top is at (52 - 22) / 2 = 15. The label's width of `width() - 70` leaves 12 free
        // at the right.
        attachIcon(p, m_icon, QRectF(20, (height() - 22) / 2.0, 22, 22), t.colors.ink);
        p.setPen(t.colors.ink);
        p.drawText(QRect(58, 0, width() - 70, height()), Qt::AlignVCenter | Qt::AlignLeft, text());
    }

private:
    QString m_icon;
    bool m_centred;
};

/// The white sheet with rounded top corners.
class ImChoiceSheet final : public QWidget {
public:
    ImChoiceSheet()
    {
        setObjectName(u"im-choice-sheet"_s);
        // Lets what lies behind the sheet show through at the corners that `paintEvent` leaves
        // unpainted.
        setAttribute(Qt::WA_TranslucentBackground);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const qreal r = 16;
        QPainterPath path;
        path.addRoundedRect(QRectF(rect()), r, r);
        // Squares off the lower corners by covering them with a plain strip as high as the radius.
        // The strip overlaps the rounded rect, so the winding rule is needed: the default odd-even
        // rule would leave the overlap unfilled.
        path.addRect(QRectF(0, height() - r, width(), r));
        path.setFillRule(Qt::WindingFill);
        p.fillPath(path.simplified(), Qt::white);
    }
};

// Shows the sheet and waits for the route's result: the answer word of the chosen row, or nothing
// if the sheet went away without one.
Task<std::optional<QString>> showImChoiceSheet(
    QWidget* context, const QList<ImSheetChoice>& choices, bool withNote, bool withCancel)
{
    ModalOptions options;
    options.presentation = ModalPresentation::BottomSheet;
    auto* sheet = buildImChoiceSheet(choices, withNote, withCancel);
    auto* route = ModalRoute::open(context, sheet, options);
    for (auto* row : sheet->findChildren<QAbstractButton*>()) {
        const QString answer = row->property("answer").toString();
        // The route is the connection's context, so the connection ends with the route it
        // captures. The cancel row carries no "answer" property and reads as empty, which sends it
        // to `dismiss`.
        QObject::connect(row, &QAbstractButton::clicked, route, [route, answer] {
            if (answer.isEmpty())
                route->dismiss();
            else
                route->close(QVariant(answer));
        });
    }
    // Puts the focus on the first row, so the sheet can be used from the keyboard straight away.
    if (auto* first = sheet->findChild<QAbstractButton*>())
        first->setFocus();
    const auto answer = co_await route->result();
    if (!answer)
        co_return std::nullopt;
    co_return answer->toString();
}

Task<QList<PendingImage>> attachFromInAppCamera(QWidget* context, CameraSessionFactory camera)
{
    auto taking = showInAppCamera(context, std::move(camera));
    const auto photo = co_await std::move(taking);
    // No photo isn't an error: it gives an empty list, and the caller shows no notice.
    if (!photo)
        co_return {};
    auto normalising = pendingImagesFromCameraCapture(*photo);
    co_return co_await std::move(normalising);
}

} // namespace

// Each entry holds key, label, icon and answer, in that order. `showImAttachSheet` compares the
// answers with "file" and "gallery" and treats the rest as the camera, so a new entry needs a
// branch there.
QList<ImSheetChoice> imAttachSheetChoices()
{
    return {
        { u"im-attach-gallery"_s, u"从相册选择"_s, u"album"_s, u"gallery"_s },
        { u"im-attach-camera"_s, u"拍照"_s, u"camera"_s, u"camera"_s },
        { u"im-attach-file"_s, u"选择文件（可多选）"_s, u"folder"_s, u"file"_s },
    };
}

// `showAvatarSheet` tests only for "camera"; other answers lead to the gallery.
QList<ImSheetChoice> imAvatarSheetChoices()
{
    return {
        { u"avatar-sheet-camera"_s, u"拍照"_s, u"camera"_s, u"camera"_s },
        { u"avatar-sheet-gallery"_s, u"从相册选择"_s, u"album"_s, u"gallery"_s },
    };
}

// Returns a sheet without a parent, so the caller must take ownership; rows, divider and note
// become its children through the layout. With two choices and a cancel row its height comes to 12
// + 3 * 52 + 16 = 184.
QWidget* buildImChoiceSheet(const QList<ImSheetChoice>& choices, bool withNote, bool withCancel)
{
    auto* sheet = new ImChoiceSheet;
    auto* column = new QVBoxLayout(sheet);
    column->setContentsMargins(0, 12, 0, 16);
    column->setSpacing(0);
    QWidget* previous = nullptr;
    for (const auto& choice : choices) {
        auto* row = new ImSheetRow(choice.icon, choice.label, false);
        row->setObjectName(choice.key);
        // The link between a row and its meaning: `showImChoiceSheet` reads this property back by
        // the same name.
        row->setProperty("answer", choice.answer);
        // Must come before `setTabOrder`, which needs both widgets in the same window; adding the
        // row to the layout gives it the sheet as parent.
        column->addWidget(row);
        if (previous)
            QWidget::setTabOrder(previous, row);
        previous = row;
    }
    if (withNote) {
        auto* divider = new QWidget;
        divider->setFixedHeight(1);
        // A plain `QWidget` doesn't paint its palette's window colour by itself, so without this
        // the divider line would be invisible.
        divider->setAutoFillBackground(true);
        QPalette line = divider->palette();
        line.setColor(QPalette::Window, QColor::fromRgba(0xFFEDEDED));
        divider->setPalette(line);
        column->addSpacing(4);
        column->addWidget(divider);
        auto* note = new QLabel(u"单个文件不超过 100MB"_s);
        note->setObjectName(u"im-attach-note"_s);
        QFont font = note->font();
        font.setPixelSize(12);
        note->setFont(font);
        QPalette palette = note->palette();
        palette.setColor(QPalette::WindowText, theme().colors.secondaryText);
        note->setPalette(palette);
        note->setContentsMargins(20, 10, 20, 0);
        column->addWidget(note);
    }
    if (withCancel) {
        auto* cancel = new ImSheetRow({}, u"取消"_s, true);
        cancel->setObjectName(u"avatar-sheet-cancel"_s);
        column->addWidget(cancel);
        // Puts the cancel row last in the tab order. With no choices there is no previous row to
        // link it to.
        if (previous)
            QWidget::setTabOrder(previous, cancel);
    }
    return sheet;
}

// Writes each image to its own file in the temporary directory. An image that can't be written is
// left out, so the result may be shorter than the input and its positions needn't match.
QList<LocalFile> imagesToTempLocalFiles(const QList<PendingImage>& images)
{
    QList<LocalFile> out;
    if (images.isEmpty())
        return out;
    const QString dir = PlatformPaths::temporaryDir();
    QDir().mkpath(dir);
    // Read once for the whole batch; the index keeps the names apart. Two jpg images at stamp 5000
    // become im-img-5000-0.jpg and im-img-5000-1.jpg.
    const qint64 stamp = clock().nowMillis();
    for (qsizetype i = 0; i < images.size(); ++i) {
        const auto& image = images[i];
        const QString path = dir + u"/im-img-"_s + QString::number(stamp) + u'-'
            + QString::number(i) + u'.' + image.ext;
        QFile file(path);
        // The flush belongs to the test: `QFile` buffers writes, so a full disk may not show until
        // the data is really written out.
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)
            || file.write(image.bytes) != image.bytes.size() || !file.flush()) {
            // Closes before removing, since some platforms refuse to delete an open file. Removing
            // keeps a half-written image from staying behind.
            file.close();
            QFile::remove(path);
            continue;
        }
        file.close();
        LocalFile local;
        local.path = path;
        local.name = image.fileName;
        // Read from disk after closing, so that the size covers what was actually written.
        local.size = QFileInfo(path).size();
        // The type comes from the image's own file name, not from its bytes or the temporary path.
        local.mime = mimeOfName(image.fileName);
        // Marks the file as a temporary copy made here, as opposed to a file of the user's.
        local.ownedTemporary = true;
        out.append(std::move(local));
    }
    return out;
}

// Picks files through the system picker and reports problems on the page. Oversized files only
// cause a notice: of three files with one too large, the other two are still returned. They are
// returned even if the page has closed meanwhile; just the notice is dropped then.
Task<QList<LocalFile>> pickImFilesWithFeedback(QWidget* context, ImFilePickers pickers)
{
    // Taken before the first await, because the page can be destroyed while the picker is open.
    const QPointer<QWidget> page(context);
    std::optional<QString> failure;
    ImFilePickResult picked;
    try {
        auto picking = pickers.pickFiles();
        picked = co_await std::move(picking);
    } catch (...) {
        failure = attachFailureType(std::current_exception());
    }
    if (failure) {
        Log::w(u"im_attach"_s, u"system file picker failed ("_s + *failure + u')');
        attachNotice(page, u"无法打开系统文件选择器，请重试"_s, true);
        co_return {};
    }
    if (!picked.oversized.isEmpty())
        attachNotice(page, kAttachTooLarge, false);
    co_return picked.accepted;
}

// Asks for the source, then runs the gallery, the camera or the file picker. An empty list stands
// for a dismissed sheet, a closed page, a failed picker or nothing picked; only a failure brings
// an error notice.
Task<QList<LocalFile>> showImAttachSheet(
    QWidget* context, ImFilePickers pickers, CameraSessionFactory camera)
{
    const QPointer<QWidget> page(context);
    auto choosing = showImChoiceSheet(context, imAttachSheetChoices(), true, false);
    const auto choice = co_await std::move(choosing);
    if (!choice || !page)
        co_return {};
    if (*choice == u"file"_s) {
        // Returns directly, as this helper does its own error handling and would otherwise be
        // reported twice.
        auto picking = pickImFilesWithFeedback(page, pickers);
        co_return co_await std::move(picking);
    }
    std::optional<QString> failure;
    QList<LocalFile> out;
    try {
        if (*choice == u"gallery"_s) {
            auto picking = pickers.pickImMediaFromGallery();
            const ImFilePickResult picked = co_await std::move(picking);
            // Tested again because the page may have closed while the gallery was open; the picked
            // files are then dropped.
            if (!page)
                co_return {};
            if (!picked.oversized.isEmpty())
                attachNotice(page, kAttachTooLarge, false);
            out = picked.accepted;
        } else {
            auto shooting = attachFromInAppCamera(page, std::move(camera));
            // Camera photos exist only as bytes in memory, so they are written to temporary files
            // to give the same kind of result as the gallery.
            out = imagesToTempLocalFiles(co_await std::move(shooting));
        }
    } catch (...) {
        failure = attachFailureType(std::current_exception());
    }
    if (failure) {
        Log::w(u"im_attach"_s, u"media picker failed ("_s + *failure + u')');
        attachNotice(page, u"无法选取照片或视频，请重试"_s, true);
        co_return {};
    }
    co_return out;
}

// Like `showImAttachSheet`, but for a single image, and with the error's own text shown to the
// user in place of a fixed message.
Task<std::optional<LocalFile>> showAvatarSheet(QWidget* context, ImFilePickers pickers)
{
    const QPointer<QWidget> page(context);
    auto choosing = showImChoiceSheet(context, imAvatarSheetChoices(), false, true);
    const auto choice = co_await std::move(choosing);
    if (!choice || !page)
        co_return std::nullopt;
    std::optional<QString> failure;
    std::optional<LocalFile> out;
    try {
        if (*choice == u"camera"_s) {
            auto picking = pickers.pickAvatarFromCamera();
            out = co_await std::move(picking);
        } else {
            auto picking = pickers.pickAvatarFromGallery();
            out = co_await std::move(picking);
        }
    } catch (const PelicanError& error) {
        // Caught ahead of `std::exception` so that its `message()` is shown as it stands, while a
        // plain `what()` has to be decoded from the local 8-bit encoding first.
        failure = error.message();
    } catch (const std::exception& error) {
        failure = QString::fromLocal8Bit(error.what());
    } catch (...) {
        failure = QString();
    }
    // Tests whether `failure` is set, not what it says, so an exception of unknown type still
    // brings up the notice.
    if (failure) {
        attachNotice(page, u"无法选取图片："_s + *failure, true);
        co_return std::nullopt;
    }
    co_return out;
}

} // namespace pelican
