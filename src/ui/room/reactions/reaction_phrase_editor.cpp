#include "ui/room/reactions/reaction_phrase_editor.h"

#include "core/spawn.h"
#include "ui/kit/controls/styled_button.h"
#include "ui/kit/overlays/modal_route.h"
#include "ui/kit/paint/focus_ring.h"
#include "ui/kit/paint/icons.h"
#include "ui/kit/paint/paint_context.h"
#include "ui/kit/style/theme.h"
#include "ui/room/reactions/reaction_phrase_style.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include <memory>

namespace pelican {

namespace {

// The swatch order of the editor, unlike the palette order.
const QStringList kSwatchOrder { QStringLiteral("orange"), QStringLiteral("purple"), QStringLiteral("pink"),
    QStringLiteral("green"), QStringLiteral("blue"), QStringLiteral("sand") };

constexpr qreal kMaxWidth = 440;
constexpr qreal kRadius = 24;
constexpr qreal kPad = 24;

QString rgba(const QColor& c)
{
    return QStringLiteral("rgba(%1,%2,%3,%4)").arg(c.red()).arg(c.green()).arg(c.blue()).arg(c.alphaF());
}

class EditorCloseButton : public QAbstractButton {
public:
    explicit EditorCloseButton(QWidget* parent)
        : QAbstractButton(parent)
    {
        setObjectName(QStringLiteral("reaction-phrase-close"));
        setToolTip(QStringLiteral("关闭"));
        setAccessibleName(QStringLiteral("关闭"));
        setCursor(Qt::PointingHandCursor);
        setFixedSize(32, 32);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(
            QColor::fromRgba(underMouse() || focusRingShown(this) ? 0xFFE8E9EC : 0xFFF3F4F5));
        p.drawEllipse(QRectF(rect()));
        paintCloseIcon(p, QRectF(6, 6, 20, 20), QColor::fromRgba(0xFF85888D));
    }
};

ButtonStyle outlinedStyle(QColor text)
{
    ButtonStyle s;
    s.ground = StateColor { Qt::white, QColor::fromRgba(0xFFF6F7F8), Qt::white };
    s.foreground = StateColor { text, std::nullopt, withAlpha(text, 0.4) };
    s.border = BorderSide { QColor::fromRgba(0xFFDDE0E4), 1 };
    s.minimumSize = QSizeF(0, 44);
    s.radius = 6;
    return s;
}

ButtonStyle filledStyle()
{
    ButtonStyle s;
    s.ground = StateColor { QColor::fromRgba(0xFF1677FF), QColor::fromRgba(0xFF0F66E0), QColor::fromRgba(0x661677FF) };
    s.foreground = StateColor { Qt::white, std::nullopt, QColor::fromRgba(0xCCFFFFFF) };
    s.minimumSize = QSizeF(0, 44);
    s.radius = 6;
    return s;
}

} // namespace

QString reactionPhraseEditorInitialColor(const std::optional<ReactionPhrase>& phrase)
{
    if (!phrase)
        return QStringLiteral("green");
    return reactionPhraseColorName(phrase->text, phrase->color);
}

QString reactionPhraseInputFilter(const QString& typed)
{
    QList<uint> kept;
    for (uint cp : typed.toUcs4()) {
        if (cp < 0x20 || cp == 0x7F)
            continue;
        if (kept.size() == kReactionPhraseMaxCodePoints)
            break;
        kept.append(cp);
    }
    return QString::fromUcs4(reinterpret_cast<const char32_t*>(kept.constData()), kept.size());
}

ReactionColorSwatch::ReactionColorSwatch(QString name, QWidget* parent)
    : QAbstractButton(parent)
    , m_name(std::move(name))
{
    setObjectName(QStringLiteral("reaction-color:") + m_name);
    setCheckable(true);
    setAutoExclusive(true);
    setToolTip(reactionPaletteLabel(m_name));
    setAccessibleName(reactionPaletteLabel(m_name));
    setCursor(Qt::PointingHandCursor);
    setMinimumHeight(30);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

QSize ReactionColorSwatch::sizeHint() const { return { 50, 30 }; }

void ReactionColorSwatch::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QColor c = reactionPaletteColor(m_name).value_or(Qt::gray);
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 5, 5);
    p.fillPath(path, withAlpha(c, 0.17));
    p.setPen(QPen(withAlpha(c, focusRingShown(this) ? 0.6 : 0.28), focusRingShown(this) ? 2 : 1));
    p.drawPath(path);
    if (isChecked()) {
        const QPointF mid = QRectF(rect()).center();
        paintCheckIcon(p, QRectF(mid.x() - 9.5, mid.y() - 9.5, 19, 19), c);
    }
}

ReactionPhraseEditor::ReactionPhraseEditor(std::optional<ReactionPhrase> phrase, Done done, QWidget* parent)
    : QWidget(parent)
    , m_phrase(std::move(phrase))
    , m_done(std::move(done))
    , m_color(reactionPhraseEditorInitialColor(m_phrase))
{
    setObjectName(QStringLiteral("reaction-phrase-editor"));
    setMaximumWidth(int(kMaxWidth));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(int(kPad), 20, int(kPad), int(kPad));
    column->setSpacing(0);

    auto* header = new QHBoxLayout;
    auto* title = new QLabel(QStringLiteral("自定义文字表情"), this);
    title->setFont(theme().font(20, 600));
    QPalette titlePalette = title->palette();
    titlePalette.setColor(QPalette::WindowText, QColor::fromRgba(0xFF202020));
    title->setPalette(titlePalette);
    header->addWidget(title, 1);
    m_close = new EditorCloseButton(this);
    connect(m_close, &QAbstractButton::clicked, this, [this] { close(std::nullopt); });
    header->addWidget(m_close);
    column->addLayout(header);
    column->addSpacing(14);
    auto* divider = new QWidget(this);
    divider->setFixedHeight(1);
    divider->setAutoFillBackground(true);
    QPalette dividerPalette = divider->palette();
    dividerPalette.setColor(QPalette::Window, QColor::fromRgba(0xFFE8E9EC));
    divider->setPalette(dividerPalette);
    column->addWidget(divider);
    column->addSpacing(22);

    m_input = new QLineEdit(this);
    m_input->setObjectName(QStringLiteral("reaction-phrase-input"));
    m_input->setFixedWidth(230);
    m_input->setAlignment(Qt::AlignCenter);
    m_input->setPlaceholderText(QStringLiteral("输入文字"));
    m_input->setText(m_phrase ? m_phrase->text : QString());
    connect(m_input, &QLineEdit::textEdited, this, [this](const QString& typed) {
        const QString filtered = reactionPhraseInputFilter(typed);
        if (filtered != typed) {
            const int cursor = std::min<int>(m_input->cursorPosition(), int(filtered.size()));
            m_input->setText(filtered);
            m_input->setCursorPosition(cursor);
        }
    });
    // Any change of the text, typed or set, redraws validity and buttons.
    connect(m_input, &QLineEdit::textChanged, this, [this] { refresh(); });
    connect(m_input, &QLineEdit::returnPressed, this, [this] { finish(true, !m_phrase.has_value()); });
    column->addWidget(m_input, 0, Qt::AlignHCenter);
    column->addSpacing(10);

    auto* help = new QLabel(QStringLiteral("输入 1～16 个字，选择喜欢的颜色"), this);
    help->setFont(theme().font(14));
    help->setAlignment(Qt::AlignCenter);
    QPalette helpPalette = help->palette();
    helpPalette.setColor(QPalette::WindowText, QColor::fromRgba(0xFF9A9DA2));
    help->setPalette(helpPalette);
    column->addWidget(help);
    column->addSpacing(18);

    auto* swatches = new QHBoxLayout;
    swatches->setSpacing(10);
    for (const QString& name : kSwatchOrder) {
        auto* swatch = new ReactionColorSwatch(name, this);
        swatch->setChecked(name == m_color);
        connect(swatch, &QAbstractButton::clicked, this, [this, name] { chooseColor(name); });
        m_swatches.push_back(swatch);
        swatches->addWidget(swatch);
    }
    column->addLayout(swatches);
    column->addSpacing(24);

    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(16);
    if (m_phrase) {
        m_left = new StyledButton(outlinedStyle(QColor::fromRgba(0xFFD94871)), QStringLiteral("删除此文字"), this);
        m_left->setObjectName(QStringLiteral("reaction-delete-phrase"));
        connect(m_left, &QAbstractButton::clicked, this, [this] {
            close(ReactionPhraseEditResult { std::nullopt, false, false, true });
        });
        m_right = new StyledButton(filledStyle(), QStringLiteral("保存"), this);
        m_right->setObjectName(QStringLiteral("reaction-save-edit"));
        connect(m_right, &QAbstractButton::clicked, this, [this] { finish(true, false); });
    } else {
        m_left = new StyledButton(outlinedStyle(QColor::fromRgba(0xFF26292D)), QStringLiteral("保存并发送"), this);
        m_left->setObjectName(QStringLiteral("reaction-save-send"));
        connect(m_left, &QAbstractButton::clicked, this, [this] { finish(true, true); });
        m_right = new StyledButton(filledStyle(), QStringLiteral("直接发送"), this);
        m_right->setObjectName(QStringLiteral("reaction-direct-send"));
        connect(m_right, &QAbstractButton::clicked, this, [this] { finish(false, true); });
    }
    for (auto* b : { m_left, m_right }) {
        b->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        b->setCursor(Qt::PointingHandCursor);
        buttons->addWidget(b, 1);
    }
    column->addLayout(buttons);

    setTabOrder(m_input, m_swatches.front());
    for (size_t i = 1; i < m_swatches.size(); ++i)
        setTabOrder(m_swatches[i - 1], m_swatches[i]);
    setTabOrder(m_swatches.back(), m_left);
    setTabOrder(m_left, m_right);
    setTabOrder(m_right, m_close);
    refresh();
}

ReactionPhraseEditor::~ReactionPhraseEditor() = default;

Task<std::optional<ReactionPhraseEditResult>> ReactionPhraseEditor::ask(
    QWidget* context, std::optional<ReactionPhrase> phrase)
{
    auto result = std::make_shared<std::optional<ReactionPhraseEditResult>>();
    auto* editor = new ReactionPhraseEditor(std::move(phrase), nullptr);
    auto* route = ModalRoute::open(context, editor);
    // The route takes the focus when it opens; the input gets it back.
    editor->m_input->setFocus(Qt::PopupFocusReason);
    QPointer<ModalRoute> guard(route);
    editor->m_done = [result, guard](std::optional<ReactionPhraseEditResult> r) {
        *result = std::move(r);
        if (guard)
            guard->dismiss();
    };
    co_await route->result();
    co_return *result;
}

ReactionColorSwatch* ReactionPhraseEditor::swatch(const QString& name) const
{
    for (auto* s : m_swatches) {
        if (s->name() == name)
            return s;
    }
    return nullptr;
}

void ReactionPhraseEditor::chooseColor(const QString& name)
{
    if (!reactionPaletteColor(name))
        return;
    m_color = name;
    for (auto* s : m_swatches)
        s->setChecked(s->name() == name);
    refresh();
}

void ReactionPhraseEditor::refresh()
{
    const bool valid = validReactionPhrase(m_input->text().trimmed());
    // Deleting an existing phrase never depends on the input.
    m_left->setEnabled(m_phrase || valid);
    m_right->setEnabled(valid);
    styleInput();
    update();
}

void ReactionPhraseEditor::styleInput()
{
    const QColor c = *reactionPaletteColor(m_color);
    const TextStyle style = reactionPhraseTextStyle(c);
    m_input->setFont(style.font());
    QPalette pal = m_input->palette();
    pal.setColor(QPalette::Text, c);
    pal.setColor(QPalette::PlaceholderText, withAlpha(c, 0.45));
    m_input->setPalette(pal);
    m_input->setStyleSheet(QStringLiteral("QLineEdit { background: %1; border: 1px solid %2; border-radius: 7px;"
                                          " padding: 14px; color: %4; }"
                                          "QLineEdit:focus { border-color: %3; }")
                               .arg(rgba(withAlpha(c, 0.13)), rgba(withAlpha(c, 0.28)), rgba(withAlpha(c, 0.45)), rgba(c)));
}

void ReactionPhraseEditor::finish(bool save, bool send)
{
    const QString text = m_input->text().trimmed();
    if (!validReactionPhrase(text))
        return;
    close(ReactionPhraseEditResult { ReactionPhrase { text, m_color }, save, send, false });
}

void ReactionPhraseEditor::close(std::optional<ReactionPhraseEditResult> result)
{
    if (m_closed)
        return;
    m_closed = true;
    if (m_done)
        m_done(std::move(result));
}

QSize ReactionPhraseEditor::sizeHint() const
{
    const QSize content = QWidget::sizeHint();
    return { int(kMaxWidth), content.height() };
}

void ReactionPhraseEditor::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()), kRadius, kRadius);
    p.fillPath(path, Qt::white);
}

void ReactionPhraseEditor::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    m_input->setFocus(Qt::PopupFocusReason);
}

} // namespace pelican
