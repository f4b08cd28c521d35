#pragma once

#include "core/task.h"
#include "protocol/im/im_announcement_rich_content.h"
#include "protocol/im/im_inline_link_scan.h"
#include "ui/kit/text_style.h"

#include <QWidget>

#include <functional>
#include <optional>

namespace pelican {

class SpanTextView;

/// Opens a link of a message or announcement (the room page's opener): false when it could not.
using ImLinkOpener = std::function<Task<bool>(QWidget* context, ImLinkPresentation link, std::optional<qint64> staffId)>;

/// One stretch of announcement text with one style, inside at most one link: UTF-16 offsets
/// into the content (end exclusive), the link's index among the scanned links or -1.
struct AnnouncementPiece {
    qsizetype start = 0;
    qsizetype end = 0;
    ImAnnouncementTextStyle style;
    int link = -1;
    bool operator==(const AnnouncementPiece&) const = default;
};

/// The pieces of `content`: its runs (the rich content's when they spell the content exactly,
/// else one plain run) cut at every link boundary inside them (pure).
QList<AnnouncementPiece> announcementTextPieces(const QString& content,
    const std::optional<ImAnnouncementRichContent>& richContent, const QList<ImInlineLinkRange>& links);

/// The display style of one wire style: size, weight, colour and family; colours that are not
/// "#rrggbb" fall back to the default ink.
TextStyle announcementTextStyle(const ImAnnouncementTextStyle& style);
/// "#rrggbb" as an opaque colour, none for anything else.
std::optional<QColor> announcementHexColour(const std::optional<QString>& text);

/// The text of a group announcement: its styled runs and every web link as a tappable link. A
/// link that cannot be opened shows "链接打开失败，可复制后重试"; "复制" copies the text.
class AnnouncementTextView final : public QWidget {
    Q_OBJECT
public:
    AnnouncementTextView(QString content, std::optional<ImAnnouncementRichContent> richContent,
        std::optional<qint64> staffId, ImLinkOpener openLink, QWidget* parent = nullptr);

    const QList<AnnouncementPiece>& pieces() const { return m_pieces; }
    const QList<ImInlineLinkRange>& links() const { return m_links; }
    SpanTextView* text() const { return m_text; }
    QString plainText() const { return m_content; }
    /// Opens link `index` of `links()` as a tap would.
    Task<> openLink(int index);

protected:
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    QString m_content;
    std::optional<qint64> m_staffId;
    ImLinkOpener m_open;
    QList<ImInlineLinkRange> m_links;
    QList<AnnouncementPiece> m_pieces;
    SpanTextView* m_text;
};

} // namespace pelican
