#pragma once

#include "state/agents/agent_session_file_controller.h"

#include <QImage>
#include <QPointer>
#include <QWidget>

class QLabel;
class QPlainTextEdit;
class QStackedWidget;

namespace pelican {

class BusySpinner;
class StyledButton;

/// A raster preview that can be zoomed with the wheel and panned by dragging.
class SessionFileImageView : public QWidget {
    Q_OBJECT
public:
    explicit SessionFileImageView(QWidget* parent = nullptr);
    void setImage(QImage image);
    const QImage& image() const { return m_image; }
    qreal zoom() const { return m_zoom; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;

private:
    QImage m_image;
    qreal m_zoom = 1;
    QPointF m_pan;
    QPointF m_dragFrom;
};

/// The page of one file of an agent session: a spinner while it is read, the failure with
/// "重新读取", or its size, a text or image preview and "打开" and "保存". It follows the
/// controller, retires it when another route covers the page and disposes it when closed.
class AgentSessionFilePage : public QWidget {
    Q_OBJECT
public:
    static constexpr int kMaxPreviewSide = 1600;

    explicit AgentSessionFilePage(AgentSessionFileController* controller, QWidget* parent = nullptr);
    ~AgentSessionFilePage() override;

    AgentSessionFileController* controller() const { return m_controller; }
    /// Another route now lies on top of the page (or not): covered pages retire the controller.
    void setCovered(bool covered);
    /// How often an image was decoded for this page.
    int imageDecodes() const { return m_decodes; }
    QString titleText() const;

    /// `bytes` decoded to fit in 1600 × 1600 with the aspect kept; null when not an image.
    static QImage decodePreview(const QByteArray& bytes, int maxSide = kMaxPreviewSide);

Q_SIGNALS:
    void backRequested();

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void sync();
    void close();

    QPointer<AgentSessionFileController> m_controller;
    QImage m_image;
    bool m_imageTried = false;
    int m_decodes = 0;
    QLabel* m_title;
    QLabel* m_message;
    QStackedWidget* m_body;
    BusySpinner* m_spinner;
    StyledButton* m_retry;
    QLabel* m_size;
    QLabel* m_note;
    QStackedWidget* m_content;
    QLabel* m_centred;
    SessionFileImageView* m_imageView;
    QPlainTextEdit* m_text;
    StyledButton* m_open;
    StyledButton* m_save;
    QMetaObject::Connection m_routes;
};

} // namespace pelican
