#pragma once

#include "core/change_notifier.h"

namespace pelican {

/// How other parts ask the desktop shell to show its messages area: the shell switches whenever
/// the request counter moves. One per home page. UI thread.
class DesktopWorkspaceSelectionController : public ChangeNotifier {
    Q_OBJECT
public:
    explicit DesktopWorkspaceSelectionController(QObject* parent = nullptr);

    int requestCount() const { return m_requests; }
    /// Raises the request counter and notifies; nothing after `dispose`.
    void showMessages();

private:
    int m_requests = 0;
};

} // namespace pelican
