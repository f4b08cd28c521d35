#pragma once

#include "core/life_guard.h"
#include "core/task.h"
#include "scribe/scribe_client.h"
#include "scribe/scribe_meeting_record.h"
#include "scribe/scribe_queue.h"
#include "scribe/scribe_session.h"
#include "state/directory/person_picker_page_model.h"

#include <QHash>
#include <QPointer>
#include <QStringList>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class QLabel;
class QLineEdit;
class QStackedWidget;

namespace pelican {

class DetailTouch;
class ImFileActionsPlatform;
class ImPickerPlatform;
class ListChangeModel;
class ScribeListModel;
class ScribeRecordingPill;
class VirtualWidgetList;
class WorkbenchPageHeader;

/// The meeting list: the user's meetings by day, the recordings waiting in the upload queue,
/// search, and the way to record, book, open and delete meetings and to retry, drop, play or
/// export a queued recording. Leaving it during a recording hands the recording to the
/// floating pill. F5 reloads.
class ScribePage : public QWidget {
    Q_OBJECT
public:
    struct Inputs {
        ScribeSession session;
        /// After the first load, open the recording page when a recording runs.
        bool reopenRecording = false;
        /// Whether the signed-in identity is still the one the page opened for; empty: always.
        ScribeClient::IsCurrent isCurrent {};
        /// The people pickers' recent people; without it they only search.
        PersonPickerPageModel::BrowseRecent browseRecentPeople {};
        bool desktop = true;
        /// The audio file dialog of the recording screens; the system one when none.
        std::shared_ptr<ImPickerPlatform> picker {};
        /// The save dialog of "导出本地录音"; the system one when none.
        std::shared_ptr<ImFileActionsPlatform> saveDialog {};
    };

    explicit ScribePage(Inputs inputs, QWidget* parent = nullptr);
    ~ScribePage() override;

    ScribeListModel* model() const { return m_model; }
    VirtualWidgetList* list() const { return m_list; }
    QLineEdit* searchField() const { return m_search; }
    QLabel* subtitleLabel() const { return m_subtitle; }
    /// "开始笔录" (header or floating, by layout); null while hidden.
    DetailTouch* recordButton() const;
    ScribeRecordingPill* pill() const { return m_pill; }
    /// The keys of the list's items in order ("error", "pending-head", "draft:<key>",
    /// "section:<label>", "row:<id>", "empty", "spinner").
    const QStringList& itemKeys() const { return m_keys; }
    /// The widget of the item with `key`, when built.
    QWidget* itemWidget(const QString& key) const;

    Task<> record();
    Task<> create();
    Task<> openDetail(ScribeMeetingRecord row, std::optional<QString> action = std::nullopt);
    Task<> deleteRow(ScribeMeetingRecord row);
    Task<> send(ScribeDraftPtr draft);
    Task<> discard(ScribeDraftPtr draft);
    Task<> localAudio(ScribeDraftPtr draft);

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    struct Item {
        QString key;
        QString signature;
        /// The meeting a card shows; a changed one rebuilds the card.
        std::optional<ScribeMeetingRecord> row;
        std::function<QWidget*()> build;
    };
    void rebuild();
    QList<Item> items();
    QWidget* pendingCard(const ScribeDraftPtr& draft);
    QWidget* buildHeader();
    void minimize();
    void notice(const QString& text);
    void noticeFailure(const std::exception& error);
    void back();

    Inputs m_in;
    ScribeListModel* m_model = nullptr;
    QWidget* m_headerHost = nullptr;
    WorkbenchPageHeader* m_header = nullptr;
    QLabel* m_subtitle = nullptr;
    QLineEdit* m_search = nullptr;
    QStackedWidget* m_body = nullptr;
    VirtualWidgetList* m_list = nullptr;
    ListChangeModel* m_listModel = nullptr;
    QLabel* m_switched = nullptr;
    QWidget* m_headerActions = nullptr;
    DetailTouch* m_headerCreate = nullptr;
    DetailTouch* m_headerRecord = nullptr;
    QWidget* m_floating = nullptr;
    DetailTouch* m_floatCreate = nullptr;
    DetailTouch* m_floatRecord = nullptr;
    QWidget* m_pillHost = nullptr;
    ScribeRecordingPill* m_pill = nullptr;
    QString m_headerSignature;
    QStringList m_keys;
    QList<Item> m_items;
    bool m_minimized = false;
    LifeGuard m_life;
};

} // namespace pelican
