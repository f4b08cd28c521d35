#pragma once

#include <QObject>
#include <QPointer>

namespace pelican {

class ActivityRegistry;

/// Hands an `ActivityRegistry` down an object tree: made a child of the node it covers and
/// found from any descendant with `maybeOf`. Signals only when it holds a different registry.
class ActivityRegistryScope : public QObject {
    Q_OBJECT
public:
    /// Becomes a child of `node` (which owns it).
    ActivityRegistryScope(ActivityRegistry* registry, QObject* node);
    ~ActivityRegistryScope() override;

    ActivityRegistry* registry() const;
    void setRegistry(ActivityRegistry* registry);

    /// The registry of the nearest scope at or above `context`, or nullptr.
    static ActivityRegistry* maybeOf(const QObject* context);
    /// The nearest scope itself, for dependants that connect to `registryChanged()`.
    static ActivityRegistryScope* scopeOf(const QObject* context);

Q_SIGNALS:
    void registryChanged();

private:
    QPointer<ActivityRegistry> m_registry;
};

} // namespace pelican
