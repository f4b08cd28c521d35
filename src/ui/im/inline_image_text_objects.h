#pragma once

#include <QHash>
#include <QImage>
#include <QObject>
#include <QSet>
#include <QTextObjectInterface>

#include <optional>

namespace pelican {

/// The inline objects of the composer's text document: the sticker picture and the image
/// thumbnails, each one U+FFFC of the document. Thumbnails are decoded on a worker, never while
/// painting; `thumbDecoded` asks for a repaint when one arrives. Decoded images are kept per file
/// until `retain` lets them go. UI thread only.
class InlineImageTextObjects : public QObject, public QTextObjectInterface {
    Q_OBJECT
    Q_INTERFACES(QTextObjectInterface)
public:
    static constexpr int kStickerObject = QTextFormat::UserObject + 1;
    static constexpr int kThumbObject = QTextFormat::UserObject + 2;
    /// Character format properties: what a character of the document stands for, and a thumbnail's
    /// file.
    static constexpr int kKindProperty = QTextFormat::UserProperty + 1;
    static constexpr int kRawCharProperty = QTextFormat::UserProperty + 2;
    static constexpr int kPathProperty = QTextFormat::UserProperty + 3;
    static constexpr int kAspectProperty = QTextFormat::UserProperty + 4;

    explicit InlineImageTextObjects(QObject* parent = nullptr);

    QSizeF intrinsicSize(QTextDocument* doc, int posInDocument, const QTextFormat& format) override;
    void drawObject(QPainter* painter, const QRectF& rect, QTextDocument* doc, int posInDocument,
        const QTextFormat& format) override;

    /// Forgets the decoded images of every file not in `paths`.
    void retain(const QSet<QString>& paths);
    /// The decoded thumbnail of `path` (null when undecodable); none while the worker decodes
    /// it, the first ask starting the decode.
    std::optional<QImage> thumbImage(const QString& path, double aspect);

Q_SIGNALS:
    void thumbDecoded();

private:
    const QImage& stickerImage();

    QHash<QString, QImage> m_thumbs;
    /// Files being decoded; `retain` drops the ones it lets go, and their result is dropped too.
    QSet<QString> m_decoding;
    QImage m_sticker;
    bool m_stickerLoaded = false;
};

} // namespace pelican
