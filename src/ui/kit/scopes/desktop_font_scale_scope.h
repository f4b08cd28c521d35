#pragma once

#include "state/shell/desktop_font_scale_controller.h"
#include "state/shell/transient_notice.h"
#include "ui/kit/style/target_platform.h"

#include <QPointer>
#include <QWidget>

#include <memory>

namespace pelican {

class NoticePill;
class TextScaleScope;

/// The desktop text scale around a window's routes: Meta with "=", "-" and "0" (and the keypad
/// keys) grow, shrink and reset the text, the choice is kept in "desktop_font_scale.json", and a
/// notice confirms every press. Inactive on Windows: no keys, no controller, no file.
class DesktopFontScaleScope : public QObject {
    Q_OBJECT
public:
    enum class Action { Increase, Decrease, Reset };

    /// Installs the scope on `host`; null when `platform` leaves it inactive. An empty
    /// `storePath` means the default file.
    static DesktopFontScaleScope* install(QWidget* host, TargetPlatform platform,
        int noticeDurationMs = TransientNotice::kDefaultDurationMs, QString storePath = QString());
    static bool isActiveOn(TargetPlatform platform);

    ~DesktopFontScaleScope() override;

    DesktopFontScaleController* controller() const { return m_controller; }
    TransientNotice* notice() const { return m_notice; }
    NoticePill* pill() const;
    DesktopFontScaleStore& store() { return *m_store; }

    /// What a key binding does: the operation, then the notice.
    DesktopFontScaleChange trigger(Action action);

private:
    DesktopFontScaleScope(QWidget* host, int noticeDurationMs, QString storePath);
    void bindKeys();
    void applyScaler();

    QWidget* m_host;
    std::unique_ptr<DesktopFontScaleStore> m_store;
    DesktopFontScaleController* m_controller;
    TransientNotice* m_notice;
    TextScaleScope* m_textScope;
    QPointer<NoticePill> m_pill;
};

} // namespace pelican
