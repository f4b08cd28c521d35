#pragma once

#include <QObject>
#include <QString>

namespace pelican {

/// The platform whose rules the UI follows. A value, so the Windows rules run anywhere.
enum class TargetPlatform { Windows, MacOS, Linux, Android, IOS };

bool isMobilePlatform(TargetPlatform platform);
/// The short name used in logs and tests ("windows", "macos", ...).
QString targetPlatformName(TargetPlatform platform);

/// Hands a target platform to every widget below the node it is a child of.
class TargetPlatformScope : public QObject {
    Q_OBJECT
public:
    TargetPlatformScope(TargetPlatform platform, QObject* node);
    TargetPlatform platform() const { return m_platform; }

private:
    TargetPlatform m_platform;
};

/// The platform of the nearest scope above `context`; Windows when there is none.
TargetPlatform targetPlatformOf(const QObject* context);

} // namespace pelican
