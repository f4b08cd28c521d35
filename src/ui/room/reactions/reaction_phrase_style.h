#pragma once

#include "ui/kit/style/text_style.h"

#include <QColor>
#include <QIcon>
#include <QWidget>

#include <optional>

namespace pelican {

/// The display colour of a palette name ("blue", …, "sand"); none for anything else.
std::optional<QColor> reactionPaletteColor(const QString& name);
/// The editor's label of a palette name ("蓝色", …).
QString reactionPaletteLabel(const QString& name);

/// The colour a phrase is drawn in: its palette colour, else the fallback its reaction gets.
QColor reactionPhraseColor(const QString& text, const std::optional<QString>& color);

/// Size 12, weight 400, line height 1.15, in `color`.
TextStyle reactionPhraseTextStyle(const QColor& color);

/// A phrase as a small tinted badge: the text in the phrase colour on a 10 % ground with a
/// 25 % border, corner radius 3.
class ReactionPhraseBadge : public QWidget {
    Q_OBJECT
public:
    struct Options {
        /// Fills a cell: content centred, the text may shrink.
        bool fill = false;
        /// Drawn 4 after the text.
        std::optional<QIcon> trailing;
        qreal fontSize = 12;
        std::optional<qreal> minHeight;
    };

    ReactionPhraseBadge(QString text, std::optional<QString> color, Options options, QWidget* parent = nullptr);

    QColor color() const { return m_color; }
    const QString& text() const { return m_text; }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QFont textFont() const;

    QString m_text;
    QColor m_color;
    Options m_options;
};

} // namespace pelican
