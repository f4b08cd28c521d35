#pragma once

#include "core/life_guard.h"
#include "core/task.h"
#include "scribe/scribe_action_item.h"
#include "scribe/scribe_environment.h"
#include "scribe/scribe_meeting_form.h"
#include "scribe/scribe_meeting_record.h"
#include "state/directory/person_picker_page_model.h"
#include "ui/scribe/recording/scribe_recording_panel.h"

#include <QList>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class QLabel;
class QScrollArea;
class QVBoxLayout;

namespace pelican {

class DetailMinutesDocument;
class DetailTouch;
class ImPickerPlatform;
class ScribeAudioController;
class ScribeClient;
class ScribeDetailModel;
class ScribeRuntime;
class ScribeStaffDirectory;

/// One meeting record: the waiting view with its recording panel, the processing and failure
/// views, and the finished minutes with audio, tabs and the question entry; share and edit in
/// the header. Keeps itself current with a 10 s poll while the record is in progress. F5
/// reloads.
class ScribeDetailPage : public QWidget {
    Q_OBJECT
public:
    using PickShare = std::function<Task<std::optional<QList<ScribeParticipant>>>()>;

    struct Inputs {
        qint64 recordId = 0;
        /// Its queue and recorder back the recording panel; none: no recording panel and no
        /// upload state of the meeting's drafts.
        std::shared_ptr<ScribeRuntime> runtime {};
        /// "pick": the recording panel opens the audio file picker at once.
        std::optional<QString> action {};
        /// The people pickers' recent people; without it they only search.
        PersonPickerPageModel::BrowseRecent browseRecentPeople {};
        bool desktop = true;
        /// The audio file dialog of the recording panel; the system one when none.
        std::shared_ptr<ImPickerPlatform> picker {};
        /// The people picker of the share; the Scribe staff picker when none.
        PickShare pickShare {};
    };

    /// One of the tabs of the finished view: its value (0 minutes, 1 transcript, 2 items) and
    /// label.
    struct Tab {
        int value = 0;
        QString label;
    };

    /// `client`, `directory` and `environment` outlive the page (the runtime's when it is
    /// given).
    ScribeDetailPage(ScribeClient& client, ScribeStaffDirectory& directory, const ScribeEnvironment& environment,
        Inputs inputs, QWidget* parent = nullptr);
    ~ScribeDetailPage() override;

    ScribeDetailModel* model() const { return m_model; }
    /// "waiting", "processing", "failed", "done", "error", "loading" or "switched".
    QString view() const { return m_view; }
    QString titleText() const { return m_title; }
    const QList<Tab>& tabs() const { return m_tabs; }
    int tab() const { return m_tab; }
    void selectTab(int value);
    bool isCompact() const { return m_compact; }
    /// The scroll area of the finished view, else null. One for the page's life: rebuilds of
    /// the finished view keep it, its offset and the selection in it.
    QScrollArea* scrollArea() const { return m_finished ? m_scroll : nullptr; }
    /// The view of the selected tab (minutes panel, transcript or items).
    QWidget* tabContent() const { return m_tabContent; }
    ScribeRecordingPanel* recordingPanel() const { return m_panel; }
    /// The widget of the current body (the view's content).
    QWidget* body() const { return m_body; }

    Task<> share();
    Task<> edit();
    Task<> ask();

Q_SIGNALS:
    /// The page asks to go (the no-runtime buttons carry {"action", "title"}).
    void closeRequested();

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void refresh();
    void rebuildHeader();
    void rebuildBody();
    QWidget* buildWaiting();
    QWidget* buildProcessing();
    QWidget* buildFinished();
    /// Brings a shown finished view up to the model: relabels the tabs, replaces the heading or
    /// the tab content only where what they show changed; the offset stays where it was.
    void updateFinished();
    QWidget* buildHeading();
    /// What the heading shows, and what the selected tab's content shows.
    struct ContentKey {
        int tab = -1;
        /// 0 minutes, 1 transcript, 2 items.
        int kind = 0;
        QString text;
        QList<ScribeActionItem> items;
        quint64 document = 0;
        bool operator==(const ContentKey&) const = default;
    };
    QString headingSignature() const;
    ContentKey contentKey() const;
    void replaceTabContent();
    /// Takes the scroll area out of the finished view before that view goes.
    void releaseScroll();
    void relabelTabs(QWidget* bar);
    QWidget* buildTabBar();
    void fillTabBar(QWidget* bar);
    QWidget* buildTabContent();
    QWidget* refreshButton();
    void onScrolled(int offset);
    void setCompact(bool compact);
    void placeOverlays();
    void closePage(std::optional<QVariant> result = std::nullopt);
    void notice(const QString& text);

    ScribeClient& m_client;
    ScribeStaffDirectory& m_directory;
    ScribeEnvironment m_environment;
    Inputs m_in;
    ScribeDetailModel* m_model = nullptr;
    std::shared_ptr<DetailMinutesDocument> m_document;
    quint64 m_documentRevision = 0;
    QString m_documentHtml;
    std::unique_ptr<ScribeAudioController> m_audio;
    bool m_autoPicked = false;
    int m_tab = 0;
    QList<Tab> m_tabs;
    bool m_compact = false;
    int m_lastOffset = 0;
    QString m_view;
    QString m_title;
    QString m_headerSignature;
    QString m_bodySignature;
    /// What of the meeting the waiting, processing or failed view was drawn from; a poll that
    /// brings the same keeps the view (its open lists and scroll).
    std::optional<ScribeMeetingRecord> m_bodyRecord;
    QVBoxLayout* m_column = nullptr;
    QWidget* m_headerHost = nullptr;
    QWidget* m_bodyHost = nullptr;
    QWidget* m_body = nullptr;
    QScrollArea* m_scroll = nullptr;
    QWidget* m_finished = nullptr;
    QVBoxLayout* m_finishedColumn = nullptr;
    QWidget* m_heading = nullptr;
    QString m_headingSignature;
    QWidget* m_tabContent = nullptr;
    ContentKey m_contentKey;
    /// Counts the minutes documents made; a reload of unchanged minutes without ticks keeps its own.
    quint64 m_documentGeneration = 0;
    QWidget* m_tabBar = nullptr;
    QWidget* m_pinnedTabs = nullptr;
    QWidget* m_tabContentHost = nullptr;
    QWidget* m_askBar = nullptr;
    QWidget* m_askButton = nullptr;
    QPointer<ScribeRecordingPanel> m_panel;
    bool m_closing = false;
    LifeGuard m_life;
};

/// The tabs of a finished record: minutes always; the transcript when there is one (or the
/// minutes hold "#p-full"); the items ("事项 N") or the minutes' to-dos ("待办", "待办 N").
QList<ScribeDetailPage::Tab> scribeDetailTabs(
    const DetailMinutesDocument& document, const ScribeMeetingRecord& detail, qsizetype itemCount);

} // namespace pelican
