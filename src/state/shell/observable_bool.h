#pragma once

#include "core/change_notifier.h"

namespace pelican {

/// A bool that views listen to (a link's connected flag, a switch position).
class ObservableBool : public ChangeNotifier {
    Q_OBJECT
public:
    explicit ObservableBool(bool value = false, QObject* parent = nullptr);
    bool value() const { return m_value; }
    /// Notifies only when the value changes.
    void setValue(bool value);

private:
    bool m_value;
};

} // namespace pelican
