#pragma once

#include <QObject>
#include <QPointer>

namespace pelican {

class SduiHost;
class SduiPageController;

/// Makes a page's host reachable from every view inside the page (a scope: a direct child of
/// the page widget). The host changes with the page's resets; lookups answer the current one.
class SduiHostScope : public QObject {
    Q_OBJECT
public:
    SduiHostScope(SduiPageController* page, QObject* node);

    SduiPageController* page() const;
    SduiHost* host() const;

    /// The nearest page's host, or null.
    static SduiHost* maybeOf(const QObject* context);
    /// The nearest page, or null.
    static SduiPageController* pageOf(const QObject* context);
    /// The nearest host's desktop layout; false without one.
    static bool isDesktop(const QObject* context);

private:
    QPointer<SduiPageController> m_page;
};

} // namespace pelican
