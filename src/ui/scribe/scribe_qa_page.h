#pragma once

#include "scribe/scribe_qa.h"
#include "ui/kit/external_url_launcher.h"

#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class QLabel;
class QLineEdit;
class QScrollArea;
class QVBoxLayout;

namespace pelican {

class DetailGlyph;
class DetailTouch;
class ScribeAudio;
class ScribeAudioController;
class ScribeClient;
class ScribeQaController;
class ScribeRoundFace;
class SpanTextView;

/// One answer rendered from its visible Markdown: headings, paragraphs, bullets, code panels and
/// tables, with citation chips that play the cited moment when `onCite` is given.
class ScribeQaMarkdown : public QWidget {
    Q_OBJECT
public:
    using OnCite = std::function<void(const QString& moment)>;

    ScribeQaMarkdown(const QString& text, ScribeQaCitations citations, OnCite onCite,
        ExternalUrlLauncher launcher = {}, QWidget* parent = nullptr);

    /// The paragraph views, in order (table cells included).
    QList<SpanTextView*> paragraphs() const;

private:
    QWidget* textView(const QString& text, qreal size, int weight, bool parseInline);

    ScribeQaCitations m_citations;
    OnCite m_onCite;
    ExternalUrlLauncher m_launcher;
    int m_blockIndex = 0;
};

/// Free questions over one recorded meeting: the conversation, one streamed answer at a time,
/// citation chips that play the recording, and answers copied as plain text.
class ScribeQaPage : public QWidget {
    Q_OBJECT
public:
    struct Inputs {
        qint64 recordId = 0;
        QString title;
        /// The meeting audio's stream address; none: chips do nothing and there is no audio bar.
        std::optional<QString> audioUrl;
        qint64 audioDurationSeconds = 0;
        bool desktop = true;
        ExternalUrlLauncher launcher;
    };

    ScribeQaPage(ScribeClient& client, Inputs inputs, QWidget* parent = nullptr);
    ~ScribeQaPage() override;

    ScribeQaController* controller() const { return m_qa.get(); }
    QLineEdit* input() const { return m_input; }
    DetailTouch* sendButton() const { return m_send; }
    DetailTouch* deepButton() const { return m_deep; }
    DetailTouch* backButton() const { return m_back; }
    DetailTouch* retryButton() const { return m_retry; }
    ScribeAudio* audioBar() const { return m_audio; }
    QLabel* errorLabel() const { return m_error; }
    /// The rows of the entries, oldest first.
    QList<QWidget*> rows() const { return m_rows; }
    /// How often the conversation was drawn (streamed events are drawn once per frame).
    int renderCount() const { return m_renders; }
    /// Draws now what a pending frame would draw.
    void flush();
    /// Copies entry `index` and shows "复制成功".
    void copyEntry(qsizetype index);
    /// Plays a cited moment: reveals the audio bar and seeks it.
    void cite(const QString& moment);

Q_SIGNALS:
    void closeRequested();

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    void scheduleRender();
    void render();
    QWidget* entryRow(qsizetype index);
    void scrollToEnd();
    void closePage();

    std::unique_ptr<ScribeQaController> m_qa;
    Inputs m_in;
    std::unique_ptr<ScribeAudioController> m_seek;
    DetailTouch* m_back = nullptr;
    QScrollArea* m_scroll = nullptr;
    QWidget* m_list = nullptr;
    QVBoxLayout* m_listColumn = nullptr;
    QWidget* m_empty = nullptr;
    QList<QWidget*> m_rows;
    QList<QString> m_rowKeys;
    QWidget* m_errorRow = nullptr;
    QLabel* m_error = nullptr;
    DetailTouch* m_retry = nullptr;
    ScribeAudio* m_audio = nullptr;
    DetailTouch* m_deep = nullptr;
    ScribeRoundFace* m_deepOn = nullptr;
    ScribeRoundFace* m_deepOff = nullptr;
    QLineEdit* m_input = nullptr;
    DetailTouch* m_send = nullptr;
    ScribeRoundFace* m_sendFace = nullptr;
    bool m_renderPending = false;
    bool m_closing = false;
    int m_renders = 0;
};

} // namespace pelican
