/*
 * Shows one text on a page of its own where parts of it can be selected and copied, under a header
 * with a title and a round back button. The constructor builds the whole page; the button's click,
 * Escape and the Back key lead to goBack(), which emits backRequested() and then asks the
 * Navigator, if one is found for the page, to pop it.
 */
#include "ui/kit/text/text_select_page.h"

#include "ui/kit/navigation/navigator.h"
#include "ui/kit/paint/focus_ring.h"
#include "ui/kit/style/theme.h"
#include "ui/kit/text/selectable_text.h"

#include <QAbstractButton>
#include <QGridLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QTextBrowser>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace pelican {

namespace {

/// The round back button of the header.
class TextSelectBackButton final : public QAbstractButton {
public:
    explicit TextSelectBackButton(QWidget* parent = nullptr)
        : QAbstractButton(parent)
    {
        setObjectName(u"text-select-back"_s);
        setToolTip(u"返回"_s);
        setAccessibleName(u"返回"_s);
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::StrongFocus);
        setFixedSize(36, 36);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const auto& t = theme();
        p.setPen(
            focusRingShown(this) ? QPen(t.desktop.strongAccent, 2) : QPen(t.colors.hairline, 1));
        p.setBrush(underMouse() ? t.desktop.hoverGrey : t.colors.surface);
        // The outline is centred on the edge, so the inset of 1 keeps even the 2 wide focus ring
        // inside the widget.
        p.drawEllipse(QRectF(rect()).adjusted(1, 1, -1, -1));
        p.setPen(QPen(t.colors.ink, 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        // In the 36 by 36 button the centre is (18, 18), so the arrow runs from (21, 12) through
        // its tip (15, 18) to (21, 24).
        const QPointF c = QRectF(rect()).center();
        p.drawPolyline(
            QList<QPointF> { c + QPointF(3, -6), c + QPointF(-3, 0), c + QPointF(3, 6) });
    }
};

} // namespace

TextSelectPage::TextSelectPage(QString text, QWidget* parent)
    : QWidget(parent)
    , m_text(std::move(text))
    , m_view(new QTextBrowser)
{
    setObjectName(u"text-select-page"_s);
    setAutoFillBackground(true);
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, theme().colors.surface);
    setPalette(palette);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(12, 8, 12, 12);
    column->setSpacing(8);

    // Title centred over the whole row, the back button at its left.
    auto* header = new QGridLayout;
    auto* back = new TextSelectBackButton;
    connect(back, &QAbstractButton::clicked, this, &TextSelectPage::goBack);
    auto* title = new QLabel(u"选择复制"_s);
    title->setObjectName(u"text-select-title"_s);
    title->setAlignment(Qt::AlignCenter);
    QFont titleFont = title->font();
    titleFont.setPixelSize(16);
    titleFont.setWeight(QFont::DemiBold);
    title->setFont(titleFont);
    header->addWidget(title, 0, 0, 1, 3);
    // Title and button share a cell; the button is added second, so it lies above the title and
    // receives the clicks where they overlap.
    header->addWidget(back, 0, 0, Qt::AlignLeft | Qt::AlignVCenter);
    header->setColumnStretch(1, 1);
    column->addLayout(header);

    m_view->setObjectName(u"text-select-text"_s);
    m_view->setFrameShape(QFrame::NoFrame);
    m_view->setOpenLinks(false);
    m_view->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    m_view->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    m_view->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    QFont font = m_view->font();
    font.setPixelSize(15);
    m_view->setFont(font);
    m_view->setHtml(selectableTextHtml(m_text));
    column->addWidget(m_view, 1);
    // setTabOrder() needs both widgets in one window, which holds only now that the layouts have
    // adopted them.
    setTabOrder(back, m_view);
}

void TextSelectPage::goBack()
{
    // The signal goes out before the pop; where no navigator is found, it is the only effect.
    Q_EMIT backRequested();
    if (auto* navigator = Navigator::of(this))
        navigator->popPage(this);
}

void TextSelectPage::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Escape || event->key() == Qt::Key_Back) {
        goBack();
        event->accept();
        return;
    }
    QWidget::keyPressEvent(event);
}

} // namespace pelican
