#pragma once

#include <QAbstractButton>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

class QLabel;
class QVBoxLayout;

namespace pelican {

class BusySpinner;

/// The small line drawings of the choice pages.
enum class ChoiceGlyph { Building, Lock, Shop, Box, Refresh, Logout, Error };

/// A focusable painted button of the choice pages: Enter clicks it, hovering repaints it.
class ChoiceButtonBase : public QAbstractButton {
    Q_OBJECT
public:
    explicit ChoiceButtonBase(QWidget* parent = nullptr);

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
};

/// One entry of a choice page: a white card (radius 14, thin border) with a 46×46 tinted icon
/// box, one or two lines cut to one line each and a trailing mark (spinner, arrow or a text).
/// A dimmed card is drawn at 58 % opacity.
class ChoiceTile final : public ChoiceButtonBase {
    Q_OBJECT
public:
    struct Look {
        ChoiceGlyph glyph = ChoiceGlyph::Building;
        QString title;
        std::optional<QString> subtitle;
        bool spinning = false;
        /// Shown instead of the arrow when set and not spinning.
        std::optional<QString> trailingText;
        bool dimmed = false;
    };

    explicit ChoiceTile(Look look, QWidget* parent = nullptr);

    const Look& look() const { return m_look; }
    bool showsSpinner() const { return m_look.spinning; }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    Look m_look;
    BusySpinner* m_spinner = nullptr;
};

/// A text button with a leading glyph, or a small spinner in its place while busy; outlined
/// when asked.
class ChoiceActionButton final : public ChoiceButtonBase {
    Q_OBJECT
public:
    ChoiceActionButton(ChoiceGlyph glyph, QString text, bool outlined, QWidget* parent = nullptr);

    void setBusy(bool busy);
    bool isBusy() const { return m_busy; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    ChoiceGlyph m_glyph;
    bool m_outlined;
    bool m_busy = false;
    BusySpinner* m_spinner;
};

/// The frame of a choice page: an app bar with the title centred and "退出登录" on the right,
/// then a centred scrollable body at most `bodyMaxWidth` wide that the page fills again on
/// every new state.
class ChoicePageFrame : public QWidget {
    Q_OBJECT
public:
    ChoicePageFrame(QString title, int bodyMaxWidth, QString logoutKey, QWidget* parent = nullptr);

    ChoiceActionButton* logoutButton() const { return m_logout; }
    /// The column of the body, emptied; its widgets are deleted later, so a tap in progress
    /// may rebuild the page.
    QVBoxLayout* clearBody();
    /// A body that holds one centred state (spinner, empty or blocking text) in the page.
    void centreBody(bool centred);

Q_SIGNALS:
    void logoutTapped();

private:
    QWidget* m_content;
    QVBoxLayout* m_column;
    QWidget* m_columnHost;
    ChoiceActionButton* m_logout;
};

void paintChoiceGlyph(QPainter& p, ChoiceGlyph glyph, const QRectF& box, const QColor& color);
/// A label showing `glyph` in a square of `side`.
QLabel* choiceGlyphLabel(ChoiceGlyph glyph, int side, const QColor& color, QWidget* parent);
/// A page heading, or the grey line under it.
QLabel* choiceHeading(const QString& text, bool secondary, QWidget* parent);
/// The error text in a rounded, lightly tinted box.
QWidget* choiceErrorBox(const QString& text, const QString& key, QWidget* parent);
/// A large glyph above a centred text, then an outlined reload button (`key`) below.
QWidget* choiceBlockingState(ChoiceGlyph glyph, const QString& text, const QString& buttonLabel,
    const QString& key, std::function<void()> onTap, QWidget* parent);
/// A centred spinner, with a grey text under it when `text` is not empty.
QWidget* choiceLoadingState(const QString& text, QWidget* parent);

} // namespace pelican
