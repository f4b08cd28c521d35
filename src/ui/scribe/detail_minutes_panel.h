#pragma once

#include "ui/scribe/detail_minutes_document.h"

#include <QWidget>

#include <memory>

class QVBoxLayout;

namespace pelican {

/// Draws one section of the minutes (the brief, or the to-do section) as native text, boxes and
/// rows, element by element after the minutes' class vocabulary. Nesting is bounded: content
/// deeper than `kMaxDepth` is drawn as plain text, so hostile minutes cannot exhaust the stack.
/// The ticks of to-do rows live in the document.
class DetailMinutesPanel : public QWidget {
    Q_OBJECT
public:
    static constexpr int kMaxDepth = 24;
    /// At most this many views per panel; the rest of a section is left out.
    static constexpr int kMaxViews = 4000;

    DetailMinutesPanel(std::shared_ptr<DetailMinutesDocument> document, bool todo, QWidget* parent = nullptr);

    /// Shows another document; its ticks are cleared.
    void setDocument(std::shared_ptr<DetailMinutesDocument> document);
    const std::shared_ptr<DetailMinutesDocument>& document() const { return m_document; }
    /// The plain texts drawn, in order (for the copy of the whole section and tests).
    const QStringList& drawnTexts() const { return m_texts; }

private:
    void rebuild();

    std::shared_ptr<DetailMinutesDocument> m_document;
    bool m_todo;
    QVBoxLayout* m_column = nullptr;
    QWidget* m_content = nullptr;
    QStringList m_texts;
};

} // namespace pelican
