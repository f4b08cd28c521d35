#pragma once

#include "ui/platform/external_url_launcher.h"

#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

namespace pelican {

class StyledButton;
class TransientNotice;

/// The Windows settings page for a microphone problem: "ms-settings:privacy-microphone" for
/// the permission page, else "ms-settings:sound".
QString voiceRecordingSettingsUri(bool microphonePermission);

/// What the card shows for one recorder notice text.
struct VoiceRecordingNoticeContent {
    QString headline;
    /// The settings button, for the two problems the user can fix in Windows.
    std::optional<QString> buttonText;
    std::optional<QString> settingsUri;

    bool operator==(const VoiceRecordingNoticeContent&) const = default;
};

VoiceRecordingNoticeContent voiceRecordingNoticeContent(const QString& notice);

/// The small dark card laid centred over a room while a voice-recording notice holds a text:
/// an error icon, a headline and, for microphone problems, a button that opens the matching
/// settings page. Announced by screen readers when shown. One launch runs at a time; when it
/// fails, or the system reports no success, `onLaunchFailed` runs, and only while the card
/// still exists. A new notice text means a new card (the host keys the card by its text), so
/// a host that replaces the card from `onLaunchFailed` does so with `deleteLater`.
class VoiceRecordingNotice : public QWidget {
    Q_OBJECT
public:
    VoiceRecordingNotice(QString notice, std::function<void()> onLaunchFailed,
        ExternalUrlLauncher launcher = systemUrlLauncher(), QWidget* parent = nullptr);
    ~VoiceRecordingNotice() override;

    const QString& notice() const { return m_notice; }
    const VoiceRecordingNoticeContent& content() const { return m_content; }
    bool isLaunching() const { return m_launching; }
    /// The settings button; null when the notice offers none.
    StyledButton* settingsButton() const { return m_button; }

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void openSettings();
    void finishLaunch(bool opened);

    QString m_notice;
    VoiceRecordingNoticeContent m_content;
    std::function<void()> m_onLaunchFailed;
    ExternalUrlLauncher m_launcher;
    StyledButton* m_button = nullptr;
    bool m_launching = false;
};

/// Lays a `VoiceRecordingNotice` centred over `over` while `notice` holds a text, keyed by that
/// text: a new text gives a fresh card, a cleared notice takes it away. A settings page that
/// could not be opened turns the notice into "请在系统设置中检查麦克风设备和权限".
class VoiceRecordingNoticeHost : public QObject {
    Q_OBJECT
public:
    static constexpr auto kLaunchFailedNotice = u"请在系统设置中检查麦克风设备和权限";

    /// `notice` and `over` must outlive the host, which becomes a child of `over`.
    VoiceRecordingNoticeHost(TransientNotice* notice, QWidget* over, ExternalUrlLauncher launcher = {});
    ~VoiceRecordingNoticeHost() override;

    /// The card shown now, or null.
    VoiceRecordingNotice* card() const { return m_card; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void follow();
    void place();

    TransientNotice* m_notice;
    QWidget* m_over;
    ExternalUrlLauncher m_launcher;
    QPointer<VoiceRecordingNotice> m_card;
};

} // namespace pelican
