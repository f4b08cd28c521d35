/*
 * Keeps at most one text window, building it when none exists and refilling it otherwise. The
 * guarded pointer turns null when Qt destroys the widget, so both show() and close() work after
 * the user has closed it.
 */
#include "reader_window.h"

#include <QFont>
#include <QPlainTextEdit>
#include <QWidget>

namespace pelican {

namespace {
constexpr int kBaseTextPixels = 24;
}

ReaderWindow::ReaderWindow(QWidget* owner)
    : m_owner(owner)
{
}

ReaderWindow::~ReaderWindow() { close(); }

bool ReaderWindow::show(const QString& text)
{
    if (!m_view) {
        auto* view = new QPlainTextEdit(m_owner.data());
        // Without this flag a view with a parent would be embedded in it.
        view->setWindowFlag(Qt::Window);
        view->setAttribute(Qt::WA_DeleteOnClose);
        view->setWindowTitle(QStringLiteral("放大阅读"));
        view->setReadOnly(true);
        // Nothing of an earlier text may come back through undo.
        view->setUndoRedoEnabled(false);
        QFont font = view->font();
        font.setPixelSize(kBaseTextPixels);
        view->setFont(font);
        view->resize(720, 520);
        m_view = view;
    }
    m_view->setPlainText(text);
    m_view->show();
    m_view->raise();
    m_view->activateWindow();
    return true;
}

bool ReaderWindow::close()
{
    if (m_view) {
        m_view->clear();
        delete m_view.data();
    }
    return true;
}

} // namespace pelican
