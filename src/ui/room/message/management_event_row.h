#pragma once

#include "protocol/im/im_management_event.h"

#include <QAbstractButton>
#include <QWidget>

#include <optional>

class QLabel;
class QScrollArea;

namespace pelican {

/// Wrapped, centred grey text cut to `maxLines` (0: all) with an ellipsis.
class ManagementEventSentence : public QWidget {
    Q_OBJECT
public:
    explicit ManagementEventSentence(QWidget* parent = nullptr);

    void setText(const QString& text);
    const QString& text() const { return m_text; }
    void setMaxLines(int lines);
    /// The lines as laid out at `width`, the last one elided when cut.
    QStringList linesAt(qreal width) const;

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    qreal lineHeight() const;

    QString m_text;
    int m_maxLines = 2;
};

/// The 44 by 44 chevron that expands and collapses a management row.
class ManagementEventChevron : public QAbstractButton {
    Q_OBJECT
public:
    explicit ManagementEventChevron(QWidget* parent = nullptr);
    void setExpanded(bool expanded);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    bool m_expanded = false;
};

/// One group management event in the timeline: a centred grey sentence, a chevron when the
/// event names more than two targets, and the history line of an invitation. The row keeps
/// whether it is expanded for as long as it lives.
class ManagementEventRow : public QWidget {
    Q_OBJECT
public:
    ManagementEventRow(ImManagementEvent event, std::optional<QString> myPrincipal, QWidget* parent = nullptr);

    const ImManagementEvent& event() const { return m_event; }
    bool isExpanded() const { return m_expanded; }
    void setExpanded(bool expanded);
    /// Null when the event cannot expand.
    ManagementEventChevron* chevron() const { return m_chevron; }
    ManagementEventSentence* sentence() const { return m_sentence; }
    /// The scroll area of the expanded sentence (hidden while collapsed).
    QScrollArea* scrollArea() const { return m_scroll; }
    QLabel* secondary() const { return m_secondary; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void rebuild();

    ImManagementEvent m_event;
    std::optional<QString> m_myPrincipal;
    bool m_expanded = false;
    ManagementEventSentence* m_sentence = nullptr;
    QScrollArea* m_scroll = nullptr;
    ManagementEventChevron* m_chevron = nullptr;
    QLabel* m_secondary = nullptr;
};

} // namespace pelican
