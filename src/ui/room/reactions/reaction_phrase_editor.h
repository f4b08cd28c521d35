#pragma once

#include "core/task.h"
#include "state/room/reaction_phrases_store.h"

#include <QAbstractButton>
#include <QWidget>

#include <functional>
#include <optional>

class QLineEdit;

namespace pelican {

class StyledButton;

/// What the phrase editor closed with.
struct ReactionPhraseEditResult {
    /// None for a delete.
    std::optional<ReactionPhrase> phrase;
    bool save = false;
    bool send = false;
    bool remove = false;

    bool operator==(const ReactionPhraseEditResult&) const = default;
};

/// The colour the editor starts with: the phrase's own, "green" for a new phrase, else the
/// colour the phrase was shown in.
QString reactionPhraseEditorInitialColor(const std::optional<ReactionPhrase>& phrase);

/// The input's rule while typing: control characters dropped, at most 16 code points kept.
QString reactionPhraseInputFilter(const QString& typed);

/// One colour swatch of the editor.
class ReactionColorSwatch : public QAbstractButton {
    Q_OBJECT
public:
    ReactionColorSwatch(QString name, QWidget* parent = nullptr);
    const QString& name() const { return m_name; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString m_name;
};

/// The dialog that adds, changes, deletes or sends a quick phrase. It finishes only with a valid
/// phrase; Enter saves (and sends when the phrase is new); the close button and Escape close it
/// without a result.
class ReactionPhraseEditor : public QWidget {
    Q_OBJECT
public:
    using Done = std::function<void(std::optional<ReactionPhraseEditResult>)>;

    ReactionPhraseEditor(std::optional<ReactionPhrase> phrase, Done done, QWidget* parent = nullptr);
    ~ReactionPhraseEditor() override;

    /// Shows the editor modally above `context`'s window.
    static Task<std::optional<ReactionPhraseEditResult>> ask(QWidget* context, std::optional<ReactionPhrase> phrase);

    const QString& chosenColor() const { return m_color; }
    void chooseColor(const QString& name);
    QLineEdit* input() const { return m_input; }
    /// Left and right finishing buttons ("删除此文字"/"保存", or "保存并发送"/"直接发送").
    StyledButton* leftButton() const { return m_left; }
    StyledButton* rightButton() const { return m_right; }
    QAbstractButton* closeButton() const { return m_close; }
    ReactionColorSwatch* swatch(const QString& name) const;

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void finish(bool save, bool send);
    void refresh();
    void styleInput();
    void close(std::optional<ReactionPhraseEditResult> result);

    std::optional<ReactionPhrase> m_phrase;
    Done m_done;
    QString m_color;
    QLineEdit* m_input = nullptr;
    StyledButton* m_left = nullptr;
    StyledButton* m_right = nullptr;
    QAbstractButton* m_close = nullptr;
    std::vector<ReactionColorSwatch*> m_swatches;
    bool m_closed = false;
};

} // namespace pelican
