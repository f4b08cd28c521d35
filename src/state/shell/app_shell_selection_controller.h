#pragma once

#include "core/change_notifier.h"

namespace pelican {

/// The selected tab of the mobile app shell; made and disposed by the home page, and neither
/// read nor changed on the desktop.
class AppShellSelectionController : public ChangeNotifier {
    Q_OBJECT
public:
    explicit AppShellSelectionController(QObject* parent = nullptr);

    int selectionIndex() const { return m_index; }

private:
    int m_index = 0;
};

} // namespace pelican
