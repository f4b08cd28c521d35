#pragma once

#include "activity/draft_lease_binding.h"
#include "core/task.h"
#include "media/files/local_file.h"

#include <QAbstractButton>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>

class QLabel;
class QLineEdit;
class QVBoxLayout;

namespace pelican {

class ImPickerPlatform;
class StyledButton;
class UpdateController;

/// What the account menu shows and calls; every action is its host's.
struct DesktopAccountMenuSpec {
    QString displayName;
    QString accountLabel;
    int archivedCount = 0;
    /// Absent: "已归档" only closes the menu.
    std::function<void()> onShowArchived {};
    /// Absent: no sign-out entry.
    std::function<void()> onLogout {};
    std::optional<QString> avatarUrl;
    /// Absent: the account block is not clickable.
    std::function<void()> onOpenProfile {};
    /// Absent: no consent entry.
    std::function<void()> onOpenAiDataConsent {};
    /// Absent: "软件更新" only closes the menu.
    UpdateController* updateController = nullptr;
    /// Absent: "文件保存位置" only closes the menu.
    std::function<void()> onOpenDownloadFolder {};
    /// Absent: "宠物设置" only closes the menu.
    std::function<void()> onOpenPetShowcase {};
};

/// The popup behind the rail's account button: the account block, "已归档" with its count,
/// software update, download folder, pets, consent and sign-out.
class DesktopAccountMenu : public QWidget {
    Q_OBJECT
public:
    explicit DesktopAccountMenu(DesktopAccountMenuSpec spec, QWidget* parent = nullptr);
    /// The entries in order, by their labels ("已归档 3" for the count).
    QList<QAbstractButton*> entries() const { return m_entries; }
    QAbstractButton* accountBlock() const { return m_account; }
    const DesktopAccountMenuSpec& spec() const { return m_spec; }

private:
    QAbstractButton* addEntry(const QString& label, const QString& trailing, std::function<void()> action);
    DesktopAccountMenuSpec m_spec;
    QVBoxLayout* m_column;
    QAbstractButton* m_account = nullptr;
    QList<QAbstractButton*> m_entries;
};

/// The 44 x 44 "账号与设置" button of the rail; opens and closes the menu 8 px below it.
class DesktopAccountMenuButton : public QAbstractButton {
    Q_OBJECT
public:
    explicit DesktopAccountMenuButton(QWidget* parent = nullptr);
    void setSpec(DesktopAccountMenuSpec spec);
    DesktopAccountMenu* menu() const { return m_menu; }
    void toggleMenu();
    QSize sizeHint() const override { return { 44, 44 }; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    DesktopAccountMenuSpec m_spec;
    QPointer<DesktopAccountMenu> m_menu;
};

/// What the profile card is opened with.
struct DesktopProfileCardInputs {
    QString displayName;
    QString accountLabel;
    QString department;
    std::optional<QString> avatarUrl;
    std::optional<QString> signature;
    /// The new avatar URL, none when unchanged; reports its own failures. Absent: the avatar
    /// cannot be replaced.
    std::function<Task<std::optional<QString>>(LocalFile)> onUploadAvatar {};
    /// The stored signature; throws on failure. Absent: the signature is not editable.
    std::function<Task<std::optional<QString>>(QString)> onSaveSignature {};
    /// The system file dialog for the avatar; absent: choosing one says the picker failed.
    std::shared_ptr<ImPickerPlatform> picker {};
};

/// The small card of the signed-in person: avatar (replaceable), name, signature (editable in
/// place), department and account. It validates, shows progress and errors, and leaves the
/// network work to its actions.
class DesktopProfileCard : public QWidget {
    Q_OBJECT
public:
    static constexpr qint64 kAvatarMaxBytes = 5242880;

    explicit DesktopProfileCard(DesktopProfileCardInputs inputs, QWidget* parent = nullptr);
    ~DesktopProfileCard() override;

    const std::optional<QString>& avatarUrl() const { return m_avatarUrl; }
    const std::optional<QString>& signature() const { return m_signature; }
    bool editing() const { return m_editing; }
    bool saving() const { return m_saving; }
    bool uploading() const { return m_uploading; }
    QLineEdit* signatureField() const { return m_field; }
    QAbstractButton* avatarButton() const { return m_avatar; }
    StyledButton* saveButton() const { return m_save; }
    QLabel* errorLabel() const { return m_error; }
    QLabel* counterLabel() const { return m_counter; }
    bool draftLeaseHeld() const { return m_lease.holdsLease(); }

    void startSignatureEdit();
    void cancelSignatureEdit();
    Task<> saveSignature();
    Task<> pickAndUpload();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void refresh();
    void syncLease();
    void notice(const QString& text);

    DesktopProfileCardInputs m_in;
    std::optional<QString> m_avatarUrl;
    std::optional<QString> m_signature;
    bool m_editing = false;
    bool m_saving = false;
    bool m_uploading = false;
    bool m_composing = false;
    std::optional<QString> m_signatureError;
    DraftLeaseBinding m_lease;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);

    QAbstractButton* m_avatar;
    QAbstractButton* m_line;
    QWidget* m_editor;
    QLineEdit* m_field;
    QLabel* m_error;
    QLabel* m_counter;
    StyledButton* m_cancel;
    StyledButton* m_save;
};

/// Shows the card modally (barrier 0x52000000); completes when it closes.
Task<> showDesktopProfileCard(QWidget* context, DesktopProfileCardInputs inputs);

} // namespace pelican
