#pragma once

#include "core/life_guard.h"
#include "core/task.h"
#include "scribe/scribe_meeting_form_model.h"
#include "state/directory/person_picker_page_model.h"

#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class QLabel;
class QLineEdit;
class QScrollArea;
class QVBoxLayout;

namespace pelican {

class DetailTouch;
class MobileSettingsSwitch;
class ScribeFormTap;
class ScribeVoiceCompose;
class ScribeStaffDirectory;
class ScribeVoicePcmSource;

/// Books a meeting ahead of its recording, or edits a booked one. Answers the meeting's id
/// through `finished` when saved (by the form or by the compose service), nothing on "取消".
class ScribeMeetingForm : public QWidget {
    Q_OBJECT
public:
    using PickPeople = std::function<Task<std::optional<QList<ScribeParticipant>>>(QList<ScribeParticipant> selected)>;
    using PickTime = std::function<Task<std::optional<ScribeMeetingTime>>(
        std::optional<QDateTime> start, std::optional<QDateTime> end)>;

    struct Inputs {
        /// The meeting's detail when editing; none when booking.
        std::optional<ScribeMeetingRecord> record {};
        /// The people picker's recent people; without it the picker only searches.
        PersonPickerPageModel::BrowseRecent browseRecentPeople {};
        bool desktop = true;
        /// The people picker; the Scribe staff picker when absent.
        PickPeople pickPeople {};
        /// The time picker; the time sheet when absent.
        PickTime pickTime {};
        /// The microphone of the voice panel; the default input when absent.
        std::function<std::unique_ptr<ScribeVoicePcmSource>()> microphone {};
    };

    /// `client` and `directory` outlive the form.
    ScribeMeetingForm(ScribeClient& client, ScribeStaffDirectory& directory, Inputs inputs, QWidget* parent = nullptr);
    ~ScribeMeetingForm() override;

    ScribeMeetingFormModel* model() const { return m_model.get(); }
    QLineEdit* titleInput() const { return m_title; }
    ScribeFormTap* timeRow() const { return m_timeRow; }
    ScribeFormTap* peopleRow() const { return m_peopleRow; }
    QLabel* timeValue() const { return m_timeValue; }
    QLabel* peopleValue() const { return m_peopleValue; }
    MobileSettingsSwitch* autoSendSwitch() const { return m_autoSend; }
    DetailTouch* saveButton() const { return m_save; }
    DetailTouch* bottomSaveButton() const { return m_bottomSave; }
    DetailTouch* cancelButton() const { return m_cancel; }
    QLabel* errorLabel() const { return m_error; }
    ScribeVoiceCompose* voice() const { return m_voice; }
    /// The remove controls of the participant chips, in order.
    QList<DetailTouch*> chipRemovers() const { return m_removers; }

    Task<> pickTime();
    Task<> choosePeople();

Q_SIGNALS:
    /// The route ends: the meeting id when saved, none when cancelled.
    void finished(std::optional<qint64> meetingId);

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void refresh();
    void placeVoice();
    void rebuildChips();
    void end(std::optional<qint64> meetingId);

    std::unique_ptr<ScribeMeetingFormModel> m_model;
    ScribeStaffDirectory& m_directory;
    Inputs m_in;
    QScrollArea* m_scroll = nullptr;
    DetailTouch* m_cancel = nullptr;
    DetailTouch* m_save = nullptr;
    QLabel* m_saveText = nullptr;
    QLineEdit* m_title = nullptr;
    QLineEdit* m_location = nullptr;
    ScribeFormTap* m_timeRow = nullptr;
    QLabel* m_timeValue = nullptr;
    ScribeFormTap* m_peopleRow = nullptr;
    QLabel* m_peopleValue = nullptr;
    QWidget* m_chips = nullptr;
    QList<DetailTouch*> m_removers;
    QList<ScribeParticipant> m_chipPeople;
    MobileSettingsSwitch* m_autoSend = nullptr;
    QLabel* m_error = nullptr;
    QWidget* m_replyCard = nullptr;
    QLabel* m_reply = nullptr;
    DetailTouch* m_bottomSave = nullptr;
    ScribeVoiceCompose* m_voice = nullptr;
    bool m_ended = false;
    LifeGuard m_life;
};

} // namespace pelican
