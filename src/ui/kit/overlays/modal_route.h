#pragma once

#include "core/completer.h"
#include "core/task.h"

#include <QColor>
#include <QPointer>
#include <QVariant>
#include <QWidget>

#include <optional>

namespace pelican {

/// FullScreen: a dialog page covering the whole window, which brings its own close control.
enum class ModalPresentation { Dialog, BottomSheet, FullScreen };

struct ModalOptions {
    ModalPresentation presentation = ModalPresentation::Dialog;
    /// A tap on the barrier or Escape dismisses (answers nothing).
    bool barrierDismissible = true;
    /// Bottom sheets: the largest share of the window height the sheet may take.
    qreal heightFactor = 0.9;
};

/// A modal barrier in the window's overlay holding one dialog or bottom sheet. It answers once:
/// the value given to `close`, or nothing when dismissed or destroyed. The answer reaches
/// awaiting callers from the event loop, after the input handler that closed it has returned.
/// The content is placed again whenever its layout asks for another size.
class ModalRoute : public QWidget {
    Q_OBJECT
public:
    /// Opens `content` above `context`'s window; the route owns it.
    static ModalRoute* open(QWidget* context, QWidget* content, ModalOptions options = {});
    /// The route `widget` lies in, or null.
    static ModalRoute* of(const QWidget* widget);

    ~ModalRoute() override;

    SharedFuture<std::optional<QVariant>> result() const { return m_done.future(); }
    bool isClosed() const { return m_closed; }
    QWidget* content() const { return m_content; }
    const ModalOptions& options() const { return m_options; }

    /// Answers `value` and goes away; later calls do nothing.
    void close(std::optional<QVariant> value);
    void dismiss() { close(std::nullopt); }

    /// The barrier's colour; none: the theme's scrim.
    void setBarrierColor(std::optional<QColor> color);
    const std::optional<QColor>& barrierColor() const { return m_barrierColor; }

    /// Where the content goes inside a host of `size` (pure).
    static QRect contentRect(const QSize& hostSize, const QSize& contentHint, const ModalOptions& options);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    /// Tab and Shift+Tab go round the route's own controls, never to the screen under it.
    bool focusNextPrevChild(bool next) override;

private:
    ModalRoute(QWidget* content, ModalOptions options);
    void placeContent(bool growOnly = false);
    void answer(std::optional<QVariant> value);

    QPointer<QWidget> m_content;
    /// Where the focus was when the route opened: it goes back there when the route closes.
    QPointer<QWidget> m_opener;
    ModalOptions m_options;
    std::optional<QColor> m_barrierColor;
    Completer<std::optional<QVariant>> m_done;
    bool m_closed = false;
    bool m_answered = false;
    bool m_replacePending = false;
};

/// Shows `content` modally and answers what it closed with (nothing when dismissed).
Task<std::optional<QVariant>> showModal(QWidget* context, QWidget* content, ModalOptions options = {});

} // namespace pelican
