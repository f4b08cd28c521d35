/*
 * Finds a person by mobile number and adds them to the room as an external member. search() stores
 * the answer in m_result; submit() turns it into a request in m_pending and sends that same
 * request until its outcome is known. Both write m_status and m_busy and then call rebuild(),
 * which redraws the lower part of the page from this state and from the controller. While a call
 * runs or a request is pending, the number field and the search are locked, so result and number
 * stay matched.
 */
#include "ui/room/info/external_person_page.h"

#include "core/spawn.h"
#include "protocol/im/im_api_exception.h"
#include "state/room/room_chat_controller.h"
#include "ui/kit/controls/styled_button.h"
#include "ui/kit/navigation/navigator.h"
#include "ui/room/info/room_info_parts.h"
#include "ui/room/info/room_info_tokens.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QRadioButton>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace pelican {

namespace {

const QString kExternalLoginText = u"登录已失效，请重新登录后查询"_s;
const QString kExternalDeniedText = u"你当前没有邀请外部人员的权限，请刷新群权限或联系群管理员"_s;
const QString kExternalRateText = u"查询过于频繁，请稍后重试"_s;
const QString kExternalUnavailableText = u"协作服务暂不可用，请稍后重试；如持续出现，请联系管理员"_s;
const QString kExternalUnconfirmedText = u"添加结果尚未确认，请重试查询同一请求"_s;

// The length test comes first, so at(0) and at(1) are not reached on a shorter string. The number
// must start with 1 and a digit from 3 to 9, so one starting with 12 is refused, as are digits
// outside ASCII.
bool externalMobileLooksValid(const QString& text)
{
    if (text.size() != 11 || text.at(0) != u'1' || text.at(1) < u'3' || text.at(1) > u'9')
        return false;
    for (QChar c : text) {
        if (c < u'0' || c > u'9')
            return false;
    }
    return true;
}

// Turns the server's refusal code into a text; a missing or unknown code gets the general one at
// the end. submit() has dropped the result by the time this is shown, which is why most texts ask
// for a new lookup.
QString externalRefusedText(const std::optional<QString>& code)
{
    const QString c = code.value_or(QString());
    if (c == u"ENTERPRISE_MISMATCH"_s)
        return u"群客户企业与所选企业不一致，请重新查找"_s;
    if (c == u"STAFF_REQUIRED"_s)
        return u"该人员需获得本群客户企业的店员授权，请重新查找"_s;
    if (c == u"ENTERPRISE_BINDING_REQUIRED"_s)
        return u"本群客户企业尚待确认，暂不能添加外部人员"_s;
    if (c == u"GROUP_MEMBER_LIMIT"_s)
        return u"群成员已达人数上限，请处理后重新查找"_s;
    if (c == u"MEMBERS_CHANGED"_s)
        return u"群成员或企业信息已变化，请重新查找"_s;
    if (c == u"HISTORY_SHARING_DISABLED"_s)
        return u"本群已清除过企业绑定，新外部成员只能查看入群后的消息，请重新查找"_s;
    return u"添加请求未通过，请重新查找并确认当前权限"_s;
}

// Gives the status line for a lookup that returned a person. An empty text means the person can be
// added and rebuild() draws no status; a state not listed here falls through to the last text.
QString externalStatusFor(const ImExternalPerson& person)
{
    const QString& s = person.state;
    if (s == u"eligible"_s) {
        // Membership is tested before canAdd(), so someone already in the room is not told to
        // choose an enterprise.
        if (person.alreadyMember)
            return u"该人员已在群中"_s;
        return person.canAdd() ? QString() : u"请选择本群客户企业后再添加"_s;
    }
    if (s == u"wrong_enterprise"_s)
        return u"该人员不属于本群客户企业，不能添加"_s;
    if (s == u"staff_required"_s)
        return u"该人员不是本群客户企业的已授权店长、店员，不能添加"_s;
    if (s == u"account_not_ready"_s)
        return u"账号资料尚未就绪，请稍后重试"_s;
    if (s == u"revoked"_s)
        return u"该人员登录授权已取消"_s;
    return u"该人员暂不能登录老板端，请核对手机号和授权"_s;
}

} // namespace

// Goes from the most specific hint to the least: the error code, then the HTTP status, then the
// error kind. A RATE_LIMITED code with status 403 therefore gives the rate text, while an unknown
// code with status 429 gets there through the status. Other exceptions are swallowed and end at
// the general text.
QString externalPersonLookupErrorMessage(const std::exception_ptr& error)
{
    try {
        // Rethrowing a null exception_ptr is undefined behaviour, so a null error skips to the
        // general text.
        if (error)
            std::rethrow_exception(error);
    } catch (const ImApiException& e) {
        const QString code = e.code().value_or(QString());
        if (code == u"COLLABORATION_UNAVAILABLE"_s)
            return kExternalUnavailableText;
        if (code == u"COLLABORATION_ACCESS_DENIED"_s || code == u"CAPABILITY_DENIED"_s)
            return kExternalDeniedText;
        if (code == u"AUTH_REQUIRED"_s || code == u"TOKEN_EXPIRED"_s)
            return kExternalLoginText;
        if (code == u"RATE_LIMITED"_s)
            return kExternalRateText;
        switch (e.status().value_or(0)) {
        case 401:
            return kExternalLoginText;
        case 403:
            return kExternalDeniedText;
        case 429:
            return kExternalRateText;
        case 503:
            return kExternalUnavailableText;
        default:
            break;
        }
        switch (e.kind()) {
        case ImErrorKind::SessionInvalid:
            return kExternalLoginText;
        case ImErrorKind::CapabilityDenied:
            return kExternalDeniedText;
        case ImErrorKind::RateLimited:
            return kExternalRateText;
        case ImErrorKind::AuthUnavailable:
        case ImErrorKind::DependencyUnavailable:
            return kExternalUnavailableText;
        case ImErrorKind::Network:
            return u"网络连接失败，请检查网络后重试"_s;
        default:
            break;
        }
    } catch (...) {
    }
    return u"暂时无法查询，请稍后重试"_s;
}

ExternalPersonPage::ExternalPersonPage(RoomChatController* controller, QWidget* parent)
    : MemberPageShell(u"添加外部人员"_s, parent)
    , m_controller(controller)
    , m_status(QString::fromUtf16(kIdleStatus))
    , m_roomTitle(makeRoomInfoLabel(QString(), 15, roomInfoTokens().ink, 600))
    , m_mobile(new QLineEdit)
    , m_search(new StyledButton(roomInfoButtonStyle(RoomInfoButtonKind::Filled), u"查找"_s))
    , m_progress(new QProgressBar)
    , m_dynamicSlot(new QVBoxLayout)
{
    const auto& t = roomInfoTokens();
    setObjectName(u"external-person-page"_s);
    auto* centre = new QWidget;
    centre->setMaximumWidth(480);
    auto* column = new QVBoxLayout(centre);
    column->setContentsMargins(16, 12, 16, 16);
    column->setSpacing(8);
    column->addWidget(makeRoomInfoLabel(u"目标群聊"_s, 12, t.grey));
    m_roomTitle->setObjectName(u"external-target-room"_s);
    column->addWidget(m_roomTitle);
    column->addSpacing(6);
    column->addWidget(makeRoomInfoLabel(u"对方手机号"_s, 12, t.grey));
    auto* row = new QHBoxLayout;
    m_mobile->setObjectName(u"external-mobile-field"_s);
    m_mobile->setPlaceholderText(u"输入 11 位手机号"_s);
    m_mobile->setMaxLength(11);
    m_mobile->setInputMethodHints(Qt::ImhDialableCharactersOnly);
    m_mobile->setMinimumHeight(40);
    row->addWidget(m_mobile, 1);
    m_search->setObjectName(u"external-search"_s);
    row->addWidget(m_search);
    column->addLayout(row);
    m_progress->setObjectName(u"external-progress"_s);
    // A range of 0 to 0 makes QProgressBar a moving busy bar, since the duration is unknown.
    m_progress->setRange(0, 0);
    m_progress->setFixedHeight(3);
    m_progress->setTextVisible(false);
    m_progress->setAccessibleName(u"正在处理"_s);
    column->addWidget(m_progress);
    // Holds the one widget that rebuild() replaces; everything added above it lives as long as the
    // page.
    column->addLayout(m_dynamicSlot);
    column->addStretch(1);
    auto* holder = new QHBoxLayout;
    holder->addStretch(1);
    // The weight of 100 against 1 and 1 gives the column nearly all the width until it reaches its
    // maximum of 480. In a row 1000 px wide, the two sides then share the remaining 520.
    holder->addWidget(centre, 100);
    holder->addStretch(1);
    body()->addLayout(holder, 1);
    // Qt needs both widgets of a tab pair in one window, so this follows adding the layout to the
    // page.
    setTabOrder(backButton(), m_mobile);
    setTabOrder(m_mobile, m_search);

    // A result belongs to the number it was looked up with, so an edit drops it together with the
    // history choice. textEdited fires for the user's input, not for setText().
    connect(m_mobile, &QLineEdit::textEdited, this, [this] {
        ++m_generation;
        m_result.reset();
        m_allowHistory = false;
        m_status = QString::fromUtf16(kIdleStatus);
        rebuild();
    });
    connect(m_mobile, &QLineEdit::returnPressed, this, [this] { spawn(search()); });
    connect(m_search, &QAbstractButton::clicked, this, [this] { spawn(search()); });
    // Title, permission and enterprise binding are read from the controller on each rebuild, so
    // its changes show without a new lookup.
    if (m_controller)
        connect(m_controller, &ChangeNotifier::changed, this, &ExternalPersonPage::rebuild);
    rebuild();
}

ExternalPersonPage::~ExternalPersonPage() { ++m_generation; }

bool ExternalPersonPage::canAdd() const { return m_controller && m_controller->canAddExternalPerson(); }

// The controller's live binding wins over the one in the lookup answer, which may be older. If the
// room says A and the answer says B, this returns A and bindingChanged() returns true.
std::optional<QString> ExternalPersonPage::boundSn() const
{
    if (m_controller && m_controller->governance() && m_controller->governance()->externalEnterpriseSn)
        return m_controller->governance()->externalEnterpriseSn;
    if (m_result && m_result->boundEnterpriseSn)
        return m_result->boundEnterpriseSn;
    return std::nullopt;
}

// Also true when the answer had no binding and the room has gained one since: an empty optional
// differs from a set one. Without a live binding or a result there is nothing to compare, and it
// returns false.
bool ExternalPersonPage::bindingChanged() const
{
    if (!m_controller || !m_controller->governance() || !m_controller->governance()->externalEnterpriseSn || !m_result)
        return false;
    return m_result->boundEnterpriseSn != m_controller->governance()->externalEnterpriseSn;
}

// A pending request can be sent again whatever the result or binding now says, because its outcome
// still has to be learned.
bool ExternalPersonPage::canSubmit() const
{
    return m_pending || (m_result && m_result->canAdd() && !bindingChanged());
}

// Updates the fixed widgets in place and builds the lower part anew. Choices that must survive a
// redraw therefore live in members, not in the widgets.
void ExternalPersonPage::rebuild()
{
    const auto& t = roomInfoTokens();
    const bool locked = m_busy || m_pending;
    m_roomTitle->setText(m_controller ? m_controller->title() : QString());
    m_mobile->setEnabled(!locked);
    m_search->setEnabled(!locked && canAdd());
    m_progress->setVisible(m_busy);

    // The focused widget is about to be replaced, so its object name is kept to find its
    // successor. Widgets in the lower part that should keep focus need a stable, unique name.
    QString focused;
    if (QWidget* f = focusWidget(); f && m_dynamic && m_dynamic->isAncestorOf(f))
        focused = f->objectName();
    if (m_dynamic) {
        // Deletion waits for the event loop, because a handler of a button in the old panel can
        // lead here and its sender must outlive the signal. Hiding it keeps old and new from
        // showing together meanwhile.
        m_dynamic->hide();
        m_dynamic->deleteLater();
    }
    m_dynamic = new QWidget;
    auto* column = new QVBoxLayout(m_dynamic);
    column->setContentsMargins(0, 4, 0, 0);
    column->setSpacing(8);
    const auto bound = boundSn();
    // The conditional yields a temporary optional, which this reference keeps alive to the end of
    // the function.
    const auto& view = m_controller ? m_controller->governance() : std::nullopt;
    if (!bound) {
        auto* hint = makeRoomInfoLabel(u"支持老板及已授权店员。首人成功加入后，本群客户企业将固定。"_s, 12, t.grey);
        hint->setWordWrap(true);
        column->addWidget(hint);
    } else {
        // The name comes from the lookup answer, then from the room's governance, and last from
        // the bound SN itself. Names are trimmed, so a blank one counts as missing.
        QString name = m_result ? m_result->boundEnterpriseName.value_or(QString()).trimmed() : QString();
        if (name.isEmpty() && view)
            name = view->externalEnterpriseName.value_or(QString()).trimmed();
        if (name.isEmpty())
            name = u"企业 SN "_s + *bound;
        auto* label = makeRoomInfoLabel(u"本群客户企业："_s + name, 12, t.ink);
        label->setObjectName(u"external-bound-enterprise"_s);
        label->setWordWrap(true);
        column->addWidget(label);
        column->addWidget(makeRoomInfoLabel(u"仅可添加本企业已授权的店长、店员。"_s, 12, t.grey));
    }
    // Other states draw no person and no add button; their explanation is the status line further
    // down.
    if (m_result && m_result->state == u"eligible"_s) {
        auto* person = makeRoomInfoLabel(m_result->displayName + u" · 外部"_s, 15, t.ink, 600);
        person->setObjectName(u"external-person-name"_s);
        column->addWidget(person);
        column->addWidget(makeRoomInfoLabel(m_result->mobileMasked, 12, t.grey));
        // A choice is offered only while the room has no binding; once bound, the enterprise is no
        // longer up to the user.
        if (m_result->requiresEnterpriseChoice() && !bound) {
            column->addWidget(makeRoomInfoLabel(u"选择本群客户企业"_s, 13, t.ink, 600));
            for (const auto& e : m_result->enterprises) {
                auto* choice = new QRadioButton(
                    (e.name.trimmed().isEmpty() ? u"企业 SN "_s + e.sn : e.name) + u"\nSN "_s + e.sn + u" · "_s + e.roleLabel());
                choice->setObjectName(u"external-enterprise-"_s + e.sn);
                choice->setChecked(m_result->selectedEnterpriseSn == e.sn);
                choice->setEnabled(!locked);
                // Choosing an enterprise repeats the lookup for it, and the new answer decides
                // which button is checked. The SN is captured by value because search() resets
                // m_result, and the list e refers to goes with it.
                connect(choice, &QRadioButton::clicked, this, [this, sn = e.sn] { spawn(search(sn)); });
                column->addWidget(choice);
            }
        } else if (m_result->selectedEnterpriseSn) {
            const QString sn = *m_result->selectedEnterpriseSn;
            // Remains as the label if the selected SN is not in the enterprise list.
            QString text = u"企业 SN "_s + sn;
            for (const auto& e : m_result->enterprises) {
                if (e.sn == sn)
                    text = e.label() + u"（SN "_s + sn + u"）"_s;
            }
            auto* chosen = makeRoomInfoLabel(u"本次加入企业："_s + text, 12, t.ink);
            chosen->setObjectName(u"external-selected-enterprise"_s);
            column->addWidget(chosen);
        }
        if (canSubmit()) {
            if (m_result->historySharingAllowed) {
                auto* history = new QCheckBox(u"允许查看最近 100 条聊天记录"_s);
                history->setObjectName(u"external-allow-history"_s);
                // Restores the tick after a redraw. It is set before toggled is connected, so
                // restoring it does not run the handler.
                history->setChecked(m_allowHistory);
                // The prepared request already carries the history choice, so the box is locked
                // while that request is pending.
                history->setEnabled(!locked);
                connect(history, &QCheckBox::toggled, this, [this](bool on) { m_allowHistory = on; });
                column->addWidget(history);
                column->addWidget(makeRoomInfoLabel(u"不勾选时，仅能查看加入后的消息。"_s, 11, t.grey));
            } else {
                auto* note = makeRoomInfoLabel(u"本群已清除过企业绑定，新外部成员只能查看本次入群后的消息。"_s, 12, t.grey);
                note->setObjectName(u"external-history-disabled"_s);
                note->setWordWrap(true);
                column->addWidget(note);
            }
            // One button serves both steps: it adds first, and asks again about the same request
            // while m_pending is set. submit() tells the two apart.
            auto* add = new StyledButton(roomInfoButtonStyle(RoomInfoButtonKind::Filled),
                m_pending ? u"查询添加结果"_s : u"添加到群聊"_s);
            add->setObjectName(u"external-submit"_s);
            add->setEnabled(!m_busy && canAdd());
            connect(add, &QAbstractButton::clicked, this, [this] { spawn(submit()); });
            column->addWidget(add);
        }
    }
    // Held back while a request is pending, since canSubmit() then ignores the binding and a new
    // lookup is blocked.
    if (bindingChanged() && !m_pending)
        column->addWidget(makeRoomInfoLabel(u"群客户企业已更新，请重新查找该人员。"_s, 12, t.danger));
    // The idle text only marks that nothing has happened yet, so it is not drawn.
    if (!m_status.isEmpty() && m_status != QStringView(kIdleStatus)) {
        auto* status = makeRoomInfoLabel(m_status, 12, t.grey);
        status->setObjectName(u"external-status"_s);
        status->setWordWrap(true);
        status->setAccessibleDescription(u"live"_s);
        column->addWidget(status);
    }
    if (!canAdd()) {
        auto* denied = makeRoomInfoLabel(u"你暂时不能添加成员，请刷新群权限后重试"_s, 12, t.danger);
        denied->setObjectName(u"external-denied"_s);
        column->addWidget(denied);
    }
    m_dynamicSlot->addWidget(m_dynamic);
    // Focus returns only to an enabled widget of the same name; a button disabled by a running
    // call does not get it back.
    if (!focused.isEmpty()) {
        if (auto* w = m_dynamic->findChild<QWidget*>(focused); w && w->isEnabled())
            w->setFocus();
    }
}

// Looks up the number in the field, optionally for one enterprise. The SN is taken by value, so it
// stays valid in the coroutine's frame across the await.
Task<> ExternalPersonPage::search(std::optional<QString> enterpriseSn)
{
    if (m_busy || m_pending || !m_controller)
        co_return;
    const QString mobile = m_mobile->text().trimmed();
    if (!externalMobileLooksValid(mobile)) {
        m_status = u"请填写完整的 11 位手机号"_s;
        rebuild();
        co_return;
    }
    QPointer<ExternalPersonPage> self(this);
    // Marks this lookup as the latest. The answer is used only if the number still matches after
    // the await.
    const quint64 generation = ++m_generation;
    m_busy = true;
    // Cleared before the await, so the previous person cannot be submitted while the new lookup
    // runs.
    m_result.reset();
    m_allowHistory = false;
    m_status = u"正在查找…"_s;
    rebuild();
    std::optional<ImExternalPerson> answer;
    std::exception_ptr failure;
    try {
        answer = co_await m_controller->lookupExternalPerson(mobile, enterpriseSn);
    } catch (...) {
        failure = std::current_exception();
    }
    // self comes first, because m_generation is a member and may be read only while the page
    // exists; generation itself lives in the coroutine's frame.
    if (!self || generation != m_generation)
        co_return;
    if (answer) {
        m_result = answer;
        m_status = externalStatusFor(*answer);
    } else {
        m_status = externalPersonLookupErrorMessage(failure);
    }
    m_busy = false;
    rebuild();
}

// Sends the add request and sorts the outcome three ways. A refusal or a finalized failure drops
// the request and the result, a success closes the page, and an unconfirmed outcome keeps the
// request for the next click.
Task<> ExternalPersonPage::submit()
{
    if (m_busy || !canSubmit() || !m_controller)
        co_return;
    QPointer<ExternalPersonPage> self(this);
    m_busy = true;
    m_status = u"正在添加…"_s;
    rebuild();
    std::optional<ImBatchMutationResponse> answer;
    bool refused = false;
    std::optional<QString> refusedCode;
    bool unexpected = false;
    try {
        // Prepared once and then reused, so a retry asks about the same request instead of
        // starting a second add. Without a pending request, canSubmit() has already ensured that
        // m_result holds a value.
        if (!m_pending)
            m_pending = m_controller->prepareExternalAdd(*m_result, m_allowHistory);
        answer = co_await m_controller->submitExternalAdd(*m_pending);
    } catch (const ImApiException& e) {
        // A retriable error leaves open whether the add went through, so it counts as unconfirmed.
        // Any other API error is a final refusal.
        if (e.isRetriable())
            unexpected = true;
        else {
            refused = true;
            refusedCode = e.code();
        }
    } catch (...) {
        unexpected = true;
    }
    if (!self)
        co_return;
    m_busy = false;
    if (refused) {
        // Clearing m_pending unlocks the number field and the search, so the user can look the
        // person up again.
        m_pending.reset();
        m_result.reset();
        m_status = externalRefusedText(refusedCode);
    } else if (unexpected) {
        // m_pending stays set, so the rebuilt button offers to query the result.
        m_status = kExternalUnconfirmedText;
    } else if (answer && answer->isFinalized()) {
        if (answer->result->summary.failed > 0) {
            m_pending.reset();
            m_result.reset();
            m_status = u"未能添加，请刷新查询后重试"_s;
        } else {
            // Pops with true as the page's result and returns without rebuild(), as the page is on
            // its way out.
            if (Navigator* nav = Navigator::of(this))
                nav->popPage(this, true);
            co_return;
        }
    } else {
        // An answer arrived but is not finalized. The request is kept, and the next click sends it
        // again to learn the outcome.
        m_status = u"添加结果尚未确认，请点击“查询添加结果”继续确认"_s;
    }
    rebuild();
}

} // namespace pelican
