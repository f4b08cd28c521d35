#pragma once

#include "protocol/im/im_link_presentation.h"

#include <QAbstractButton>
#include <QWidget>

#include <functional>

namespace pelican {

/// The card of a message that is exactly one link: host, "分享链接" and the link text, with a
/// copy button over the top right corner. Without `onOpen` (or `onCopy`) the part does nothing
/// and shows no click cursor, as in multi-select mode.
class ImLinkCard : public QWidget {
    Q_OBJECT
public:
    ImLinkCard(ImLinkPresentation link, std::function<void()> onOpen, std::function<void()> onCopy,
        QWidget* parent = nullptr);

    const ImLinkPresentation& link() const { return m_link; }
    QAbstractButton* openArea() const { return m_open; }
    QAbstractButton* copyButton() const { return m_copy; }
    /// min(available, 420); 420 when unbounded.
    static qreal widthFor(qreal available);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    ImLinkPresentation m_link;
    QAbstractButton* m_open = nullptr;
    QAbstractButton* m_copy = nullptr;
};

} // namespace pelican
