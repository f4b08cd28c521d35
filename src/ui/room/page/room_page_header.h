#pragma once

#include <QAbstractButton>
#include <QWidget>

#include <functional>
#include <optional>

namespace pelican {

/// What both room headers show.
struct RoomHeaderModel {
    std::optional<bool> hasExternalMembers;
    QString title;
    /// Desktop only: the direct peer's department, and whether it is still being looked up.
    std::optional<QString> department;
    bool departmentLoading = false;
    std::optional<QString> signature;
    int memberCount = 0;
    bool isGroup = false;
    /// Mobile only.
    /// Absent: the back button is disabled.
    std::function<void()> onBack {};
    /// Desktop only: none when the title opens no profile.
    std::function<void()> onOpenProfile {};
    /// None disables the info button.
    std::function<void()> onOpenInfo {};
    /// Desktop: the room has not ended.
    bool active = true;
};

/// The trimmed title or "会话", with "(n)" (mobile) or " (n)" (desktop) in a group with members.
QString roomHeaderTitleText(const QString& title, bool isGroup, int memberCount, bool desktop);
/// The non-empty ones of department and signature joined by " · ".
QString roomHeaderSubtitle(const std::optional<QString>& department, const std::optional<QString>& signature);
/// The single part, or "部门：" + department + "\n个性签名：" + signature.
QString roomHeaderSubtitleTooltip(const std::optional<QString>& department, const std::optional<QString>& signature);
/// The spoken label of the title block of each header.
QString roomMobileTitleLabel(const RoomHeaderModel& model);
QString roomDesktopTitleLabel(const RoomHeaderModel& model);

/// The title (one line, ellipsis), in a group the "外部群"/"群聊" badge after it, and an optional
/// subtitle line under it; clickable only with an action.
class RoomIdentityTitleBlock : public QAbstractButton {
    Q_OBJECT
public:
    RoomIdentityTitleBlock(bool desktop, QWidget* parent = nullptr);

    void setModel(const RoomHeaderModel& model);
    const QString& titleText() const { return m_title; }
    const QString& subtitle() const { return m_subtitle; }
    /// The key of the subtitle: "room-header-signature", "room-header-department",
    /// "room-header-department-loading" or empty.
    const QString& subtitleKey() const { return m_subtitleKey; }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    bool m_desktop;
    QString m_title;
    bool m_isGroup = false;
    std::optional<bool> m_external;
    QString m_subtitle;
    QString m_subtitleKey;
    std::function<void()> m_action;
};

/// A round header button: a 44 x 44 target around a circle with a back arrow or three dots.
class RoomHeaderIslandButton : public QAbstractButton {
    Q_OBJECT
public:
    enum class Glyph { Back, More };
    RoomHeaderIslandButton(Glyph glyph, QString key, QString label, qreal iconSize, bool circle, QWidget* parent = nullptr);
    void setAction(std::function<void()> action);
    QSize sizeHint() const override { return { 44, 44 }; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    Glyph m_glyph;
    qreal m_iconSize;
    bool m_circle;
    std::function<void()> m_action;
};

/// The mobile header: a frosted island with back, the title block and the info button.
class RoomHeader : public QWidget {
    Q_OBJECT
public:
    explicit RoomHeader(QWidget* parent = nullptr);
    void setModel(const RoomHeaderModel& model);
    RoomIdentityTitleBlock* titleBlock() const { return m_title; }
    RoomHeaderIslandButton* backButton() const { return m_back; }
    RoomHeaderIslandButton* infoButton() const { return m_info; }

private:
    RoomIdentityTitleBlock* m_title;
    RoomHeaderIslandButton* m_back;
    RoomHeaderIslandButton* m_info;
};

/// The desktop header: 64 px, the title block (opening the peer's profile) and the info button.
class EmbeddedRoomHeader : public QWidget {
    Q_OBJECT
public:
    explicit EmbeddedRoomHeader(QWidget* parent = nullptr);
    void setModel(const RoomHeaderModel& model);
    RoomIdentityTitleBlock* titleBlock() const { return m_title; }
    RoomHeaderIslandButton* infoButton() const { return m_info; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    RoomIdentityTitleBlock* m_title;
    RoomHeaderIslandButton* m_info;
};

} // namespace pelican
