#pragma once

#include "core/task.h"
#include "protocol/im/im_external_person.h"
#include "ui/room/info/room_member_page_shell.h"

#include <QPointer>

#include <exception>
#include <optional>

class QCheckBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QVBoxLayout;

namespace pelican {

class RoomChatController;
class StyledButton;

/// The user text of a failed external person lookup, for any thrown value.
QString externalPersonLookupErrorMessage(const std::exception_ptr& error);

/// "添加外部人员": finds a customer enterprise's person by mobile number and adds them. An
/// unconfirmed add keeps its prepared request, which "查询添加结果" sends again. Pops with true
/// after a confirmed addition.
class ExternalPersonPage final : public MemberPageShell {
    Q_OBJECT
public:
    static constexpr auto kIdleStatus = u"输入手机号，查找要添加的人";

    explicit ExternalPersonPage(RoomChatController* controller, QWidget* parent = nullptr);
    ~ExternalPersonPage() override;

    QLineEdit* mobileField() const { return m_mobile; }
    const QString& statusText() const { return m_status; }
    const std::optional<ImExternalPerson>& result() const { return m_result; }
    const std::optional<ImExternalAddRequest>& pending() const { return m_pending; }
    bool busy() const { return m_busy; }
    bool canSubmit() const;

    Task<> search(std::optional<QString> enterpriseSn = std::nullopt);
    Task<> submit();

private:
    void rebuild();
    std::optional<QString> boundSn() const;
    bool bindingChanged() const;
    bool canAdd() const;

    QPointer<RoomChatController> m_controller;
    std::optional<ImExternalPerson> m_result;
    std::optional<ImExternalAddRequest> m_pending;
    bool m_busy = false;
    bool m_allowHistory = false;
    quint64 m_generation = 0;
    QString m_status;
    QLabel* m_roomTitle;
    QLineEdit* m_mobile;
    StyledButton* m_search;
    QProgressBar* m_progress;
    QWidget* m_dynamic = nullptr;
    QVBoxLayout* m_dynamicSlot;
};

} // namespace pelican
