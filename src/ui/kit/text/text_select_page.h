#pragma once

#include <QWidget>

class QTextBrowser;

namespace pelican {

/// One message's full text on a page of its own, to select any part and copy it. The back
/// button or Escape pops the page.
class TextSelectPage : public QWidget {
    Q_OBJECT
public:
    explicit TextSelectPage(QString text, QWidget* parent = nullptr);

    const QString& text() const { return m_text; }
    QTextBrowser* textView() const { return m_view; }

Q_SIGNALS:
    /// The user went back; a page inside a navigator is popped as well.
    void backRequested();

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    void goBack();

    QString m_text;
    QTextBrowser* m_view;
};

} // namespace pelican
