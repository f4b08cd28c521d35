#pragma once

#include <QColor>
#include <QString>

#include <optional>

namespace pelican {

/// A number's text style: tabular figures, colour, size, weight, letter spacing, line height.
struct SduiTextStyle {
    QColor color;
    double size = 14;
    int weight = 400;
    /// Line height as a multiple of the size.
    double height = 1.0;
    std::optional<double> letterSpacing;
    bool tabularFigures = false;
};

/// The workbench colours in a light and a dark variant. Templates name them by token: "$"
/// followed by the token name ("$primary", "$primary_soft", ...).
struct SduiPalette {
    enum class Brightness { Light, Dark };

    QColor ink;
    QColor muted;
    QColor line;
    QColor bg;
    QColor paper;
    QColor primary;
    QColor primarySoft;
    QColor success;
    QColor warning;
    QColor danger;
    QColor info;
    QColor body;
    QColor subtle;
    QColor hint;
    QColor paperDim;
    QColor primaryDeep;
    QColor warningSoft;
    QColor dangerSoft;
    QColor successSoft;
    QColor badge;
    QColor glass;
    QColor glassBorder;
    Brightness brightness = Brightness::Light;

    static const SduiPalette& light();
    static const SduiPalette& dark();
    /// The dark palette for a dark colour scheme, else the light one.
    static const SduiPalette& forScheme(bool dark);

    bool isDark() const { return brightness == Brightness::Dark; }

    /// The colour of a token text such as "$primary" ("$transparent" is fully transparent);
    /// none for any other text.
    std::optional<QColor> token(const QString& token) const;

    /// Tabular figures in `color` at `size`.
    static SduiTextStyle numStyle(QColor color, double size, double height = 1.0,
        std::optional<double> spacing = std::nullopt, int weight = 700);
};

} // namespace pelican
