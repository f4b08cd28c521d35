#pragma once

#include <QIcon>
#include <QWidget>

#include <functional>

class QLabel;
class QVBoxLayout;

namespace pelican {

class MemberSubmitBar;
class RoomChatController;
class StyledButton;

/// A full member page: the ambient detail background, a frosted bar with a round back button
/// ("返回", pops the page) and the title centred on one line, then the body.
class MemberPageShell : public QWidget {
    Q_OBJECT
public:
    explicit MemberPageShell(QString title, QWidget* parent = nullptr);

    void setTitle(const QString& title);
    QString title() const { return m_titleText; }
    QVBoxLayout* body() const { return m_body; }
    QWidget* backButton() const { return m_back; }
    /// Pops this page from its navigator (no answer); false when it is not a pushed route.
    bool closePage();

protected:
    /// The picker pages' body: the note, the status line, the rows and the submit bar, in tab
    /// order after the back button.
    void layOutPickerBody(const QString& note, QLabel* status, QWidget* list, MemberSubmitBar* bar);
    void resizeEvent(QResizeEvent* event) override;

private:
    void elideTitle();

    QString m_titleText;
    QLabel* m_title;
    QWidget* m_back;
    QVBoxLayout* m_body;
};

/// The back chevron of the room's pages.
QIcon roomBackIcon();

/// A line of small grey text on a tinted ground.
QLabel* makeMemberNotice(const QString& text, QWidget* parent = nullptr);
/// One line of grey status text, hidden while empty.
QLabel* makeMemberInlineStatus(QWidget* parent = nullptr);
/// Shows the message of the room's running or last group command, or hides the line.
void showCommandStatus(QLabel* status, const RoomChatController* controller);

/// The white bar along the bottom: a summary on the left, the submit button on the right.
class MemberSubmitBar final : public QWidget {
    Q_OBJECT
public:
    MemberSubmitBar(QString buttonKey, QString label, bool destructive, std::function<void()> onTap,
        QWidget* parent = nullptr);

    void setSummary(const QString& text);
    void setButtonEnabled(bool enabled);
    QString summary() const;
    StyledButton* button() const { return m_button; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QLabel* m_summary;
    StyledButton* m_button;
};

} // namespace pelican
