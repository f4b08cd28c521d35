#pragma once

#include <QObject>
#include <QPointer>

class QWidget;

namespace pelican {

/// A press outside the focused text field takes the focus from that field, for the whole
/// window of `host` (on touch platforms this also hides the on-screen keyboard).
class AppKeyboardDismissScope : public QObject {
    Q_OBJECT
public:
    explicit AppKeyboardDismissScope(QWidget* host);
    ~AppKeyboardDismissScope() override;

    /// Whether `widget` takes text input (line edits, text edits, spin boxes, ...).
    static bool isTextField(const QWidget* widget);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QPointer<QWidget> m_host;
};

} // namespace pelican
