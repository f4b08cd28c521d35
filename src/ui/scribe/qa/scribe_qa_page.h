#pragma once

#include "model/markdown/md_block.h"
#include "scribe/scribe_qa.h"
#include "ui/kit/navigation/clock_animation.h"
#include "ui/platform/external_url_launcher.h"

#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class QFrame;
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
class ScribeQaTableLayout;
class ScribeQaController;
class ScribeRoundFace;
class SpanTextView;
struct MarkdownLinkDescriptor;
struct TextSpan;

/// One answer rendered from its visible Markdown: headings, paragraphs, bullets, code panels and
/// tables, with citation chips that play the cited moment when `onCite` is given.
class ScribeQaMarkdown : public QWidget {
    Q_OBJECT
public:
    using OnCite = std::function<void(const QString& moment)>;

    ScribeQaMarkdown(const QString& text, ScribeQaCitations citations, OnCite onCite,
        ExternalUrlLauncher launcher = {}, QWidget* parent = nullptr);
    ~ScribeQaMarkdown() override;

    /// The paragraph views, in order (table cells included). A long paragraph streamed in comes
    /// as several views, each going on from the one before on the next line.
    QList<SpanTextView*> paragraphs() const;
    /// Whether `view` goes on with the paragraph of the view before it.
    static bool continuesParagraph(const SpanTextView* view);
    /// Plays a citation or opens a link of the answer, as a tap on it does.
    void activateLink(const MarkdownLinkDescriptor& link);
    /// Goes on with `text`, which starts with the text shown so far (a streamed answer): the
    /// blocks before its last blank line outside code stay as they are, only the rest is read
    /// and drawn again, so a long answer costs its length once. The blocks read again are
    /// deleted at once: do not call it from inside their own event handlers.
    void extend(QStringView text);
    /// Whether `text` goes on from what it shows (so `extend` can take it).
    bool continuesWith(QStringView text) const { return text.startsWith(m_shown); }
    /// New citations (the answer's end brings them): only the paragraphs with markers are made
    /// again.
    void setCitations(ScribeQaCitations citations);

private:
    class Stack;
    struct LiveParagraph;
    struct LiveList;
    struct LiveCode;
    /// `cell`: the text of a table cell.
    SpanTextView* textView(const QString& text, qreal size, int weight, bool parseInline, bool cell = false);
    /// A text view of the answer's look, without spans yet; `cell` makes it a table cell's.
    SpanTextView* newTextView(bool cell = false);
    /// One view for the items of a list (each its own paragraph, 2 apart).
    SpanTextView* listView(const QStringList& items);
    /// The spans of list items after `length` characters of the view (`items` of them before).
    QList<TextSpan> listSpansOf(const QStringList& items, const QString& blockKey, qsizetype length, qsizetype before) const;
    /// A code panel holding `text`, and its text view.
    QFrame* codePanel(const QString& text, SpanTextView** view = nullptr);
    /// The spans of one text; links are keyed `blockKey` and counted from `offset`, and
    /// `settled` learns how much of them more text leaves as they are.
    QList<TextSpan> spansOf(QStringView text, qreal size, int weight, bool parseInline, const QString& blockKey,
        qsizetype offset, ScribeQaSettled* settled = nullptr) const;
    /// Makes the paragraph that ends the text shown (one line, drawn in `box`) go on in place.
    void startLiveParagraph(SpanTextView* view, QWidget* box, QStringView rest);
    /// Goes on with that paragraph when the text only grew within its line: its settled runs
    /// stay and only the rest is read and laid out again. False when it cannot.
    bool extendLiveParagraph(QStringView text);
    /// Reads the paragraph's text after its settled runs again (`rest`: the text read on).
    void settleLiveParagraph(LiveParagraph& live, QStringView rest);
    QString liveParagraphText() const;
    /// Reads the text after `m_restart` on: the live blocks, then the blocks before the last
    /// final place kept, the rest drawn anew.
    void readOn(QStringView text);
    /// Marks the first view of `box` as going on with the paragraph kept before it.
    static void markContinued(QWidget* box);
    void setSpansOf(SpanTextView* view, const QString& text, qreal size, int weight, bool parseInline);
    void addBlocks(const QList<MdBlock>& blocks, QVBoxLayout* column);
    /// A list the kept text ends with goes on in place: its items come in `items` (after a
    /// paragraph's gap when `gap`), and a bullet still being written is drawn in it too.
    void startLiveList(const QStringList& items, bool gap);
    void addLiveListItems(const QStringList& items);
    void draftLiveListItem(QStringView item);
    void clearLiveListDraft();
    /// Something else follows: the list takes no more items.
    void closeLiveList();
    /// A code block that opens at the text read on (and stays open) goes on in place, its lines
    /// added to one panel.
    bool startLiveCode(QStringView text);
    /// Adds the code's new lines; false once its fence closed it (the rest is read as usual).
    bool extendLiveCode(QStringView text);
    /// Puts `box` (finished blocks, or a holder of such) last into the open holder of `level`.
    void keep(QWidget* box, int level);
    /// A table that heads the text read on is kept as it streams, its rows added in place.
    bool startLiveTable(QStringView text);
    /// Adds the rows that came to the live table; false once it ended (the rest is read as usual).
    bool extendLiveTable(QStringView text);
    /// One row of `columns` cells at `row`; `made` collects the cells when given.
    void addTableRow(ScribeQaTableLayout* cells, const QStringList& values, qsizetype columns, int row, bool bold,
        QList<QPointer<QWidget>>* made);

    ScribeQaCitations m_citations;
    OnCite m_onCite;
    ExternalUrlLauncher m_launcher;
    Stack* m_column;
    int m_blockIndex = 0;
    /// Where the text read again on `extend` starts, the layout items before it (holders of
    /// finished blocks), the holder still filling at each level, and the table cells its tables
    /// may still hold.
    qsizetype m_restart = 0;
    int m_keptItems = 0;
    Stack* m_open[2] = {};
    qsizetype m_tableCells = 0;
    /// The table still taking rows, its width and cells so far, and the cells of a row still
    /// being written (shown, replaced on the next call).
    QPointer<ScribeQaTableLayout> m_liveTable;
    qsizetype m_liveColumns = 0;
    qsizetype m_liveCells = 0;
    QList<QPointer<QWidget>> m_liveDraft;
    QString m_shown;
    /// The last kept block is a paragraph cut at a line end, which may go on.
    bool m_openParagraph = false;
    std::unique_ptr<LiveParagraph> m_live;
    std::unique_ptr<LiveList> m_liveList;
    std::unique_ptr<LiveCode> m_liveCode;
    /// The live paragraph whose line ended this time, while the blocks read now may take it.
    std::unique_ptr<LiveParagraph> m_endedLive;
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
        /// Opens the answers' links; the system's browser when empty.
        ExternalUrlLauncher launcher {};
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
    void showEvent(QShowEvent* event) override;

private:
    void scheduleRender();
    void render();
    /// The send button's action and look for what the controller allows now.
    void updateSend();
    /// What a row was made from; `markdown` is its answer view while it has one.
    struct RowState {
        quint64 serial = 0;
        qsizetype size = 0;
        bool answering = false;
        qsizetype visible = 0;
        ScribeQaVisibleScan scan;
        QPointer<ScribeQaMarkdown> markdown;
    };
    /// The row of entry `index`; `reuse` is the answer view streamed so far, which the finished
    /// row keeps when its text goes on from it.
    QWidget* entryRow(qsizetype index, QPointer<ScribeQaMarkdown>* markdown, ScribeQaMarkdown* reuse = nullptr);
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
    QList<RowState> m_rowStates;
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
    ClockAnimation m_scrollEase;
    bool m_renderPending = false;
    bool m_scrollPending = false;
    bool m_closing = false;
    bool m_shownOnce = false;
    int m_renders = 0;
};

} // namespace pelican
