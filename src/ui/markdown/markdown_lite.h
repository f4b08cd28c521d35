#pragma once

#include "model/markdown/markdown_inline.h"
#include "model/markdown/md_block.h"
#include "ui/kit/style/text_style.h"
#include "ui/markdown/span_text_view.h"

#include <QSet>
#include <QWidget>

#include <functional>
#include <optional>

class QVBoxLayout;

namespace pelican {

/// What a host sets on a `MarkdownLite` view. Fixed for one view instance except `text`.
struct MarkdownLiteInputs {
    TextStyle style;
    /// Absent: quick-prompt bullets are plain text.
    std::function<void(const QString&)> onQuickPrompt {};
    bool quickPromptsEnabled = true;
    /// Absent: web links go to `openExternal`.
    std::function<void(const MarkdownLinkActivation&)> onOpenLink {};
    /// Absent: file links stay text.
    std::function<void(const QString&)> onOpenFile {};
    /// Absent: workbench links stay text.
    std::function<void(const QString&)> onOpenWorkbenchLink {};
    bool detectBareLinks = false;
    bool linksInteractive = false;
    /// Merged onto link text; without it the accent link look is used.
    std::optional<TextLinkLook> linkStyle;
    bool wrapTableLinks = false;
    bool cardTables = false;
    /// None: every link the options allow is active.
    std::function<std::optional<bool>(const MarkdownLinkActivation&)> canActivateLink {};
    /// Opens web links when there is no `onOpenLink`; the system browser unless replaced.
    std::function<void(const QString&)> openExternal {};
};

/// The Markdown view of room messages, assistant answers and agent transcripts: parses its text
/// into blocks, builds each block (text with inline spans, headings, code blocks, flowcharts,
/// tables, quick-prompt bullets) with the spacing rules between kinds, and keeps the hover,
/// pressed and tap state of every link across rebuilds. UI thread only.
class MarkdownLite : public QWidget {
    Q_OBJECT
public:
    explicit MarkdownLite(MarkdownLiteInputs options, QWidget* parent = nullptr);

    void setText(const QString& text);
    const QString& text() const { return m_text; }
    const MarkdownLiteInputs& options() const { return m_options; }

    /// Every text view of the blocks, in order (tables paint their cells themselves).
    QList<SpanTextView*> textViews() const;
    /// What a selection takes of the view, in reading order: headings, paragraphs, code, tables.
    std::vector<TextSelectable*> selectableTargets() const { return selectableTextsIn(this); }
    /// The plain text of each of those targets for `text`, without building the view (a
    /// selection reaches rows that are not on screen): tables as cells joined by tabs and rows
    /// by line breaks, flowcharts as nothing. Headings read inline marks when bare links are
    /// detected (`MarkdownLiteInputs::detectBareLinks`), as the view shows them.
    static QStringList selectableTexts(const QString& text, bool detectBareLinks);
    /// The links that can be tapped in the current build.
    const QSet<MarkdownLinkDescriptor>& liveLinks() const { return m_live; }
    std::optional<MarkdownLinkDescriptor> hoveredLink() const { return m_hovered; }
    std::optional<MarkdownLinkDescriptor> pressedLink() const { return m_pressed; }

    /// The spans of one block text through the inline pass, for the table view and tests.
    QList<TextSpan> spansFor(const QString& text, const TextStyle& style, const QString& blockKey);
    /// The hooks that tie painted links to this view's link state: their look always, their
    /// pointer events when links are interactive.
    SpanLinkInputs linkHooks();
    /// Wires a text view's pointer hooks to this view's link state.
    void attachLinks(SpanTextView* view);
    /// The look of a link now: the style's colour (or the fallback), pressed shifted toward ink,
    /// hovered underlined.
    TextLinkLook linkLookFor(const MarkdownLinkDescriptor& descriptor, const TextSpan& span) const;
    /// Routes a tapped link; nothing unless links are interactive and it is live.
    void activate(const MarkdownLinkDescriptor& descriptor);

private:
    void rebuild();
    QWidget* buildBlock(const QList<MdBlock>& blocks, qsizetype index);
    void setHovered(const MarkdownLinkDescriptor& descriptor, bool entered);
    void setPressed(const std::optional<MarkdownLinkDescriptor>& descriptor);
    void repaintLinks();

    MarkdownLiteInputs m_options;
    QString m_text;
    QVBoxLayout* m_column = nullptr;
    QSet<MarkdownLinkDescriptor> m_live;
    std::optional<MarkdownLinkDescriptor> m_hovered;
    std::optional<MarkdownLinkDescriptor> m_pressed;
};

} // namespace pelican
