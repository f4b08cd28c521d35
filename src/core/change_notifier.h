#pragma once

#include <QObject>

namespace pelican {

/// Base of stores and controllers: one `changed()` signal that views connect to.
/// After `dispose()` nothing is notified any more.
class ChangeNotifier : public QObject {
    Q_OBJECT
public:
    explicit ChangeNotifier(QObject* parent = nullptr);
    ~ChangeNotifier() override;

    bool isDisposed() const { return m_disposed; }
    virtual void dispose();

Q_SIGNALS:
    void changed();

protected:
    /// Emits `changed()` unless disposed.
    void notifyChanged();

private:
    bool m_disposed = false;
};

} // namespace pelican
