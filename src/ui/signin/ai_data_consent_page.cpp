/*
 * Shows whether the account has agreed to AI data sharing, explains what is shared, and lets the
 * user withdraw. The page is drawn from its phase, the record read from the store and the revoking
 * flag: `reload` draws the loading state and starts `load`, which stores the outcome and calls
 * `rebuild` again. `revoke` asks first, tells the store, then reloads so that the page shows what
 * the store now says. Both coroutines may outlast the page, so they hold a shared alive flag and
 * test it after waiting, before they touch a member.
 */
#include "ui/signin/ai_data_consent_page.h"

#include "core/spawn.h"
#include "ui/kit/controls/styled_button.h"
#include "ui/kit/overlays/confirm_dialog.h"
#include "ui/kit/overlays/snack_bar_host.h"
#include "ui/kit/style/desktop_visual.h"
#include "ui/kit/style/target_platform.h"
#include "ui/kit/style/theme.h"

#include <QBoxLayout>
#include <QLabel>
#include <QResizeEvent>
#include <QScrollArea>

using namespace Qt::Literals::StringLiterals;

namespace pelican {

namespace {

// Used by both the status card and the disclosure, so the two name the same receiver.
const QString kReceiver = u"阿里云计算有限公司（阿里云百炼·通义千问）"_s;

// The text wraps, so the height of a label depends on the width it gets; `ConsentReadingColumn`
// deals with that for the long paragraphs.
QLabel* consentLabel(const QString& text, qreal px, int weight, const QColor& color, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    label->setFont(theme().font(px, weight));
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, color);
    label->setPalette(palette);
    label->setWordWrap(true);
    return label;
}

// Gives the card back and, through `inner`, the layout its content goes into. The caller reuses
// one pointer for several cards, so a card must be filled before the next one is made.
QWidget* sectionCard(QWidget* parent, const QString& key, int padding, QVBoxLayout*& inner)
{
    auto* card = new QWidget(parent);
    card->setObjectName(key);
    card->setAttribute(Qt::WA_StyledBackground);
    // The selector ties the box to this card by its object name; a rule without one would also
    // give the labels inside a border.
    card->setStyleSheet(u"#%1{background:white;border:1px solid %2;border-radius:12px;}"_s.arg(
        key, theme().colors.secondaryText.lighter(150).name()));
    inner = new QVBoxLayout(card);
    inner->setContentsMargins(padding, padding, padding, padding);
    inner->setSpacing(10);
    return card;
}

// A column of at most its maximum width. A box layout asks a child's height for the whole width
// it offers, so the wrapped paragraphs of a narrower column would be measured too short and cut.
class ConsentReadingColumn final : public QWidget {
public:
    using QWidget::QWidget;
    // Offered 900 with a maximum of 520, the column answers with its height at 520, the width it
    // will really have.
    int heightForWidth(int width) const override { return QWidget::heightForWidth(std::min(width, maximumWidth())); }

protected:
    // The scroll area sizes its content without height-for-width, so each wrapped paragraph
    // asks for the height of its lines at the width it got; the page then scrolls.
    void resizeEvent(QResizeEvent* event) override
    {
        QWidget::resizeEvent(event);
        for (QLabel* label : findChildren<QLabel*>(Qt::FindDirectChildrenOnly)) {
            // Set again at each resize, so the minimum also shrinks when a wider column needs
            // fewer lines.
            if (label->wordWrap())
                label->setMinimumHeight(label->heightForWidth(label->width()));
        }
    }
};

} // namespace

AiDataConsentPage::AiDataConsentPage(
    std::shared_ptr<AiDataConsentStore> store, ExternalUrlLauncher launcher, QWidget* parent)
    : QWidget(parent)
    , m_store(std::move(store))
    , m_launcher(std::move(launcher))
{
    setObjectName(u"ai-data-consent-page"_s);
    setAutoFillBackground(true);
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, theme().colors.page);
    setPalette(palette);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, targetPlatformOf(this) == TargetPlatform::MacOS ? 40 : 0, 0, 0);
    const bool desktop = !isMobilePlatform(targetPlatformOf(this));
    auto* title = consentLabel(u"AI 数据共享与授权"_s, desktop ? 20 : 18, 600, theme().colors.ink, this);
    title->setAlignment(desktop ? Qt::AlignLeft : Qt::AlignHCenter);
    title->setContentsMargins(20, 14, 20, 14);
    column->addWidget(title);
    auto* scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    m_body = new QWidget;
    m_body->setObjectName(u"ai-data-consent-content"_s);
    // The body gets its layout before it goes into the scroll area, as `QScrollArea::setWidget`
    // asks for; the scroll area then owns it.
    m_bodyLayout = new QVBoxLayout(m_body);
    scroll->setWidget(m_body);
    column->addWidget(scroll, 1);
    // Comes last because `reload` draws at once and needs the body and its layout.
    reload();
}

// Waiting coroutines hold their own pointer to this flag, so they can still read it when the page
// is gone.
AiDataConsentPage::~AiDataConsentPage() { *m_alive = false; }

void AiDataConsentPage::reload()
{
    m_phase = Phase::Loading;
    rebuild();
    // Each read gets a new number. If read 1 is still waiting when read 2 starts, the answer of
    // read 1 is dropped.
    spawn(load(++m_generation));
}

Task<> AiDataConsentPage::load(quint64 generation)
{
    const auto alive = m_alive;
    std::optional<AiDataConsentRecord> record;
    bool failed = false;
    try {
        record = co_await m_store->load();
    } catch (...) {
        // Only noted here: the page may be gone by now, so nothing of it is touched before the
        // check below.
        failed = true;
    }
    // The flag has to be tested first, since `m_generation` is a member and cannot be read once
    // the page is destroyed.
    if (!*alive || generation != m_generation)
        co_return;
    // After a failed read this is empty, so no earlier record stays behind the error text.
    m_record = record;
    m_phase = failed ? Phase::Failed : Phase::Shown;
    rebuild();
}

Task<> AiDataConsentPage::revoke()
{
    if (m_revoking)
        co_return;
    const auto alive = m_alive;
    // Read before the question is shown, so the store is given the revision from the time of
    // asking and not one that arrives while the dialog is open.
    const std::optional<qint64> revision = m_store->accountRevision();
    ConfirmDialogSpec spec;
    spec.title = u"撤回 AI 数据共享授权？"_s;
    spec.message = u"撤回后，本机立即停止新的 AI 数据发送；其他设备联网同步到撤回记录后生效，网络异常时可能延迟。其他非 AI 功能不受影响，此前已发送的内容不会因此删除。"_s;
    spec.confirmLabel = u"确认撤回"_s;
    spec.cancelLabel = u"取消"_s;
    const DialogAnswer answer = co_await ConfirmDialog::ask(this, std::move(spec));
    // `m_revoking` is tested a second time because it is set only after the answer: another call
    // may have passed the first test and been confirmed in the meantime.
    if (!*alive || answer != DialogAnswer::Confirmed || m_revoking)
        co_return;
    m_revoking = true;
    // Draws the button disabled and with its progress text while the store works.
    rebuild();
    // This copy keeps the store alive until the withdrawal has ended, even if the page is closed
    // meanwhile.
    const auto store = m_store;
    const bool confirmed = co_await store->revoke(revision);
    if (!*alive)
        co_return;
    // Reset before the reload, so that the redrawn page offers an enabled button again.
    m_revoking = false;
    reload();
    SnackBarSpec notice;
    // Without confirmation the text says that sending has stopped on this device while the account
    // side is still open, and asks to try again.
    notice.text = confirmed ? u"已撤回 AI 数据共享授权"_s : u"本机已停止 AI 数据发送，账号撤回尚未确认，请重试"_s;
    SnackBarHost::show(this, std::move(notice));
}

void AiDataConsentPage::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // Redraws only when the spacing or the button's arrangement would change; other resizes are
    // left to the layouts. The loading and error states do not use these two values.
    if (m_phase == Phase::Shown && (m_builtCompact != usesCompactSpacing() || m_builtStacked != revokeStacked()))
        rebuild();
}

// Throws the whole content away and draws it again from the current state, so a change of state
// needs no update of single widgets.
void AiDataConsentPage::rebuild()
{
    const Theme& t = theme();
    // The button it points to is about to be removed; only the shown state with a withdrawal
    // section sets it again.
    m_revoke = nullptr;
    // The old content may hold the button being clicked: detach it now, delete it later.
    for (QWidget* widget : m_body->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
        widget->hide();
        widget->setParent(nullptr);
        widget->deleteLater();
    }
    // Removes what the widgets leave behind, such as stretches and the centring row, which would
    // otherwise pile up with each redraw.
    while (QLayoutItem* item = m_bodyLayout->takeAt(0))
        delete item;
    if (m_phase == Phase::Loading) {
        m_bodyLayout->setContentsMargins(16, 12, 16, 40);
        // This stretch and the one after the label share the free height, which puts the text in
        // the middle.
        m_bodyLayout->addStretch(1);
        auto* spinner = consentLabel(u"正在读取…"_s, 14, 400, t.colors.secondaryText, m_body);
        spinner->setAlignment(Qt::AlignCenter);
        m_bodyLayout->addWidget(spinner);
        m_bodyLayout->addStretch(1);
        return;
    }
    if (m_phase == Phase::Failed) {
        // The margins are still those of the loading state, which `reload` draws before each read.
        m_bodyLayout->addStretch(1);
        auto* text = consentLabel(u"暂时无法读取账号授权，请检查网络后重试"_s, 14, 400, t.colors.ink, m_body);
        text->setAlignment(Qt::AlignCenter);
        m_bodyLayout->addWidget(text);
        auto* retry = new StyledButton(desktopNeutralDialogTextButtonStyle(), u"重新加载"_s, m_body);
        retry->setObjectName(u"ai-data-consent-reload"_s);
        connect(retry, &QAbstractButton::clicked, this, [this] { reload(); });
        m_bodyLayout->addWidget(retry, 0, Qt::AlignHCenter);
        m_bodyLayout->addStretch(1);
        return;
    }
    // Remembered for `resizeEvent`, which compares them with the values at the new size.
    m_builtCompact = usesCompactSpacing();
    m_builtStacked = revokeStacked();
    const int side = m_builtCompact ? 16 : 32;
    const int padding = m_builtCompact ? 18 : 24;
    m_bodyLayout->setContentsMargins(side, m_builtCompact ? 12 : 24, side, 40);
    m_bodyLayout->setSpacing(16);

    auto* column = new QWidget(m_body);
    column->setMaximumWidth(760);
    auto* columnLayout = new QVBoxLayout(column);
    columnLayout->setContentsMargins(0, 0, 0, 0);
    columnLayout->setSpacing(16);

    QVBoxLayout* inner = nullptr;
    auto* status = sectionCard(column, u"ai-data-consent-status"_s, 24, inner);
    // Having a record at all means consent was given; none means not yet asked, refused or
    // withdrawn.
    const bool granted = m_record.has_value();
    auto* head = new QHBoxLayout;
    head->addWidget(consentLabel(granted ? u"🛡 已授权"_s : u"🛡 未授权"_s, 17, 600,
        granted ? QColor(0x1E8E3E) : t.colors.secondaryText, status));
    inner->addLayout(head);
    inner->addWidget(consentLabel(granted ? u"接收方："_s + kReceiver : u"首次使用 AI 时会询问您的选择"_s, 14, 400,
        t.colors.secondaryText, status));
    columnLayout->addWidget(status);

    auto* disclosure = sectionCard(column, u"ai-data-consent-disclosure"_s, padding, inner);
    inner->addWidget(consentLabel(u"数据共享说明"_s, 16, 600, t.colors.ink, disclosure));
    // The disclosure text keeps a reading width of 520.
    auto* reading = new ConsentReadingColumn(disclosure);
    reading->setMaximumWidth(520);
    auto* readingColumn = new QVBoxLayout(reading);
    readingColumn->setContentsMargins(0, 0, 0, 0);
    readingColumn->setSpacing(10);
    inner->addWidget(reading);
    const QStringList paragraphs {
        u"为生成您请求的 AI 回答，鹈鹕AI会先将以下信息发送至奥贝信息技术股份有限公司的服务器，再转交给第三方 AI 服务处理："_s,
        u"•  您输入的问题，以及生成回答所需的对话上下文；"_s,
        u"•  您主动选择的图片或文件；"_s,
        u"•  回答本次问题所必需、且您有权访问的销售、商品、库存、客户和员工服务信息。"_s,
    };
    for (const QString& text : paragraphs) {
        readingColumn->addWidget(consentLabel(text, 15, 400, t.colors.ink, reading));
    }
    readingColumn->addWidget(consentLabel(u"AI 服务接收方："_s + kReceiver + u"。"_s, 15, 600, t.colors.ink, reading));
    for (const QString& text : { u"上述信息用于生成并返回本次 AI 回答。"_s,
             u"同意一次后，本机会立即保存您的选择，重启、普通升级和网络异常无需重复同意。授权会在后台同步到同一账号，换设备或重装后可联网恢复已同步的选择。撤回授权，或接收方、数据类别、用途发生实质变化时会重新询问。"_s,
             u"您可以拒绝。拒绝后不会上传或发送上述信息，AI 功能将不可用，其他非 AI 功能不受影响。您可以随时在“AI 数据共享与授权”设置中撤回同意（手机端在“我的”，电脑端在左下角账号菜单）。"_s }) {
        readingColumn->addWidget(consentLabel(text, 15, 400, t.colors.ink, reading));
    }
    ButtonStyle linkStyle = desktopNeutralDialogTextButtonStyle();
    linkStyle.minimumSize = QSizeF(88, 44);
    auto* privacy = new StyledButton(linkStyle, u"查看《隐私政策》"_s, disclosure);
    privacy->setObjectName(u"ai-data-consent-privacy-policy"_s);
    connect(privacy, &QAbstractButton::clicked, this,
        [this] { spawn(showPelicanLegalDocument(this, PelicanLegalDocument::PrivacyPolicy, m_launcher)); });
    inner->addWidget(privacy, 0, Qt::AlignLeft);
    columnLayout->addWidget(disclosure);

    // Also shown without a record while a withdrawal is running or still pending, so the user can
    // press again when the account has not confirmed it.
    if (granted || m_revoking || m_store->isRevoking() || m_store->hasPendingRevocation()) {
        auto* action = sectionCard(column, u"ai-data-consent-revoke-action"_s, padding, inner);
        // Stacked, the button goes below the text at the left; otherwise it stands beside it, and
        // the stretch of the text pushes it to the right edge.
        auto* box = new QBoxLayout(m_builtStacked ? QBoxLayout::TopToBottom : QBoxLayout::LeftToRight);
        auto* texts = new QVBoxLayout;
        texts->addWidget(consentLabel(u"授权管理"_s, 16, 600, t.colors.ink, action));
        texts->addWidget(consentLabel(u"撤回后，下次使用 AI 时会重新询问。"_s, 14, 400, t.colors.secondaryText, action));
        box->addLayout(texts, 1);
        ButtonStyle danger = desktopNeutralDialogTextButtonStyle();
        danger.minimumSize = QSizeF(112, 44);
        danger.foreground = StateColor { QColor(0xD93025), QColor(0xB3261E), QColor(0xE8A09A) };
        danger.border = BorderSide { QColor(0xD93025), 1 };
        m_revoke = new StyledButton(danger, m_revoking ? u"正在撤回…"_s : u"撤回授权"_s, action);
        m_revoke->setObjectName(u"ai-data-consent-revoke"_s);
        // The button is off while a withdrawal runs; `revoke` also turns away a second call by
        // itself.
        m_revoke->setEnabled(!m_revoking);
        connect(m_revoke, &QAbstractButton::clicked, this, [this] { spawn(revoke()); });
        box->addWidget(m_revoke, 0, m_builtStacked ? Qt::AlignLeft : Qt::AlignVCenter);
        inner->addLayout(box);
        columnLayout->addWidget(action);
    }
    auto* centre = new QHBoxLayout;
    centre->addStretch(1);
    // The factor 100 against 1 and 1 gives the column nearly all the width until it reaches its
    // maximum of 760. In a row of 1000 the other 240 are split into 120 on each side, which
    // centres it.
    centre->addWidget(column, 100);
    centre->addStretch(1);
    m_bodyLayout->addLayout(centre);
    // Takes up the height left over, so short content stays at the top instead of being spread
    // out.
    m_bodyLayout->addStretch(1);
}

} // namespace pelican
