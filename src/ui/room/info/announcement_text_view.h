#pragma once

#include "core/task.h"
#include "protocol/im/im_announcement_rich_content.h"
#include "protocol/im/im_inline_link_scan.h"
#include "ui/kit/style/text_style.h"

#include <QWidget>

class QTextBrowser;

#include <functional>
#include <optional>

namespace pelican {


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
/// "#rrggbb" fall back to the default ink. Slant, decorations and background are the piece's
/// (`announcementCharFormat`).
TextStyle announcementTextStyle(const ImAnnouncementTextStyle& style);
/// "#rrggbb" as an opaque colour, none for anything else.
std::optional<QColor> announcementHexColour(const std::optional<QString>& text);

/// The text of a group announcement: its styled runs (bold, italic, underline, line-through,
/// colour, background, size, family) and every web link as a tappable link, all of it
/// selectable with the mouse and the keyboard. A link that cannot be opened shows
/// "链接打开失败，可复制后重试"; the menu's "复制" copies the selection, or the whole text without
/// one.
class AnnouncementTextView final : public QWidget {
    Q_OBJECT
public:
    AnnouncementTextView(QString content, std::optional<ImAnnouncementRichContent> richContent,
        std::optional<qint64> staffId, ImLinkOpener openLink, QWidget* parent = nullptr);

    const QList<AnnouncementPiece>& pieces() const { return m_pieces; }
    const QList<ImInlineLinkRange>& links() const { return m_links; }
    /// The selectable text (a read-only text browser).
    QTextBrowser* text() const { return m_text; }
    QString plainText() const { return m_content; }
    /// Where the character at `position` of the content lies, in the text's viewport.
    QRect characterRect(qsizetype position) const;
    /// Opens link `index` of `links()` as a tap would.
    Task<> openLink(int index);

protected:
    void showEvent(QShowEvent* event) override;

private:
    void buildDocument();

    QString m_content;
    std::optional<qint64> m_staffId;
    ImLinkOpener m_open;
    QList<ImInlineLinkRange> m_links;
    QList<AnnouncementPiece> m_pieces;
    QTextBrowser* m_text;
    qreal m_builtScale = 0;
};

} // namespace pelican
