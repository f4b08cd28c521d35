/*
 * Builds the widget tree of a form from a schema node and keeps it in step with a shared form
 * state. The constructor loads schema, value, mode and id into SduiFormState, then lays out
 * sections, whose runs of fields become edit blocks or read blocks by mode. Controls write to the
 * state through setText or storeValue, and those that mirror it add a closure to m_refreshers; the
 * state's changed signal runs these closures, which read the state again. Pickers and uploads run
 * as spawned coroutines that outlive the click, so they hold the form by QPointer and the state by
 * shared_ptr, and check the form after each wait.
 */
#include "ui/workbench/widgets/sdui_form_widget.h"

#include "core/json_object.h"
#include "core/spawn.h"
#include "media/files/im_file_pickers.h"
#include "model/workbench/sdui_clock.h"
#include "model/workbench/sdui_format.h"
#include "protocol/workbench/sdui_values.h"
#include "state/workbench/sdui_actions.h"
#include "state/workbench/sdui_directory_cache.h"
#include "state/workbench/sdui_graphemes.h"
#include "state/workbench/sdui_host.h"
#include "state/workbench/sdui_staff_picker.h"
#include "ui/image/network_image_preview.h"
#include "ui/kit/overlays/modal_route.h"
#include "ui/kit/paint/focus_ring.h"
#include "ui/platform/qt_im_picker_platform.h"
#include "ui/workbench/sdui_directory_picker.h"
#include "ui/workbench/sdui_feedback.h"
#include "ui/workbench/sdui_node_registry.h"
#include "ui/workbench/sdui_staff_picker_dialog.h"
#include "ui/workbench/widgets/sdui_node_parts.h"

#include <QCalendarWidget>
#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollArea>
#include <QSpinBox>
#include <QTextDocument>
#include <QUrl>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace pelican {

using namespace Qt::StringLiterals;

namespace {

// Holds the one factory shared by all forms of the process. It starts empty, and upload() takes an
// empty factory to mean the built-in image source.
SduiFormWidget::ImageSourceFactory& formImageSourceFactory()
{
    static SduiFormWidget::ImageSourceFactory factory;
    return factory;
}

// A fixed colour that does not follow the palette. It marks the chosen state: the text of a
// selected chip, the knob of a switch that is on and the tick in the option sheet.
const QColor kFormDeep = QColor::fromRgba(0xFFC25E3F);

/// A view that runs `action` on a click, Enter or Space.
class FormPressable : public QWidget {
public:
    // The action may be empty at construction. Callers whose action needs a pointer to the new
    // widget pass {} here and call setAction() once the widget exists.
    explicit FormPressable(std::function<void()> action, QWidget* parent = nullptr)
        : QWidget(parent)
        , m_action(std::move(action))
    {
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::StrongFocus);
    }
    void press()
    {
        // An empty action makes the press a no-op. The upload tile relies on this while it is
        // busy: it keeps its look and its focus but starts no second upload.
        if (m_action)
            m_action();
    }
    void setAction(std::function<void()> action) { m_action = std::move(action); }

protected:
    void mouseReleaseEvent(QMouseEvent* event) override
    {
        // Qt sends the release to the widget that took the press, even when the pointer has left
        // it. The rect test therefore lets a user cancel a click by dragging off before letting
        // go.
        if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
            press();
    }
    void keyPressEvent(QKeyEvent* event) override
    {
        if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter || event->key() == Qt::Key_Space) {
            press();
            return;
        }
        // Keys other than Enter and Space go to the base class, which leaves them unaccepted so
        // that a parent, such as a dialog, can still act on them.
        QWidget::keyPressEvent(event);
    }
    void focusInEvent(QFocusEvent* e) override
    {
        // The subclasses draw their focus ring in paintEvent from focusRingShown(), so gaining or
        // losing focus has to lead to a repaint.
        update();
        QWidget::focusInEvent(e);
    }
    void focusOutEvent(QFocusEvent* e) override
    {
        update();
        QWidget::focusOutEvent(e);
    }

private:
    std::function<void()> m_action;
};

/// One choice chip: a fully rounded pill, selected or not.
class FormChip final : public FormPressable {
public:
    // The palette is copied, so the chip can repaint at any later time without depending on the
    // render context it was built from.
    FormChip(QString label, const SduiPalette& palette, std::function<void()> action, QWidget* parent)
        : FormPressable(std::move(action), parent)
        , m_label(std::move(label))
        , m_palette(palette)
    {
        setAccessibleName(m_label);
        setFixedHeight(32);
    }
    void setSelected(bool on)
    {
        // The refreshers call this on every chip after each state change, so an unchanged chip
        // returns early and is not repainted. As a result a chip that has not been selected yet
        // has no sduiSelected property at all, which reads as false.
        if (on == m_on)
            return;
        m_on = on;
        setProperty("sduiSelected", on);
        update();
    }
    bool isSelected() const { return m_on; }
    QSize sizeHint() const override
    {
        // Measured at weight 500, the weight of a selected chip, so that selecting it does not
        // change its width and reflow the row. The 28 is 14 on each side: a label 40.2 wide gives
        // 41 + 28 = 69.
        return { int(std::ceil(QFontMetricsF(font13(500)).horizontalAdvance(m_label))) + 28, 32 };
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        // The half-pixel inset centres the one-pixel outline on whole pixels. It turns the height
        // of 32 into 31, so the corner radius becomes 15.5 and both ends are full half circles.
        const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        p.setPen(QPen(m_on ? m_palette.primary : sduiAlpha(m_palette.ink, 0.12),
            focusRingShown(this) ? 2 : 1));
        p.setBrush(m_on ? m_palette.primarySoft : m_palette.bg);
        p.drawRoundedRect(box, box.height() / 2, box.height() / 2);
        p.setFont(font13(m_on ? 500 : 400));
        p.setPen(m_on ? kFormDeep : m_palette.subtle);
        p.drawText(box, Qt::AlignCenter, m_label);
    }

private:
    QFont font13(int weight) const { return sduiFont({ m_palette.ink, 13, weight }, this); }

    QString m_label;
    SduiPalette m_palette;
    bool m_on = false;
};

/// The switch of a boolean field.
class FormSwitch final : public FormPressable {
public:
    FormSwitch(const SduiPalette& palette, std::function<void()> action, QWidget* parent)
        : FormPressable(std::move(action), parent)
        , m_palette(palette)
    {
        setFixedSize(46, 28);
    }
    // Sets the property and repaints on each call, even for the same value, so sduiOn exists from
    // the first refresh onwards. A click does not call this directly: it changes the state, and
    // the refresher brings the new value back here.
    void setOn(bool on)
    {
        m_on = on;
        setProperty("sduiOn", on);
        update();
    }
    bool isOn() const { return m_on; }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        // The track spans x from 1 to 45 and the knob has radius 9. Centred at 12 when off and at
        // 34 when on, the knob keeps a gap of 2 to the nearer end of the track in both positions.
        const QRectF track(1, 3, 44, 22);
        p.setPen(focusRingShown(this) ? QPen(sduiAlpha(m_palette.ink, 0.4), 1) : Qt::NoPen);
        p.setBrush(m_on ? sduiAlpha(m_palette.primary, 0.45) : m_palette.paperDim);
        p.drawRoundedRect(track, 11, 11);
        p.setPen(Qt::NoPen);
        p.setBrush(m_on ? kFormDeep : m_palette.paper);
        p.drawEllipse(QPointF(m_on ? 34 : 12, 14), 9, 9);
    }

private:
    SduiPalette m_palette;
    bool m_on = false;
};

/// `_DashedBorderPainter`: a rounded outline of 5-long dashes and 4-long gaps.
void formPaintDashedBorder(QPainter& p, const QSizeF& size, const QColor& color, qreal radius)
{
    QPen pen(color, 1.5, Qt::CustomDashLine, Qt::RoundCap);
    // Qt counts dash lengths in pen widths, not pixels, so the wanted lengths are divided by the
    // width of 1.5. Change the pen width and these two divisors must change with it.
    pen.setDashPattern({ 5 / 1.5, 4 / 1.5 });
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    // The outline is inset by half the pen width so that no part of the stroke is clipped. For a
    // size of 76 it runs from 0.75 to 75.25 and its outer edge touches 0 and 76.
    p.drawRoundedRect(QRectF(0.75, 0.75, size.width() - 1.5, size.height() - 1.5), radius, radius);
}


/// The address of one attachment element, and whether it is an image.
QString formAttachmentAddress(const Json& element)
{
    // An attachment is either an object with a url member or a plain value used as the address. An
    // object without a url gives an empty address, which thumbs() draws as an attachment icon that
    // cannot be tapped.
    if (element.is_object())
        return sduiStringField(element, "url").value_or(QString());
    return sduiStringify(element);
}

bool formIsImageAddress(const QString& address)
{
    // Anything that does not begin with http is treated as a non-image and gets the attachment
    // icon, whatever its ending.
    if (!address.startsWith(u"http"_s))
        return false;
    static const QRegularExpression image(u"\\.(png|jpe?g|webp|gif|bmp|heic|heif|avif)$"_s,
        QRegularExpression::CaseInsensitiveOption);
    // Only the path is matched, so a query string does not hide the ending and cannot supply one.
    // The path and query /a.PNG?w=80 count as an image, while /get?f=a.png does not.
    const QUrl url(address);
    return url.isValid() && image.match(url.path()).hasMatch();
}

/// The image source of a form on screen: the source sheet, the system pickers, toasts.
class FormWidgetImageSource final : public SduiFormImageSource {
public:
    // The form is held by QPointer because an upload may still be running when the form is
    // destroyed. The picker platform is shared and lives as long as this source.
    explicit FormWidgetImageSource(QWidget* form)
        : m_form(form)
        , m_platform(std::make_shared<QtImPickerPlatform>(form))
    {
    }
    // Shows a sheet with two rows and returns the choice of the pressed one, "camera" or
    // "gallery". The result is nullopt when the form is already gone or the sheet is dismissed
    // without a choice. The palette reference is used only while the sheet is being built, before
    // the co_await.
    Task<std::optional<QString>> chooseSource() override
    {
        if (!m_form)
            co_return std::nullopt;
        const SduiPalette& palette = sduiPaletteOf(m_form);
        auto* content = new QWidget;
        auto* column = new QVBoxLayout(content);
        column->setContentsMargins(16, 10, 16, 16);
        if (QWidget* grabber = sduiChoiceGrabber(sduiAlpha(palette.ink, 0.16), false, content))
            column->addWidget(grabber, 0, Qt::AlignHCenter);
        SduiBoxStyle panel { palette.paper, palette.line, QMarginsF(0, 0, 0, 0), 20, {}, {}, false };
        auto* box = new SduiBox(panel, content);
        auto* rows = new QWidget;
        auto* list = new QVBoxLayout(rows);
        list->setContentsMargins(0, 0, 0, 0);
        list->setSpacing(0);
        // Captures by reference, which is sound because the helper is called only in this function
        // body before the wait. What has to live longer, the choice and the icon, is copied into
        // the inner lambdas.
        const auto row = [&](const QString& icon, const QString& text, const QString& choice) {
            auto* r = new FormPressable({}, rows);
            r->setObjectName(u"sdui-form-source-"_s + choice);
            r->setAccessibleName(text);
            QPointer<QWidget> self = r;
            r->setAction([self, choice] {
                if (self)
                    if (auto* route = ModalRoute::of(self))
                        route->close(QVariant(choice));
            });
            auto* l = new QHBoxLayout(r);
            l->setContentsMargins(16, 14, 16, 14);
            l->addWidget(new SduiPaintedView(QSizeF(22, 22), [icon, c = palette.ink](QPainter& p, const QRectF& b) {
                paintSduiIcon(p, b, c, icon);
            }, r));
            l->addSpacing(12);
            l->addWidget(sduiTextOf(text, { palette.ink, 15, 400, 1.35 }, r), 1);
            list->addWidget(r);
        };
        row(u"camera"_s, u"拍照"_s, u"camera"_s);
        list->addWidget(sduiRule(sduiAlpha(palette.ink, 0.06), 0, 0, rows));
        row(u"photo_library"_s, u"从相册选择"_s, u"gallery"_s);
        box->setContent(rows);
        column->addWidget(box);
        SduiChoiceLayerOptions options;
        options.background = palette.bg;
        options.sheetRadius = 28;
        const auto chosen = co_await showSduiChoiceLayer(m_form, content, false, options);
        if (!chosen)
            co_return std::nullopt;
        co_return chosen->toString();
    }
    // The source is taken by value, so the coroutine owns the text while it waits. The same holds
    // for the pickers object, a local that stays in the coroutine frame until the pick has
    // finished.
    Task<QList<PendingImage>> pick(QString source) override
    {
        const ImFilePickers pickers(m_platform);
        // Any value other than "camera" opens the gallery, so a new row in the source sheet needs
        // its own branch here.
        if (source == u"camera"_s)
            co_return co_await pickers.pickFromCamera();
        co_return co_await pickers.pickFromGallery();
    }
    void toast(const QString& text) override
    {
        if (m_form)
            sduiToast(m_form, text, u"danger"_s);
    }

private:
    QPointer<QWidget> m_form;
    std::shared_ptr<ImPickerPlatform> m_platform;
};

/// The table of row objects: the columns in order of first appearance.
class FormTableView final : public QWidget {
public:
    // Measures all texts once and fixes the size of the widget, so the table does not follow later
    // changes of the state. Columns and rows are taken by value and kept for painting.
    FormTableView(std::vector<QStringList> rows, QStringList columns, const SduiPalette& palette, QWidget* parent)
        : QWidget(parent)
        , m_rows(std::move(rows))
        , m_columns(std::move(columns))
        , m_palette(palette)
    {
        const QFont font = sduiFont({ palette.ink, 13 }, this);
        const QFontMetricsF m(font);
        for (qsizetype c = 0; c < m_columns.size(); ++c) {
            qreal w = m.horizontalAdvance(m_columns.at(c));
            // value(c) returns an empty string for a row shorter than the column list, so uneven
            // rows are harmless here and in paintEvent.
            for (const auto& row : m_rows)
                w = std::max(w, m.horizontalAdvance(row.value(c)));
            // Each column gets 12 of padding on both sides and is capped at 320. A widest text of
            // 60 gives a column of 84; one of 400 is capped at 320, and paintEvent elides it to
            // the remaining 296.
            m_widths.push_back(std::min<qreal>(w + 24, 320));
        }
        qreal total = 0;
        for (qreal w : m_widths)
            total += w;
        // The header is 32 high and each row 36, numbers that paintEvent repeats. Three rows give
        // 32 + 108 = 140, and table() adds to this height for its scroll area.
        setFixedSize(int(std::ceil(total)), 32 + int(m_rows.size()) * 36);
        setObjectName(u"sdui-form-table"_s);
        // The table is painted rather than made of labels, so its content reaches screen readers
        // only through this text: each column title on a line of its own, then one line for each
        // row.
        QStringList text = m_columns;
        for (const auto& row : m_rows)
            text.append(row.join(u' '));
        setAccessibleName(text.join(u'\n'));
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        const QFont font = sduiFont({ m_palette.ink, 13 }, this);
        const QFontMetricsF m(font);
        p.setFont(font);
        qreal x = 0;
        for (qsizetype c = 0; c < m_columns.size(); ++c) {
            const qreal w = m_widths[size_t(c)];
            p.setPen(m_palette.muted);
            // The width given to the eliding is the column less its padding, so a cut text ends in
            // dots before it reaches the next column.
            p.drawText(QRectF(x + 12, 0, w - 24, 32), Qt::AlignVCenter | Qt::AlignLeft, m.elidedText(m_columns.at(c), Qt::ElideRight, w - 24));
            p.setPen(m_palette.ink);
            for (size_t r = 0; r < m_rows.size(); ++r)
                p.drawText(QRectF(x + 12, 32 + r * 36, w - 24, 36), Qt::AlignVCenter | Qt::AlignLeft,
                    m.elidedText(m_rows[r].value(c), Qt::ElideRight, w - 24));
            x += w;
        }
        for (size_t r = 0; r <= m_rows.size(); ++r)
            p.fillRect(QRectF(0, 32 + r * 36 - (r == 0 ? 1 : 0) - (r > 0 ? 0 : 0), width(), 1), m_palette.line);
    }

private:
    std::vector<QStringList> m_rows;
    QStringList m_columns;
    SduiPalette m_palette;
    std::vector<qreal> m_widths;
};

/// A date (and time) chosen in a small dialog of our own.
Task<std::optional<QDateTime>> formChooseDateTime(QWidget* context, const SduiPalette& palette, bool withTime, QDateTime initial, bool desktop)
{
    // The range is counted from the app's own clock. In year Y the calendar runs from 1 January of
    // Y-5 to 1 January of Y+5, so of that last year only the first day can be picked.
    const int year = SduiClock::now().date().year();
    auto* content = new QWidget;
    content->setObjectName(u"sdui-form-date-dialog"_s);
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(20, 16, 20, 16);
    auto* calendar = new QCalendarWidget(content);
    calendar->setObjectName(u"sdui-form-calendar"_s);
    calendar->setMinimumDate(QDate(year - 5, 1, 1));
    calendar->setMaximumDate(QDate(year + 5, 1, 1));
    calendar->setSelectedDate(initial.date());
    calendar->setGridVisible(false);
    column->addWidget(calendar);
    auto* ok = new QPushButton(u"确定"_s, content);
    ok->setObjectName(u"sdui-form-date-ok"_s);
    ok->setDefault(true);
    column->addWidget(ok);
    // The content is the context object of the connection and the parent of the calendar, so the
    // raw pointers in the lambda are valid whenever it can run.
    QObject::connect(ok, &QPushButton::clicked, content, [content, calendar] {
        if (auto* route = ModalRoute::of(content))
            route->close(QVariant(calendar->selectedDate()));
    });
    // Qt emits activated on a double click or on Enter on a day, so this path confirms at once,
    // without the button.
    QObject::connect(calendar, &QCalendarWidget::activated, content, [content](const QDate& day) {
        if (auto* route = ModalRoute::of(content))
            route->close(QVariant(day));
    });
    // `context` is a raw pointer that may dangle after a wait. The guard has to be tested after
    // each co_await and before the context is used again for the time dialog.
    QPointer<QWidget> guard = context;
    const auto picked = co_await showSduiChoiceLayer(context, content, desktop, {});
    if (!picked || !guard)
        co_return std::nullopt;
    const QDate day = picked->toDate();
    // A date without a time is returned as midnight of that day.
    if (!withTime)
        co_return QDateTime(day, QTime(0, 0));
    auto* timeContent = new QWidget;
    timeContent->setObjectName(u"sdui-form-time-dialog"_s);
    auto* timeColumn = new QVBoxLayout(timeContent);
    timeColumn->setContentsMargins(20, 16, 20, 16);
    auto* row = new QHBoxLayout;
    auto* hour = new QSpinBox(timeContent);
    hour->setObjectName(u"sdui-form-hour"_s);
    hour->setRange(0, 23);
    // The spin boxes start from the time of `initial`, which pickDate() takes from the stored
    // value or, if that does not parse, from the clock.
    hour->setValue(initial.time().hour());
    auto* minute = new QSpinBox(timeContent);
    minute->setObjectName(u"sdui-form-minute"_s);
    minute->setRange(0, 59);
    minute->setValue(initial.time().minute());
    row->addWidget(hour);
    row->addWidget(sduiLabel(u":"_s, palette.ink, 16, 600, timeContent));
    row->addWidget(minute);
    timeColumn->addLayout(row);
    auto* timeOk = new QPushButton(u"确定"_s, timeContent);
    timeOk->setObjectName(u"sdui-form-time-ok"_s);
    timeOk->setDefault(true);
    timeColumn->addWidget(timeOk);
    QObject::connect(timeOk, &QPushButton::clicked, timeContent, [timeContent, hour, minute] {
        if (auto* route = ModalRoute::of(timeContent))
            route->close(QVariant(QTime(hour->value(), minute->value())));
    });
    const auto time = co_await showSduiChoiceLayer(context, timeContent, desktop, {});
    if (!guard)
        co_return std::nullopt;
    // A missing time is not treated as a cancel: the day the user has already confirmed is kept.
    co_return QDateTime(day, time ? time->toTime() : QTime(0, 0));
}

} // namespace

// The order matters here: the state is updated before its fields are read, all controls are built
// before the signal is connected, and the closing refresh fills views that start out blank.
SduiFormWidget::SduiFormWidget(const SduiNode& node, const SduiRenderContext& context, QWidget* parent)
    : QWidget(parent)
    , m_context(context)
    , m_layout(new QVBoxLayout(this))
{
    m_layout->setContentsMargins(0, 0, 0, 0);
    m_layout->setSpacing(0);
    const Json schema = context.value(node, "schema");
    const Json value = context.value(node, "value");
    QString mode = context.text(node, "mode");
    // A node without a mode is an editable form.
    if (mode.isEmpty())
        mode = u"edit"_s;
    // A missing id becomes "main"; an id that is not a string is turned into text.
    const Json idValue = context.value(node, "id");
    const QString id = idValue.is_null() ? u"main"_s : sduiStringify(idValue);
    QStringList redacted;
    for (const Json& name : context.list(node, "redacted"))
        redacted.append(sduiStringify(name));
    SduiHost* host = context.host();
    const QPointer<SduiHost> hostPointer = context.hostPointer();
    // With a host, the state is asked for under this node's slot, and the factory is there to
    // supply one. Without a host the form makes its own state, which lives as long as this widget
    // and the closures that share it. The factory captures a QPointer, so it does not keep a raw
    // pointer to the host.
    m_state = host ? host->viewStates().obtain<SduiFormState>(
                         context.slot(), [hostPointer] { return std::make_shared<SduiFormState>(hostPointer); })
                   : std::make_shared<SduiFormState>(hostPointer);
    // A schema or value that is not an object is replaced by an empty object, so update() can
    // count on objects. This has to come before fields() and readOnly() are used below.
    m_state->update(schema.is_object() ? schema : Json::object(), value.is_object() ? value : Json::object(), mode, id);
    // A form without fields takes up no height. It returns before the connect, so this widget does
    // not react to later changes of the state.
    if (m_state->fields().empty()) {
        setFixedHeight(0);
        return;
    }
    QWidget* sections = buildSections(redacted);
    sections->setObjectName(u"sdui-form"_s);
    m_layout->addWidget(sections);
    // With `this` as the receiver, Qt drops the connection when the widget is destroyed, which
    // matters because the state can outlive it.
    connect(m_state.get(), &ChangeNotifier::changed, this, &SduiFormWidget::refresh);
    // Error texts, counters and picker rows are created empty or hidden and chips unselected, so
    // one run of the refreshers is needed before the form is first shown.
    refresh();
}

SduiFormWidget::~SduiFormWidget() = default;

// Takes effect for uploads started afterwards, in all forms. Passing an empty factory brings back
// the built-in source.
void SduiFormWidget::setImageSourceFactory(ImageSourceFactory factory) { formImageSourceFactory() = std::move(factory); }

// Runs the closures in the order the controls were built. Each tests a QPointer to its own view,
// so a deleted view is skipped. A refresher must not add to m_refreshers, because this loop is
// walking that vector.
void SduiFormWidget::refresh()
{
    for (const auto& refresher : m_refreshers)
        refresher();
}

// Places the group headings by mode. When editing, sections after the first get theirs above the
// card and a group on the first section is not shown. When reading, the first section has its
// heading above the card, and later ones hand it to readBlock(), which puts it inside.
QWidget* SduiFormWidget::buildSections(const QStringList& redacted)
{
    const SduiPalette& palette = m_context.palette();
    const bool read = m_state->readOnly();
    auto* column = new QWidget;
    auto* layout = new QVBoxLayout(column);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    const auto sections = sduiFormSections(m_state->fields(), read);
    bool firstBlock = true;
    for (size_t i = 0; i < sections.size(); ++i) {
        const auto& section = sections[i];
        std::optional<QString> handed;
        if (section.group) {
            const auto heading = [&](int weight) {
                auto* text = sduiTextOf(*section.group, { palette.subtle, 12.5, weight, 1.35 }, nullptr);
                text->setObjectName(u"sdui-form-group-"_s + *section.group);
                text->setContentsMargins(4, 0, 4, 0);
                return text;
            };
            if (!read && i > 0) {
                layout->addSpacing(20);
                layout->addWidget(heading(500));
                layout->addSpacing(8);
            } else if (read && i == 0) {
                layout->addWidget(heading(500));
                layout->addSpacing(8);
            } else if (read) {
                handed = section.group;
            }
        }
        for (const auto& run : section.runs) {
            // Blocks are 12 apart, with no gap before the first. After an edit heading, both the 8
            // and this 12 apply, so the card stands 20 below it; after the heading of the first
            // read section, only the 8 applies.
            if (!firstBlock)
                layout->addSpacing(12);
            firstBlock = false;
            // std::exchange empties `handed` as it passes it on, so only the first run of a
            // section carries the heading, however many runs follow.
            layout->addWidget(read ? readBlock(run.kind, run.fields, redacted, std::exchange(handed, std::nullopt))
                                   : editBlock(run.kind, run.fields));
        }
    }
    return column;
}

// Takes parts built without a parent; adding them to the layout gives them to the card. With
// hairlines on, a rule goes before each part but the first, so n parts have n - 1 rules, which
// readBlock() relies on when it hides the first.
QWidget* SduiFormWidget::card(const std::vector<QWidget*>& children, bool hairlines)
{
    const SduiPalette& palette = m_context.palette();
    SduiBoxStyle style { palette.paper, palette.line, QMarginsF(16, 4, 16, 4), 16, {}, {}, false };
    auto* box = new SduiBox(style);
    auto* inner = new QWidget;
    auto* layout = new QVBoxLayout(inner);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    for (size_t i = 0; i < children.size(); ++i) {
        if (i > 0 && hairlines)
            layout->addWidget(sduiRule(sduiAlpha(palette.ink, 0.06), 0, 0, inner));
        layout->addWidget(children[i]);
    }
    box->setContent(inner);
    return box;
}

// The star appears only for a required field in edit mode. The stretch at the end keeps the title
// to the left when the label is given a fixed width.
QWidget* SduiFormWidget::label(const SduiFormField& field, bool edit, qreal size)
{
    const SduiPalette& palette = m_context.palette();
    QBoxLayout* row = nullptr;
    QWidget* box = sduiHolder(nullptr, QBoxLayout::LeftToRight, &row);
    row->addWidget(sduiTextOf(field.title, { palette.muted, size, 400, 1.35 }, box));
    if (edit && field.required)
        row->addWidget(sduiTextOf(u" *"_s, { palette.danger, size, 400, 1.35 }, box));
    row->addStretch(1);
    return box;
}

// Creates a hidden line that takes no room until the state reports an error for the field. The
// refresher sets text and visibility together, so the line disappears again as soon as the error
// is cleared. The name is copied because the closure outlives this call.
QWidget* SduiFormWidget::errorText(const SduiFormField& field)
{
    auto* text = sduiTextOf(QString(), { m_context.palette().danger, 12, 400, 1.35 }, nullptr);
    text->setObjectName(sduiFormErrorKey(field.name));
    text->setContentsMargins(0, 0, 0, 6);
    text->hide();
    QPointer<SduiTextView> view = text;
    const QString name = field.name;
    const auto state = m_state;
    m_refreshers.push_back([view, name, state] {
        if (!view)
            return;
        const auto message = state->error(name);
        view->setText(message.value_or(QString()));
        view->setVisible(message.has_value());
    });
    return text;
}

// Builds the card for one run. Choice, inline and attach runs show each of their fields, while
// textarea, money and table use the first one only. `fields` must not be empty, and any unknown
// kind ends up as a table.
QWidget* SduiFormWidget::editBlock(const QString& kind, const std::vector<const SduiFormField*>& fields)
{
    const SduiPalette& palette = m_context.palette();
    std::vector<QWidget*> parts;
    if (kind == u"choice"_s) {
        for (const SduiFormField* f : fields) {
            QBoxLayout* column = nullptr;
            QWidget* box = sduiHolder(nullptr, QBoxLayout::TopToBottom, &column);
            box->setObjectName(sduiFormFieldKey(f->name));
            column->setContentsMargins(0, 12, 0, 8);
            column->addWidget(label(*f, true));
            column->addSpacing(8);
            // Passing false for inlineRun lets a select with few options appear as chips, which
            // have room here because the title stands above them.
            column->addWidget(editControl(*f, false));
            if (f->description) {
                column->addSpacing(6);
                column->addWidget(sduiTextOf(*f->description, { palette.muted, 12, 400, 1.35 }, box));
            }
            column->addWidget(errorText(*f));
            parts.push_back(box);
        }
        return card(parts, false);
    }
    if (kind == u"inline"_s) {
        for (const SduiFormField* f : fields) {
            QBoxLayout* column = nullptr;
            // The error text goes below the line but inside the same part, so the hairline of the
            // card comes after the error and not between a field and its message.
            QWidget* holder = sduiHolder(nullptr, QBoxLayout::TopToBottom, &column);
            QBoxLayout* row = nullptr;
            QWidget* line = sduiHolder(holder, QBoxLayout::LeftToRight, &row);
            line->setObjectName(sduiFormFieldKey(f->name));
            row->setContentsMargins(0, 12, 0, 12);
            QWidget* title = label(*f, true, 14);
            // Short titles share a narrower column so that the controls line up. A title of five
            // graphemes gets 100 and one of six gets 118.
            title->setFixedWidth(sduiGraphemeCount(f->title) <= 5 ? 100 : 118);
            row->addWidget(title, 0, Qt::AlignVCenter);
            row->addWidget(editControl(*f, true), 1, Qt::AlignVCenter);
            column->addWidget(line);
            column->addWidget(errorText(*f));
            parts.push_back(holder);
        }
        return card(parts, true);
    }
    const SduiFormField& f = *fields.front();
    if (kind == u"textarea"_s) {
        QBoxLayout* column = nullptr;
        QWidget* box = sduiHolder(nullptr, QBoxLayout::TopToBottom, &column);
        column->setContentsMargins(0, 12, 0, 8);
        QBoxLayout* head = nullptr;
        QWidget* top = sduiHolder(box, QBoxLayout::LeftToRight, &head);
        top->setObjectName(sduiFormFieldKey(f.name));
        head->addWidget(label(f, true), 1);
        // The counter exists only for a field with a maximum length. It informs and does not
        // limit: the input below accepts text beyond the maximum.
        if (f.maxLength) {
            SduiTextSpec spec { palette.muted, 12, 400, 1.35 };
            spec.tabular = true;
            auto* counter = sduiTextOf(QString(), spec, top);
            counter->setObjectName(u"sdui-form-counter-"_s + f.name);
            head->addWidget(counter);
            QPointer<SduiTextView> view = counter;
            const auto state = m_state;
            const QString name = f.name;
            const qint64 max = *f.maxLength;
            const SduiPalette pal = palette;
            m_refreshers.push_back([view, state, name, max, pal] {
                if (!view)
                    return;
                // Counts graphemes, so a character built from several code points, such as a
                // combined emoji, adds one. With a maximum of 200, "200 / 200" is still muted and
                // "201 / 200" turns to the danger colour.
                const int n = sduiGraphemeCount(state->text(name));
                view->setText(u"%1 / %2"_s.arg(n).arg(max));
                view->setColor(n > max ? pal.danger : pal.muted);
            });
        }
        column->addWidget(top);
        auto* input = new QPlainTextEdit(box);
        input->setObjectName(u"sdui-form-input-"_s + f.name);
        input->setFrameShape(QFrame::NoFrame);
        // Set before textChanged is connected, so filling in the stored text does not count as an
        // edit. No refresher sets the text again, which leaves the caret alone while the user
        // types.
        input->setPlainText(m_state->text(f.name));
        input->setPlaceholderText(f.description.value_or(u"请输入"_s + f.title));
        // Tab moves on to the next control instead of inserting a tab character, so the form can
        // be walked through by keyboard.
        input->setTabChangesFocus(true);
        input->setFont(sduiFont({ palette.ink, 14, 400 }, this));
        // Three to eight lines: the input grows with its text, then scrolls.
        const int line = QFontMetrics(input->font()).lineSpacing();
        const auto fit = [input, line] {
            // The document of a QPlainTextEdit reports its height in lines, not in pixels as that
            // of a QTextEdit does, so it can be clamped to line counts directly. With a line
            // spacing of 20, one line gives 3 * 20 + 12 = 72 and twelve lines give 8 * 20 + 12 =
            // 172.
            const int lines = std::clamp(int(input->document()->size().height()), 3, 8);
            input->setFixedHeight(line * lines + 12);
        };
        fit();
        input->viewport()->setAutoFillBackground(false);
        input->setStyleSheet(u"QPlainTextEdit { background: transparent; }"_s);
        const auto state = m_state;
        const QString name = f.name;
        // The state is written first, since the counter reads the text back from it. Calling
        // refresh() here updates counter and error on each keystroke without depending on whether
        // setText() signals a change.
        connect(input, &QPlainTextEdit::textChanged, this, [this, state, name, input, fit] {
            state->setText(name, input->toPlainText());
            fit();
            refresh();
        });
        column->addWidget(input);
        column->addWidget(errorText(f));
        return card({ box }, false);
    }
    if (kind == u"money"_s) {
        QBoxLayout* column = nullptr;
        QWidget* box = sduiHolder(nullptr, QBoxLayout::TopToBottom, &column);
        column->setContentsMargins(0, 12, 0, 8);
        column->addWidget(label(f, true));
        column->addSpacing(6);
        QBoxLayout* row = nullptr;
        QWidget* amount = sduiHolder(box, QBoxLayout::LeftToRight, &row);
        amount->setObjectName(sduiFormFieldKey(f.name));
        SduiTextSpec yen { palette.muted, 22, 600, 1.2 };
        yen.tabular = true;
        row->addWidget(sduiTextOf(u"¥"_s, yen, amount), 0, Qt::AlignVCenter);
        row->addSpacing(6);
        // The cast holds because lineInput() returns the QLineEdit itself as a QWidget. If it were
        // ever to wrap the input in another widget, this line would have to change. Placeholder
        // and font set there are replaced below.
        auto* input = static_cast<QLineEdit*>(lineInput(f, true));
        input->setPlaceholderText(u"0.00"_s);
        input->setFont(sduiFont({ palette.ink, 28, 600 }, this));
        row->addWidget(input, 1);
        column->addWidget(amount);
        column->addWidget(sduiRule(palette.primary, 0, 0, box));
        column->addWidget(errorText(f));
        return card({ box }, false);
    }
    if (kind == u"attach"_s) {
        QBoxLayout* column = nullptr;
        QWidget* box = sduiHolder(nullptr, QBoxLayout::TopToBottom, &column);
        // Attachment fields stand on the page without a card, 12 apart, each with its title,
        // thumbnails, upload tile and error.
        for (size_t i = 0; i < fields.size(); ++i) {
            if (i > 0)
                column->addSpacing(12);
            column->addWidget(label(*fields[i], true));
            column->addSpacing(8);
            QWidget* row = thumbs(*fields[i], 16, 76, false, true);
            row->setObjectName(sduiFormFieldKey(fields[i]->name));
            column->addWidget(row);
            column->addWidget(errorText(*fields[i]));
        }
        return box;
    }
    // "table"
    QBoxLayout* column = nullptr;
    QWidget* box = sduiHolder(nullptr, QBoxLayout::TopToBottom, &column);
    box->setObjectName(sduiFormFieldKey(f.name));
    column->setContentsMargins(0, 12, 0, 8);
    column->addWidget(label(f, true));
    column->addSpacing(8);
    // The rows are display only in edit mode too and are built once from the current value; of
    // this block only the error text is refreshed.
    column->addWidget(table(f));
    column->addWidget(errorText(f));
    return card({ box }, false);
}

// Makes the plain single-line input, used for text and number fields and, restyled, for money. It
// passes on the text as typed and leaves its interpretation to the state.
QWidget* SduiFormWidget::lineInput(const SduiFormField& field, bool numeric)
{
    const SduiPalette& palette = m_context.palette();
    auto* input = new QLineEdit;
    input->setObjectName(u"sdui-form-input-"_s + field.name);
    input->setFrame(false);
    input->setText(m_state->text(field.name));
    input->setPlaceholderText(u"请输入"_s + field.title);
    input->setFont(sduiFont({ palette.ink, 14, 400 }, this));
    input->setStyleSheet(u"QLineEdit { background: transparent; }"_s);
    // This is a hint for on-screen keyboards. It does not stop other characters from being typed
    // or pasted.
    if (numeric)
        input->setInputMethodHints(Qt::ImhFormattedNumbersOnly);
    const auto state = m_state;
    const QString name = field.name;
    // textEdited fires for edits by the user and not for setText(), so text set from code does not
    // flow back into the state.
    connect(input, &QLineEdit::textEdited, this, [state, name](const QString& text) { state->setText(name, text); });
    return input;
}

// Picks the control from the widget name of the field. A name that is not handled here falls
// through to the plain line input at the end.
QWidget* SduiFormWidget::editControl(const SduiFormField& field, bool inlineRun)
{
    const QString& w = field.widget;
    if (w == u"boolean"_s)
        return switchControl(field);
    if (w == u"multiselect"_s)
        return chips(field, true);
    if (w == u"select"_s) {
        // Up to four options are shown as chips, five or more as a row that opens a sheet. Inside
        // an inline run a select uses the row whatever the number of options.
        if (!inlineRun && field.enumValues.size() <= 4)
            return chips(field, false);
        const auto state = m_state;
        // The closures outlive this call and the field reference passed to it, so they keep a copy
        // of the field with its options.
        const SduiFormField copy = field;
        return pickerRow(field, [state, copy] {
            const Json v = state->value(copy.name);
            if (v.is_null())
                return QString();
            for (const Json& option : copy.enumValues) {
                // Options are compared by their text form, so a value of another JSON type still
                // matches if it reads the same. A value that matches no option gives an empty
                // text, and the row shows its prompt instead.
                if (sduiStringify(option) == sduiStringify(v))
                    return copy.labelFor(v);
            }
            return QString();
        }, [this, copy] { pickEnum(copy); });
    }
    if (w == u"date"_s || w == u"datetime"_s) {
        const auto state = m_state;
        const QString name = field.name;
        const bool withTime = w == u"datetime"_s;
        const SduiFormField copy = field;
        return pickerRow(field, [state, name, withTime] {
            // A value that does not parse as a time gives an empty text, so the row shows its
            // prompt as if nothing had been chosen.
            const auto time = sduiParseTime(state->value(name));
            return time ? sduiFormatTime(*time, withTime ? u"yyyy-MM-dd HH:mm"_s : u"yyyy-MM-dd"_s) : QString();
        }, [this, copy] { pickDate(copy); });
    }
    if (w == u"staff"_s || w == u"dept"_s || w == u"customer"_s) {
        const SduiFormField copy = field;
        // Capturing `this` is sound here: the text closure is held in m_refreshers and the tap
        // closure by a child widget, and both go away with the form.
        return pickerRow(field, [this, copy] { return directoryText(copy); }, [this, copy] { pickDirectory(copy); });
    }
    return lineInput(field, w == u"number"_s);
}

// Each chip pairs a click action that writes the state with a refresher that reads it. The chip
// does not select itself, so what is drawn comes from the stored value even when another control
// or an update changed it.
QWidget* SduiFormWidget::chips(const SduiFormField& field, bool multiple)
{
    const SduiPalette& palette = m_context.palette();
    auto* box = new QWidget;
    auto* flow = new SduiFlowLayout(box, 8, 8);
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    // The number of chip rows depends on the width. The size policy has to announce
    // height-for-width so that the layouts above ask for the height that belongs to the actual
    // width.
    policy.setHeightForWidth(true);
    box->setSizePolicy(policy);
    const auto state = m_state;
    const QString name = field.name;
    for (size_t i = 0; i < field.enumValues.size(); ++i) {
        const Json option = field.enumValues[i];
        auto* chip = new FormChip(field.optionLabel(i), palette, [state, name, option, multiple] {
            const Json current = state->value(name);
            if (multiple) {
                // Toggles the option by rebuilding the list. From [a, b], a click on b stores [a]
                // and a click on c stores [a, b, c]: the rest keep their order, a new one goes to
                // the end, and repeated copies of the clicked option are all removed.
                Json next = Json::array();
                bool had = false;
                for (const Json& element : sduiAsList(current)) {
                    if (element == option)
                        had = true;
                    else
                        next.push_back(element);
                }
                if (!had)
                    next.push_back(option);
                state->storeValue(name, std::move(next));
            } else {
                // A click on the selected option stores null, so a single choice can be cleared
                // again.
                state->storeValue(name, current == option ? Json() : option);
            }
        }, box);
        chip->setObjectName(u"sdui-form-chip-"_s + name + u'-' + sduiStringify(option));
        flow->addWidget(chip);
        QPointer<FormChip> view = chip;
        m_refreshers.push_back([view, state, name, option, multiple] {
            if (!view)
                return;
            const Json current = state->value(name);
            bool on = false;
            if (multiple) {
                for (const Json& element : sduiAsList(current))
                    on = on || element == option;
            } else {
                on = current == option;
            }
            view->setSelected(on);
        });
    }
    return box;
}

// Builds a row that shows a computed text and opens a picker on tap. The text function runs again
// on each refresh, so it must be cheap and must read the current state. An empty result means
// "nothing chosen" and shows the prompt in the muted colour.
QWidget* SduiFormWidget::pickerRow(const SduiFormField& field, std::function<QString()> text, std::function<void()> tap)
{
    const SduiPalette& palette = m_context.palette();
    auto* row = new FormPressable(std::move(tap));
    row->setObjectName(u"sdui-form-picker-"_s + field.name);
    row->setAccessibleName(field.title);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 4, 0, 4);
    SduiTextSpec spec { palette.ink, 14, 400, 1.35 };
    spec.maxLines = 2;
    auto* shown = sduiTextOf(QString(), spec, row);
    layout->addWidget(shown, 1);
    layout->addWidget(new SduiPaintedView(QSizeF(18, 18), [muted = palette.muted](QPainter& p, const QRectF& r) {
        paintSduiIcon(p, r, muted, u"chevron_right"_s);
    }, row));
    QPointer<SduiTextView> view = shown;
    const SduiPalette pal = palette;
    m_refreshers.push_back([view, text = std::move(text), pal] {
        if (!view)
            return;
        const QString current = text();
        view->setText(current.isEmpty() ? u"请选择"_s : current);
        view->setColor(current.isEmpty() ? pal.muted : pal.ink);
    });
    return row;
}

QWidget* SduiFormWidget::switchControl(const SduiFormField& field)
{
    const auto state = m_state;
    const QString name = field.name;
    auto* toggle = new FormSwitch(m_context.palette(), {}, nullptr);
    toggle->setObjectName(u"sdui-form-switch-"_s + name);
    toggle->setAccessibleName(field.title);
    toggle->setAction([state, name] {
        const Json v = state->value(name);
        // Only a JSON true counts as on. Null or a value of another type counts as off, so the
        // first click on an unset field stores true.
        state->storeValue(name, Json(!(v.is_boolean() && v.get<bool>())));
    });
    QPointer<FormSwitch> view = toggle;
    m_refreshers.push_back([view, state, name] {
        if (!view)
            return;
        const Json v = state->value(name);
        view->setOn(v.is_boolean() && v.get<bool>());
    });
    QBoxLayout* row = nullptr;
    QWidget* box = sduiHolder(nullptr, QBoxLayout::LeftToRight, &row);
    row->addWidget(toggle);
    row->addStretch(1);
    return box;
}

// Looks for a name in the form state first, then in the directory cache, and falls back to the id
// itself, so a chosen entry stays visible while its name is unknown. value_or() evaluates its
// argument first, so the cache is asked even when the state has a name.
QString SduiFormWidget::directoryText(const SduiFormField& field) const
{
    const Json v = m_state->value(field.name);
    QStringList ids;
    if (v.is_array()) {
        for (const Json& element : v)
            ids.append(sduiStringify(element));
    } else {
        ids.append(sduiStringify(v));
    }
    // Drops ids without text, so a field with nothing chosen gives an empty string and pickerRow()
    // shows its prompt.
    ids.removeAll(QString());
    QStringList names;
    // The key form follows the declared type of the field, not the shape of the stored value.
    // pickDirectory() builds its keys by the same rule, so names saved there are found here.
    const bool listed = field.type == u"array"_s;
    for (const QString& id : ids) {
        names.append(m_state->displayName(SduiFormState::displayKey(field.name, id, listed))
                         .value_or(SduiDirectoryCache::nameFor(field.widget, id).value_or(id)));
    }
    return names.join(u"、"_s);
}

// Shows a list in one of three ways: a dash if it is empty, a joined line if no element has
// members, and otherwise a scrolling grid.
QWidget* SduiFormWidget::table(const SduiFormField& field)
{
    const Json v = m_state->value(field.name);
    const Json& list = sduiAsList(v);
    if (list.empty())
        return sduiTextOf(u"—"_s, { m_context.palette().ink, 14, 400, 1.35 }, nullptr);
    QStringList columns;
    for (const Json& element : list) {
        // Elements that are not objects add no columns. If others do, such an element still
        // becomes a row, made up of empty cells.
        if (!element.is_object())
            continue;
        for (const auto& [key, member] : element.items()) {
            const QString name = QString::fromStdString(key);
            // Columns are the union of the keys in order of first appearance: rows with keys a, b
            // and then b, c give a, b, c. A row without a column's key gets an empty cell there.
            if (!columns.contains(name))
                columns.append(name);
        }
    }
    if (columns.isEmpty()) {
        QStringList texts;
        for (const Json& element : list)
            texts.append(sduiStringify(element));
        return sduiTextOf(texts.join(u"、"_s), { m_context.palette().ink, 14, 400, 1.35 }, nullptr);
    }
    std::vector<QStringList> rows;
    for (const Json& element : list) {
        QStringList cells;
        for (const QString& c : columns) {
            const Json& member = sduiMember(element, c.toStdString());
            cells.append(element.is_object() && element.contains(c.toStdString()) ? sduiStringify(member) : QString());
        }
        rows.push_back(std::move(cells));
    }
    auto* area = new QScrollArea;
    area->setFrameShape(QFrame::NoFrame);
    area->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* view = new FormTableView(std::move(rows), columns, m_context.palette(), nullptr);
    area->setWidget(view);
    // setWidget turns the table's ground on: it lies on the form's card.
    view->setAutoFillBackground(false);
    area->viewport()->setAutoFillBackground(false);
    // The vertical scroll bar is off, so the area has to be at least as high as the table. The
    // extra 14 leaves room below it for a horizontal bar: three rows give 140 + 14 = 154.
    area->setFixedHeight(view->height() + 14);
    return area;
}

// Lays out one frame per attachment and, if withTile is set, an upload tile after them. The work
// is done by `fill`, which runs now and again whenever the value or the uploading flag changes,
// replacing all frames each time.
QWidget* SduiFormWidget::thumbs(const SduiFormField& field, qreal radius, qreal side, bool leadingGap, bool withTile)
{
    const SduiPalette& palette = m_context.palette();
    auto* holder = new QWidget;
    auto* flow = new SduiFlowLayout(holder, 0, 10);
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    holder->setSizePolicy(policy);
    const auto state = m_state;
    const SduiFormField copy = field;
    QPointer<QWidget> self = this;
    QPointer<QWidget> box = holder;
    // `palette` is a reference, but capturing by copy stores the palette itself, so the closure
    // stays valid on later runs. `flow` is a raw pointer guarded by `box`, the widget that owns
    // that layout.
    const auto fill = [=, this] {
        if (!box)
            return;
        // takeAt() hands the item over to the caller, so it is deleted here. The widget goes
        // through deleteLater(), because a refill may be started while one of these widgets is
        // still handling its own click.
        while (QLayoutItem* item = flow->takeAt(0)) {
            if (item->widget())
                item->widget()->deleteLater();
            delete item;
        }
        const Json current = state->value(copy.name);
        const Json& list = sduiAsList(current);
        int index = 0;
        for (const Json& element : list) {
            const QString address = formAttachmentAddress(element);
            const bool image = formIsImageAddress(address);
            // The gap between thumbnails is part of the frame. With a side of 76, the first frame
            // is 76 wide and the next ones 86, with their box moved to x = 10. leadingGap gives
            // the first one the same inset.
            const bool inset = leadingGap || index > 0;
            ++index;
            auto* frame = new QWidget(box);
            frame->setFixedSize(int(side + (inset ? 10 : 0)), int(side));
            frame->setObjectName(u"sdui-form-thumb"_s);
            frame->setProperty("sduiImage", image);
            QWidget* face = nullptr;
            if (image) {
                const QColor hint = palette.hint;
                const QColor subtle = palette.subtle;
                auto* picture = new SduiNetworkImage(address, SduiBoxFit::Cover, radius,
                    [hint, subtle](QPainter& p, const QRectF& r, bool failed) {
                        if (!failed)
                            return;
                        paintSduiIcon(p, QRectF(r.center().x() - 9, r.center().y() - 16, 18, 18), hint, u"broken_image"_s);
                        p.setFont(sduiFont({ subtle, 9 }, nullptr));
                        p.setPen(subtle);
                        p.drawText(QRectF(r.left(), r.center().y() + 4, r.width(), 14), Qt::AlignCenter, u"加载失败"_s);
                    });
                picture->setAccessibleName(u"图片加载失败，点击预览并重试"_s);
                face = picture;
            } else {
                const QColor hint = palette.hint;
                face = new SduiPaintedView(QSizeF(side, side), [hint, side](QPainter& p, const QRectF& r) {
                    // The icon takes 40 percent of the side: 30.4 in the edit size of 76 and 17.6
                    // in the read size of 44.
                    const qreal s = side * 0.4;
                    paintSduiIcon(p, QRectF(r.center().x() - s / 2, r.center().y() - s / 2, s, s), hint, u"attachment"_s);
                });
            }
            SduiBoxStyle style { palette.paperDim, palette.line, {}, radius, {}, {}, true };
            auto* frameBox = new SduiBox(style, frame);
            frameBox->setContent(face);
            frameBox->setGeometry(inset ? 10 : 0, 0, int(side), int(side));
            face->setFixedSize(int(side), int(side));
            if (address.startsWith(u"http"_s)) {
                // An invisible layer over the box that takes the clicks. It is created after the
                // box, and Qt stacks later siblings on top. Addresses that do not begin with http
                // get no such layer and stay inert.
                auto* tap = new FormPressable({}, frame);
                tap->setGeometry(frameBox->geometry());
                tap->setAccessibleName(image ? u"预览图片"_s : address);
                QPointer<QWidget> context = tap;
                const QString title = copy.title;
                tap->setAction([context, address, image, title, host = m_context.hostPointer()] {
                    if (!context)
                        return;
                    // Images open in the preview; any other address is passed on as a tap on a
                    // link, with the field title.
                    if (image) {
                        ImagePreviewUrlInputs options;
                        options.allowTextExtraction = false;
                        spawn(showImagePreviewUrl(context, address, options));
                        return;
                    }
                    SduiTap target;
                    target.url = address;
                    spawn(sduiHandleTap(SduiViewContext(context.data()), host, target, title));
                });
            }
            flow->addWidget(frame);
        }
        // A dash stands for an empty list in read mode only. In edit mode the upload tile already
        // fills that place.
        if (!withTile && list.empty()) {
            auto* dash = sduiTextOf(u"—"_s, { palette.hint, 13.5, 400, 1.35 }, box);
            flow->addWidget(dash);
        }
        if (withTile) {
            const bool busy = state->isUploading(copy.name);
            const bool hasItems = !list.empty();
            auto* tileFrame = new QWidget(box);
            // The tile is 76 whatever `side` says; the one caller that asks for a tile passes 76
            // as well.
            tileFrame->setFixedSize(76 + (hasItems ? 10 : 0), 76);
            auto* tile = new FormPressable({}, tileFrame);
            tile->setObjectName(u"sdui-form-upload-"_s + copy.name);
            tile->setAccessibleName(u"上传"_s);
            tile->setGeometry(hasItems ? 10 : 0, 0, 76, 76);
            tile->setProperty("sduiUploading", busy);
            // While an upload runs, the tile gets no action. When the flag falls, the refresher
            // below rebuilds the tile with its action.
            if (!busy) {
                tile->setAction([self, copy] {
                    // The action reaches the form through a QPointer, and qobject_cast gives null
                    // if the form is gone, so a late press does nothing.
                    if (auto* form = qobject_cast<SduiFormWidget*>(self.data()))
                        form->upload(copy);
                });
            }
            const SduiPalette pal = palette;
            auto* face = new SduiPaintedView(QSizeF(76, 76), [pal, busy](QPainter& p, const QRectF& r) {
                p.setPen(Qt::NoPen);
                p.setBrush(pal.paper);
                p.drawRoundedRect(r, 16, 16);
                formPaintDashedBorder(p, r.size(), sduiAlpha(pal.ink, 0.16), 16);
                if (busy) {
                    p.setPen(QPen(pal.primary, 2, Qt::SolidLine, Qt::RoundCap));
                    // Qt counts angles in sixteenths of a degree: the arc starts at twelve o'clock
                    // (90 * 16) and covers three quarters of the circle counter-clockwise.
                    p.drawArc(QRectF(r.center().x() - 9, r.center().y() - 9, 18, 18), 90 * 16, 270 * 16);
                    return;
                }
                paintSduiIcon(p, QRectF(r.center().x() - 10, r.center().y() - 18, 20, 20), pal.hint, u"plus"_s);
                p.setFont(sduiFont({ pal.muted, 10.5 }, nullptr));
                p.setPen(pal.muted);
                p.drawText(QRectF(r.left(), r.center().y() + 5, r.width(), 16), Qt::AlignCenter, u"上传"_s);
            }, tile);
            face->move(0, 0);
            flow->addWidget(tileFrame);
        }
        // More or fewer frames can change the number of rows, so the layouts above are told to ask
        // for the height again.
        box->updateGeometry();
    };
    fill();
    // Shown again only when what it shows changed, so a refresh for typing elsewhere is cheap.
    auto last = std::make_shared<std::pair<Json, bool>>(state->value(copy.name), state->isUploading(copy.name));
    // `last` is shared so that the value survives between runs of this const closure. It was taken
    // right after the first fill, so the refresh that ends the constructor finds nothing new and
    // does not rebuild the frames.
    m_refreshers.push_back([fill, last, state, name = copy.name] {
        std::pair<Json, bool> now { state->value(name), state->isUploading(name) };
        if (now == *last)
            return;
        *last = std::move(now);
        fill();
    });
    return holder;
}

// Builds the read-only card for one run: "row" puts title and value side by side, "block" puts
// long text under its title, and any other kind shows the first field as a table. A heading, if
// given, becomes the first part of the card.
QWidget* SduiFormWidget::readBlock(const QString& kind, const std::vector<const SduiFormField*>& fields,
    const QStringList& redacted, const std::optional<QString>& heading)
{
    const SduiPalette& palette = m_context.palette();
    std::vector<QWidget*> parts;
    if (heading) {
        auto* text = sduiTextOf(*heading, { palette.subtle, 12.5, 700, 1.35 }, nullptr);
        text->setObjectName(u"sdui-form-group-"_s + *heading);
        text->setContentsMargins(0, 12, 0, 0);
        parts.push_back(text);
    }
    const size_t lead = parts.size();
    if (kind == u"row"_s) {
        for (const SduiFormField* f : fields) {
            QBoxLayout* row = nullptr;
            QWidget* line = sduiHolder(nullptr, QBoxLayout::LeftToRight, &row);
            line->setObjectName(sduiFormFieldKey(f->name));
            row->setContentsMargins(0, 12, 0, 12);
            QWidget* title = label(*f, false, 14);
            title->setFixedWidth(104);
            row->addWidget(title, 0, Qt::AlignTop);
            const Json v = m_state->value(f->name);
            // A row is masked if its name is in the redacted list or the value itself is the text
            // "***". The type is tested first because get_ref throws on a value that is not a
            // string. A masked row gets a fixed text, and readControl() is not called for it.
            const bool masked = redacted.contains(f->name) || (v.is_string() && v.get_ref<const std::string&>() == "***");
            if (masked) {
                QBoxLayout* mask = nullptr;
                QWidget* box = sduiHolder(line, QBoxLayout::LeftToRight, &mask);
                SduiTextSpec stars { palette.ink, 14, 500, 1.35 };
                stars.tabular = true;
                auto* shown = sduiTextOf(u"**** ****"_s, stars, box);
                shown->setObjectName(u"sdui-form-masked"_s);
                mask->addWidget(shown, 0, Qt::AlignVCenter);
                mask->addSpacing(8);
                SduiBoxStyle badge { palette.bg, std::nullopt, QMarginsF(6, 1, 6, 1), 6, {}, {}, false };
                auto* pill = new SduiBox(badge, box);
                pill->setContent(sduiTextOf(u"已脱敏"_s, { palette.subtle, 11, 400, 1.35 }, nullptr));
                mask->addWidget(pill, 0, Qt::AlignVCenter);
                mask->addStretch(1);
                row->addWidget(box, 1, Qt::AlignTop);
            } else {
                row->addWidget(readControl(*f), 1, Qt::AlignTop);
            }
            parts.push_back(line);
        }
    } else if (kind == u"block"_s) {
        for (const SduiFormField* f : fields) {
            if (f->widget == u"attachment"_s) {
                QBoxLayout* row = nullptr;
                QWidget* line = sduiHolder(nullptr, QBoxLayout::LeftToRight, &row);
                line->setObjectName(sduiFormFieldKey(f->name));
                row->setContentsMargins(0, 12, 0, 12);
                row->addWidget(label(*f, false, 14), 1, Qt::AlignVCenter);
                // Small thumbnails without an upload tile. The leading gap gives the first one the
                // same 10 of space to the title that the others have between them.
                row->addWidget(thumbs(*f, 12, 44, true, false), 0, Qt::AlignVCenter);
                parts.push_back(line);
                continue;
            }
            QBoxLayout* column = nullptr;
            QWidget* box = sduiHolder(nullptr, QBoxLayout::TopToBottom, &column);
            box->setObjectName(sduiFormFieldKey(f->name));
            column->setContentsMargins(0, 12, 0, 12);
            column->addWidget(label(*f, false, 14));
            column->addSpacing(6);
            const QString text = sduiStringify(m_state->value(f->name));
            // A taller line height than in the other values, as this text can run over many lines.
            // It is read once, when the block is built.
            auto* value = sduiTextOf(text.isEmpty() ? u"—"_s : text, { palette.ink, 14, 400, 1.6 }, box);
            value->setObjectName(u"sdui-form-value-"_s + f->name);
            column->addWidget(value);
            parts.push_back(box);
        }
    } else {
        const SduiFormField& f = *fields.front();
        QBoxLayout* column = nullptr;
        QWidget* box = sduiHolder(nullptr, QBoxLayout::TopToBottom, &column);
        box->setObjectName(sduiFormFieldKey(f.name));
        column->setContentsMargins(0, 12, 0, 12);
        column->addWidget(label(f, false, 14));
        column->addSpacing(8);
        column->addWidget(table(f));
        parts.push_back(box);
    }
    // The heading stands above the first field without a hairline.
    QWidget* built = card(parts, true);
    // card() puts its first rule directly after the heading, so the first divider found is the one
    // to hide. This depends on the rules carrying that object name.
    if (lead > 0) {
        if (auto* rule = built->findChild<QWidget*>(u"sdui-divider"_s))
            rule->hide();
    }
    return built;
}

// Turns the value into one text view, chosen by the widget name. Only directory fields get a
// refresher here, as their names can change after the build; the other values stay as built. A
// link returns early with a tappable view.
QWidget* SduiFormWidget::readControl(const SduiFormField& field)
{
    const SduiPalette& palette = m_context.palette();
    const Json v = m_state->value(field.name);
    const QString& w = field.widget;
    SduiTextSpec base { palette.ink, 14, field.emphasis ? 700 : 400, 1.45 };
    const auto placeholder = [](const Json& value) {
        const QString text = sduiStringify(value);
        return text.isEmpty() ? u"—"_s : text;
    };
    QString text;
    SduiTextSpec spec = base;
    if (w == u"boolean"_s) {
        // Anything but a JSON true reads as no, including a missing value, which matches how the
        // switch treats it.
        text = v.is_boolean() && v.get<bool>() ? u"是"_s : u"否"_s;
    } else if (w == u"money"_s) {
        text = sduiMoney(v, 2);
        spec.tabular = true;
        // Replaces the weight set above, so an amount has weight 500 even in a field with
        // emphasis.
        spec.weight = 500;
    } else if (w == u"date"_s || w == u"datetime"_s) {
        const auto time = sduiParseTime(v);
        // A value that does not parse as a time is shown as it is, so nothing the server sent is
        // lost from view; an empty one becomes a dash.
        text = time ? sduiFormatTime(*time, w == u"date"_s ? u"yyyy-MM-dd"_s : u"yyyy-MM-dd HH:mm"_s) : placeholder(v);
    } else if (w == u"select"_s) {
        text = v.is_null() ? QString() : field.labelFor(v);
    } else if (w == u"multiselect"_s) {
        QStringList labels;
        for (const Json& element : sduiAsList(v))
            labels.append(field.labelFor(element));
        text = labels.isEmpty() ? u"—"_s : labels.join(u"、"_s);
    } else if (w == u"staff"_s || w == u"dept"_s || w == u"customer"_s) {
        if (v.is_array()) {
            QStringList names;
            for (const Json& element : v) {
                const QString id = sduiStringify(element);
                // For a list, each name is looked up under "field:id"; a single value uses the
                // field name alone as its key. Without a name the id is shown.
                names.append(m_state->displayName(field.name + u':' + id).value_or(id));
            }
            text = names.isEmpty() ? u"—"_s : names.join(u"、"_s);
        } else {
            const QString id = sduiStringify(v);
            text = id.isEmpty() ? u"—"_s : m_state->displayName(field.name).value_or(id);
        }
    } else if (w == u"link"_s) {
        const QString address = sduiStringify(v);
        if (address.isEmpty()) {
            text = u"—"_s;
        } else {
            spec.color = palette.primary;
            spec.underline = true;
            auto* link = sduiTextOf(address, spec, nullptr);
            link->setObjectName(u"sdui-form-value-"_s + field.name);
            QPointer<QWidget> context = link;
            SduiTap tap;
            tap.url = address;
            auto action = [context, tap, title = field.title, host = m_context.hostPointer()] {
                if (context)
                    spawn(sduiHandleTap(SduiViewContext(context.data()), host, tap, title));
            };
            return sduiTappable(link, action, 0, QColor(Qt::transparent));
        }
    } else {
        text = placeholder(v);
        // Matches text made up only of Latin letters, digits, hyphens and white space, with at
        // least one digit. "AB-1024" gets even-width digits and weight 500, while "1.5" does not
        // match because of the dot.
        static const QRegularExpression codeLike(u"^[A-Za-z0-9\\-\\s]*[0-9][A-Za-z0-9\\-\\s]*$"_s);
        if (codeLike.match(text).hasMatch()) {
            spec.tabular = true;
            spec.weight = 500;
        }
    }
    auto* view = sduiTextOf(text, spec, nullptr);
    view->setObjectName(u"sdui-form-value-"_s + field.name);
    if (m_state->displayName(field.name) || v.is_array()) {
        // Names of directory ids may arrive after this build.
        QPointer<SduiTextView> self = view;
        const SduiFormField copy = field;
        if (w == u"staff"_s || w == u"dept"_s || w == u"customer"_s) {
            // Reads the value again on each run and decides anew between list and single id, so
            // the view stays right if the value changes shape. Other widgets that hold an array,
            // such as a multiselect, reach this branch too but get no refresher.
            m_refreshers.push_back([this, self, copy] {
                if (!self)
                    return;
                const Json value = m_state->value(copy.name);
                QStringList names;
                if (value.is_array()) {
                    for (const Json& element : value) {
                        const QString id = sduiStringify(element);
                        names.append(m_state->displayName(copy.name + u':' + id).value_or(id));
                    }
                    self->setText(names.isEmpty() ? u"—"_s : names.join(u"、"_s));
                } else {
                    const QString id = sduiStringify(value);
                    self->setText(id.isEmpty() ? u"—"_s : m_state->displayName(copy.name).value_or(id));
                }
            });
        }
    } else if (w == u"staff"_s || w == u"dept"_s || w == u"customer"_s) {
        QPointer<SduiTextView> self = view;
        const QString name = field.name;
        // Covers a single id that had no name at build time: the view shows the id until a refresh
        // finds the name.
        m_refreshers.push_back([this, self, name] {
            if (!self)
                return;
            const QString id = sduiStringify(m_state->value(name));
            self->setText(id.isEmpty() ? u"—"_s : m_state->displayName(name).value_or(id));
        });
    }
    return view;
}

// Builds a sheet with one row per option and stores the chosen one. The rows close the route with
// the index of the option, which fits in a QVariant, and the coroutine at the end turns the index
// back into the JSON value.
void SduiFormWidget::pickEnum(const SduiFormField& field)
{
    const SduiPalette& palette = m_context.palette();
    const bool desktop = m_context.host() && m_context.host()->desktopLayout();
    auto* content = new QWidget;
    content->setObjectName(u"sdui-form-choice-sheet"_s);
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(20, 12, 20, 20);
    if (QWidget* grabber = sduiChoiceGrabber(sduiAlpha(palette.ink, 0.16), desktop, content))
        column->addWidget(grabber, 0, Qt::AlignHCenter);
    column->addWidget(sduiTextOf(field.title, { palette.ink, 17, 700, 1.35 }, content));
    column->addSpacing(12);
    SduiBoxStyle style { palette.paper, palette.line, {}, 16, {}, {}, true };
    auto* box = new SduiBox(style, content);
    auto* rows = new QWidget;
    auto* list = new QVBoxLayout(rows);
    list->setContentsMargins(0, 0, 0, 0);
    list->setSpacing(0);
    const Json current = m_state->value(field.name);
    for (size_t i = 0; i < field.enumValues.size(); ++i) {
        if (i > 0)
            list->addWidget(sduiRule(sduiAlpha(palette.ink, 0.06), 0, 0, rows));
        const Json option = field.enumValues[i];
        auto* row = new FormPressable({}, rows);
        row->setObjectName(u"sdui-form-option-"_s + sduiStringify(option));
        row->setAccessibleName(field.optionLabel(i));
        QPointer<QWidget> self = row;
        const int index = int(i);
        row->setAction([self, index] {
            if (self)
                if (auto* route = ModalRoute::of(self))
                    route->close(QVariant(index));
        });
        auto* l = new QHBoxLayout(row);
        l->setContentsMargins(16, 13, 16, 13);
        l->addWidget(sduiTextOf(field.optionLabel(i), { palette.ink, 15, 400, 1.35 }, row), 1);
        if (option == current) {
            l->addWidget(new SduiPaintedView(QSizeF(18, 18), [](QPainter& p, const QRectF& r) {
                QPen pen(kFormDeep, 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
                p.setPen(pen);
                // Three points make the tick. In a box of 18 by 18 they are (3, 9), (7.5, 14) and
                // (16, 4).
                const QPointF pts[] = { { r.left() + 3, r.center().y() }, { r.left() + 7.5, r.bottom() - 4 }, { r.right() - 2, r.top() + 4 } };
                p.drawPolyline(pts, 3);
            }, row));
        }
        list->addWidget(row);
    }
    box->setContent(rows);
    auto* scroll = new QScrollArea(content);
    // The rows sit in a scroll area that takes the spare height, so a long option list scrolls
    // while the title stays in place.
    scroll->setWidgetResizable(true);
    sduiSetScrollContent(scroll, box);
    column->addWidget(scroll, 1);
    const auto state = m_state;
    const SduiFormField copy = field;
    QPointer<SduiFormWidget> self = this;
    // The lambda captures nothing and takes all it needs as parameters. A coroutine copies its
    // parameters into its own frame, while captures would die with this temporary lambda at the
    // end of the statement, before the sheet is closed.
    spawn([](QPointer<SduiFormWidget> self, QWidget* content, bool desktop, std::shared_ptr<SduiFormState> state,
              SduiFormField field) -> Task<> {
        const auto chosen = co_await showSduiChoiceLayer(self, content, desktop, {});
        // The shared state is still alive here, but a choice that comes back after the form was
        // destroyed is dropped.
        if (!chosen || !self)
            co_return;
        const int index = chosen->toInt();
        // The index comes back through a QVariant, so it is checked against the copied options
        // before it is used.
        if (index >= 0 && size_t(index) < field.enumValues.size())
            state->storeValue(field.name, field.enumValues[size_t(index)]);
    }(self, content, desktop, state, copy));
}

// Opens the date dialog at the stored time or, if there is none that parses, at the present time
// of the app's clock. A date field stores midnight of the chosen day, since no time is asked for.
void SduiFormWidget::pickDate(const SduiFormField& field)
{
    const bool desktop = m_context.host() && m_context.host()->desktopLayout();
    const auto current = sduiParseTime(m_state->value(field.name));
    const QDateTime initial = current.value_or(SduiClock::now());
    QPointer<SduiFormWidget> self = this;
    // The palette is passed by value on purpose: formChooseDateTime() takes it by reference and
    // uses it again after its first wait, so the object has to live in this coroutine's frame.
    spawn([](QPointer<SduiFormWidget> self, std::shared_ptr<SduiFormState> state, SduiFormField field, QDateTime initial,
              bool desktop, SduiPalette palette) -> Task<> {
        const auto chosen = co_await formChooseDateTime(self, palette, field.widget == u"datetime"_s, initial, desktop);
        if (!chosen || !self)
            co_return;
        state->storeValue(field.name, Json(sduiFormTimeText(*chosen).toStdString()));
    }(self, m_state, field, initial, desktop, m_context.palette()));
}

// Chooses between two dialogs. A staff field whose host offers a staff picker gets one that knows
// the present choice and can return several entries; any other case uses the directory picker,
// which returns one. Without a host, nothing opens.
void SduiFormWidget::pickDirectory(const SduiFormField& field)
{
    SduiHost* host = m_context.host();
    if (!host)
        return;
    const bool desktop = host->desktopLayout();
    const Json v = m_state->value(field.name);
    QStringList ids;
    if (v.is_array()) {
        for (const Json& element : v)
            ids.append(sduiStringify(element));
    } else {
        ids.append(sduiStringify(v));
    }
    ids.removeAll(QString());
    std::shared_ptr<SduiStaffPicker> picker = field.widget == u"staff"_s ? host->staffPicker() : nullptr;
    QPointer<SduiFormWidget> self = this;
    if (picker) {
        const bool multiple = field.type == u"array"_s;
        std::vector<SduiDirectoryEntry> initial;
        // The entries chosen so far are handed to the dialog with names found in the same order as
        // in directoryText(): form state, cache, then the id itself.
        for (const QString& id : ids) {
            SduiDirectoryEntry entry;
            entry.id = id;
            entry.name = m_state->displayName(SduiFormState::displayKey(field.name, id, multiple))
                             .value_or(SduiDirectoryCache::nameFor(u"staff"_s, id).value_or(id));
            initial.push_back(entry);
        }
        // The picker is copied out of its shared pointer into the coroutine and then moved into
        // the dialog, so the host's object is left as it was.
        spawn([](QPointer<SduiFormWidget> self, std::shared_ptr<SduiFormState> state, SduiFormField field, bool desktop,
                  bool multiple, SduiStaffPicker picker, std::vector<SduiDirectoryEntry> initial) -> Task<> {
            const auto chosen = co_await showSduiStaffPicker(self, desktop, multiple, std::move(picker), std::move(initial), field.title);
            if (!chosen || !self)
                co_return;
            Json ids = Json::array();
            for (const auto& entry : *chosen) {
                // Names are saved before the value is stored, so a refresh caused by the new value
                // already finds them and does not show bare ids first.
                state->setDisplayName(SduiFormState::displayKey(field.name, entry.id, multiple), entry.name);
                ids.push_back(entry.id.toStdString());
            }
            if (multiple)
                state->storeValue(field.name, std::move(ids));
            else
                state->storeValue(field.name, ids.empty() ? Json() : ids.front());
        }(self, m_state, field, desktop, multiple, *picker, std::move(initial)));
        return;
    }
    spawn([](QPointer<SduiFormWidget> self, std::shared_ptr<SduiFormState> state, SduiFormField field, bool desktop,
              std::shared_ptr<SduiClient> client) -> Task<> {
        // The client is passed as a shared pointer, so it stays alive for the dialog even if the
        // host goes away meanwhile.
        const auto entry = co_await showSduiDirectoryPicker(self, std::move(client), desktop, field.widget);
        if (!entry || !self)
            co_return;
        // An "array" field holds a list of ids: a single pick is stored as a list of one, so
        // the field can pass its own type check.
        const bool listed = field.type == u"array"_s;
        // As with the staff picker, the name goes in before the value. The key depends on
        // `listed`, just as the lookup in directoryText() does.
        state->setDisplayName(SduiFormState::displayKey(field.name, entry->id, listed), entry->name);
        if (listed)
            state->storeValue(field.name, Json::array({ entry->id.toStdString() }));
        else
            state->storeValue(field.name, Json(entry->id.toStdString()));
    }(self, m_state, field, desktop, host->client()));
}

// Uses the installed factory or, if there is none, the built-in source tied to this form. The
// state runs the pick and the upload; thumbs() sees the progress through isUploading() and
// rebuilds its tile on the next refresh.
void SduiFormWidget::upload(const SduiFormField& field)
{
    const bool desktop = m_context.host() && m_context.host()->desktopLayout();
    auto& factory = formImageSourceFactory();
    std::shared_ptr<SduiFormImageSource> source = factory ? factory(this) : std::make_shared<FormWidgetImageSource>(this);
    spawn(m_state->pickAndUpload(field.name, std::move(source), desktop));
}

// The new form belongs to `parent`; with a null parent the caller has to take care of it.
QWidget* sduiForm(QWidget* parent, const SduiNode& node, const SduiRenderContext& rc)
{
    return new SduiFormWidget(node, rc, parent);
}

} // namespace pelican
