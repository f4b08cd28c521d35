#pragma once

#include <QPointer>
#include <QWidget>

namespace pelican {

class TransientNotice;

/// The toast that confirms a copied link: a dark pill with a green check and the text.
class ImLinkCopyToast : public QWidget {
    Q_OBJECT
public:
    explicit ImLinkCopyToast(QString text, QWidget* parent = nullptr);

    QString text() const { return m_text; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString m_text;
};

/// The band above the timeline that shows the page's link notice: 20 in from the sides, `top`
/// from the top, no pointer input; the toast sits at its top centre while the notice holds a
/// text.
class ImLinkCopyNoticeOverlay : public QWidget {
    Q_OBJECT
public:
    ImLinkCopyNoticeOverlay(TransientNotice* notice, int top, QWidget* parent);

    void setTop(int top);
    /// Follows the parent's size.
    void place();
    ImLinkCopyToast* toast() const { return m_toast; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void sync();

    QPointer<TransientNotice> m_notice;
    int m_top;
    ImLinkCopyToast* m_toast = nullptr;
};

} // namespace pelican
