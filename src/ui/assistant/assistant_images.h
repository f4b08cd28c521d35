#pragma once

#include "core/life_guard.h"
#include "core/task.h"
#include "protocol/assistant/assistant_message_attachments.h"
#include "state/assistant/assistant_image_draft.h"
#include "ui/image/doc_url_image.h"

#include <QImage>
#include <QWidget>

#include <functional>

class QAbstractButton;

namespace pelican {

using AssistantImageResolver = std::function<DocUrlImage(const QString& docId)>;

/// One image of a user message: the local file while it exists and decodes, else the document
/// image of `imageResolver`; "图片无法显示 / 点按重试" when that fails too, whose tap evicts the
/// source and loads it anew. Tap previews, secondary click offers "复制".
class AssistantBorderedImage : public QWidget {
    Q_OBJECT
public:
    enum class Phase { Loading, Ready, Failed };

    AssistantBorderedImage(AssistantMessageImage image, QSizeF size, qreal radius,
        AssistantImageResolver imageResolver, QWidget* parent = nullptr);

    Phase phase() const { return m_phase; }
    bool localFailed() const { return m_localFailed; }
    /// "img-" + document id + "-" + the reload count.
    QString pictureKey() const;
    /// Evicts the current source and loads again.
    void retry();
    QSize sizeHint() const override { return m_size.toSize(); }

Q_SIGNALS:
    void phaseChanged();

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    bool usesLocalFile() const;
    void load();
    /// The tile's size in device pixels: what a picture is decoded for.
    QSize drawnPixels() const;
    Task<> loadLocal(int attempt);
    Task<> loadDocument(int attempt);
    void preview();
    void setPhase(Phase phase);

    AssistantMessageImage m_image;
    QSizeF m_size;
    qreal m_radius;
    AssistantImageResolver m_resolver;
    Phase m_phase = Phase::Loading;
    bool m_localFailed = false;
    int m_reloadCount = 0;
    int m_loadedAttempt = -1;
    QImage m_picture;
    LifeGuard m_life;
};

/// The images of a user message: one 190 wide (height by aspect, 96 … 260), several 96 by 96
/// flowing 6 apart; nothing without images.
class AssistantMessageImagesBlock : public QWidget {
    Q_OBJECT
public:
    AssistantMessageImagesBlock(QList<AssistantMessageImage> images, AssistantImageResolver imageResolver,
        QWidget* parent = nullptr);
    QList<AssistantBorderedImage*> tiles() const { return m_tiles; }

private:
    QList<AssistantBorderedImage*> m_tiles;
};

/// The drafts of the composer: image squares and file tiles (compact 224 wide when `tileSize`
/// is at least 100 and the draft is a file), each with a remove button; nothing without drafts.
class AssistantImageStrip : public QWidget {
    Q_OBJECT
public:
    AssistantImageStrip(QList<AssistantImageDraft> drafts, qreal tileSize,
        std::function<void(const AssistantImageDraft&)> onRemove = {},
        std::function<void(const AssistantImageDraft&)> onPreview = {}, QWidget* parent = nullptr);

    /// The tile of a draft ("assistant-draft-" + id), or null.
    QWidget* tileOf(const QString& draftId) const;
    QSize sizeHint() const override;

protected:
    bool event(QEvent* event) override;

private:
    int wholeHeight() const;
    void fitHeight();

    QList<AssistantImageDraft> m_drafts;
    qreal m_tileSize;
    int m_height = 0;
    int m_margin = 0;
};

} // namespace pelican
