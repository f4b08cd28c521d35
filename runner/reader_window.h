#pragma once

#include <QPointer>
#include <QString>

class QPlainTextEdit;
class QWidget;

namespace pelican {

/// The large text reader of the Linux runner: one read-only top-level window owned by the
/// app's window, made on the first "show" and destroyed (text and all) on "clear" or when the
/// user closes it.
class ReaderWindow {
public:
    explicit ReaderWindow(QWidget* owner);
    ~ReaderWindow();
    ReaderWindow(const ReaderWindow&) = delete;
    ReaderWindow& operator=(const ReaderWindow&) = delete;

    /// Shows `text`, replacing what was shown; brings the window to the front.
    bool show(const QString& text);
    /// Closes and destroys the window; closing a closed reader succeeds.
    bool close();
    bool isOpen() const { return !m_view.isNull(); }

private:
    QPointer<QWidget> m_owner;
    QPointer<QPlainTextEdit> m_view;
};

} // namespace pelican
