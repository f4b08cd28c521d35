#pragma once

#include "core/method_channel.h"
#include "activity/activity_registry.h"
#include "update/background_update_check_trigger.h"

#include <QObject>
#include <QPointer>

namespace pelican {

/// The engine of platforms whose update logic is native: the runner pushes its snapshots with
/// "onStateChanged" and reads the open work with "getActivitySnapshot" on
/// "com.orbel.pelican/update". Checks and installs are the native side's own. UI thread only.
class UpdateBridge final : public QObject, public BackgroundUpdateCheckTrigger {
    Q_OBJECT
public:
    explicit UpdateBridge(ChannelHost* host, QObject* parent = nullptr);
    ~UpdateBridge() override;

    /// Makes this bridge the channel's handler of calls from the runner.
    void installAsHandler();
    /// The activity snapshot now comes from `registry`, which the bridge follows.
    void attachActivityRegistry(ActivityRegistry* registry);
    /// Told of every change of the attached registry; the native side asks when it needs to.
    void notifyActivityChanged();

    void setStateChangedHandler(UpdateStateChangedHandler handler) override;
    /// Always false: the native engine checks on its own.
    Task<bool> checkForUpdatesInBackground() override;
    /// Always `Unavailable`.
    Task<UpdateNowResult> updateNow() override;

    /// Answers one call from the runner (what the channel handler runs).
    Task<CodecValue> onPlatformCall(QString method, CodecValue args);

private:
    CodecValue activitySnapshotMap() const;

    MethodChannel m_channel;
    UpdateStateChangedHandler m_handler;
    QPointer<ActivityRegistry> m_registry;
};

} // namespace pelican
