#pragma once

#include <QColor>
#include <QList>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

class QLabel;

namespace pelican {

class SduiGlyphButton;

/// Sizes of the header of desktop workbench pages.
struct WorkbenchPageHeaderTokens {
    QColor secondary = QColor::fromRgba(0xFF85888C);
    qreal titleSize = 18;
    int titleWeight = 600;
    qreal subtitleSize = 13;
    qreal backBox = 36;
    qreal gap = 8;
    qreal verticalPad = 8;
};
const WorkbenchPageHeaderTokens& workbenchPageHeaderTokens();

/// The header of desktop workbench pages (also the Scribe list and meeting pages): a back
/// button when `onBack` is given ("返回"), the title on one line cut with an ellipsis (one blank
/// when empty, so the height stays), the subtitle below it when not empty, then the actions.
class WorkbenchPageHeader : public QWidget {
    Q_OBJECT
public:
    struct Spec {
        QString title;
        std::optional<QString> subtitle;
        /// Absent: no back button.
        std::function<void()> onBack {};
        /// Shown at the right end; the header takes them.
        QList<QWidget*> actions;
        /// None: the default text colour.
        std::optional<QColor> titleColor;
        /// None: 85888C.
        std::optional<QColor> secondaryColor;
    };

    explicit WorkbenchPageHeader(Spec spec, QWidget* parent = nullptr);

    QLabel* titleLabel() const { return m_title; }
    QLabel* subtitleLabel() const { return m_subtitle; }
    SduiGlyphButton* backButton() const { return m_back; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void elide();

    QString m_titleText;
    QString m_subtitleText;
    QLabel* m_title = nullptr;
    QLabel* m_subtitle = nullptr;
    SduiGlyphButton* m_back = nullptr;
};

} // namespace pelican
