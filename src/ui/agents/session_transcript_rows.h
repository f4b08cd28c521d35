#pragma once

#include "state/agents/session_detail_controller.h"
#include "ui/kit/paint/paint_context.h"
#include "ui/markdown/span_text_layout.h"

#include <QByteArray>
#include <QHash>
#include <QImage>
#include <QList>
#include <QRectF>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QPainter;

namespace pelican {

/// Thumbnails decoded once at the size they are drawn, kept while their bytes are unchanged.
class TranscriptThumbCache {
public:
    static constexpr int kMaxEntries = 96;
    /// The picture of `bytes` scaled to fill `size` (device pixels of `dpr`); null when the
    /// bytes are no image.
    QImage thumb(const QByteArray& bytes, QSizeF size, qreal dpr);
    /// The stored pixel size of an image without decoding it; empty when it is none.
    static QSize imageSize(const QByteArray& bytes);
    int decodes() const { return m_decodes; }

private:
    struct Entry {
        QByteArray bytes;
        QSize size;
        QImage image;
    };
    std::vector<Entry> m_entries; ///< most recent last
    int m_decodes = 0;
};

/// What a pointer at a point of a row hits.
struct TranscriptRowHit {
    enum class Kind { None, Image, Link, ToolPill, ToolDetail, Retry, LoadOlder };
    Kind kind = Kind::None;
    int index = -1; ///< the image or tool call
    std::optional<MarkdownLinkDescriptor> link;
};

/// How the rows are drawn: the platform, the open tool activities and the Markdown span pass.
struct TranscriptRowEnv {
    bool desktop = true;
    bool expanded = false;
    /// Turns a block text into spans (links included); plain text when empty.
    std::function<QList<TextSpan>(
        const QString& text, const TextStyle& style, const QString& blockKey)>
        spans {};
};

/// The cached layout of one transcript row at one width: message rows (thumbnails, the text
/// bubble or Markdown, tool chips, question cards), tool activity, echoes, the footer and the
/// load-older row. Pure layout, paint and hit test; no widget.
class TranscriptRowLayout {
public:
    TranscriptRowLayout(const TranscriptListItem& item, qreal width, const PaintContext& ctx,
        const TranscriptRowEnv& env);
    TranscriptRowLayout(TranscriptRowLayout&&) noexcept;
    TranscriptRowLayout& operator=(TranscriptRowLayout&&) noexcept;
    ~TranscriptRowLayout();

    qreal height() const { return m_height; }
    qreal width() const { return m_width; }
    void paint(QPainter& p, const PaintContext& ctx, QPointF origin, TranscriptThumbCache& thumbs) const;
    TranscriptRowHit hitTest(QPointF inRow) const;
    /// The message text a copy menu offers; empty for rows without one.
    const QString& copyText() const { return m_copyText; }
    /// The pill's screen-reader text of a tool activity, else the row's text.
    const QString& label() const { return m_label; }

    /// A cheap guess of the height a row will have at `width`, from its text length and parts
    /// alone, for rows that were never laid out (no text is measured).
    static qreal estimateHeight(const TranscriptListItem& item, qreal width, bool desktop);

    /// "已完成 3 项操作" or "正在处理".
    static QString toolPillText(int count, bool running);
    /// The pill's accessible label: the text, "，", then "收起" or "展开", then "操作详情".
    static QString toolPillAccessibleLabel(int count, bool running, bool expanded);
    /// The echo status text of a record status.
    static QString echoStatusText(const QString& status);
    /// The selected options and the free-text answers of a question.
    static std::pair<QStringList, QStringList> questionSelection(const TranscriptQuestion& q);

public:
    /// One drawn piece or tap target of the row.
    struct Part;

private:
    void add(Part part);
    void layoutMessage(const TranscriptMessage& m, const PaintContext& ctx, const TranscriptRowEnv& env);
    void layoutTool(const TranscriptToolItem& tool, const PaintContext& ctx, const TranscriptRowEnv& env);
    void layoutEcho(const TranscriptEchoItem& echo, const PaintContext& ctx);
    void layoutFooter(const TranscriptFooterItem& footer, const PaintContext& ctx);
    void layoutLoadOlder(const TranscriptLoadOlderItem& older, const PaintContext& ctx);
    void layoutThumbs(const QList<QByteArray>& images, bool right, const PaintContext& ctx);
    std::unique_ptr<SpanTextLayout> textLayout(QList<TextSpan> spans, qreal width, const PaintContext& ctx) const;

    qreal m_width = 0;
    qreal m_height = 0;
    qreal m_cursor = 0;
    std::vector<Part> m_parts;
    QString m_copyText;
    QString m_label;
};

} // namespace pelican
