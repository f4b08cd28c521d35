#pragma once

#include "core/serial_queue.h"
#include "core/task.h"

#include <QString>

#include <optional>

namespace pelican {

/// Heights of the desktop composer card, in logical units.
struct ComposerCardMetrics {
    static constexpr double kMinHeight = 96;
    static constexpr double kImageMinHeight = 280;
    static constexpr double kDefaultMin = 148;
    static constexpr double kDefaultMax = 184;

    /// The default: 18 % of the window, clamped to 148..184.
    static double defaultHeight(double windowHeight);
    /// The tallest card: 60 % of the window, at least 96.
    static double maximumHeight(double windowHeight);
    /// The card shown: the user's height (or the default), at least 280 while the text holds an
    /// inline image, then clamped to 96..maximum, so a short window wins over the image minimum.
    static double cardHeight(double windowHeight, std::optional<double> userHeight, bool hasInlineImage);
    /// A height dragged to: clamped to 96..maximum.
    static double clampDragged(double windowHeight, double height);
};

/// The desktop card height the user chose, kept in "composer_height.json" of the documents
/// directory for the whole app. Saves and clears run one after another in call order; a failure
/// is silent and the chain goes on.
class ComposerHeightStore {
public:
    static constexpr double kMinStored = 96;
    static constexpr double kMaxStored = 2000;

    ComposerHeightStore();
    const QString& path() const { return m_path; }

    /// The stored height; none when missing, unreadable, not a number or outside 96..2000.
    /// Does not wait for pending writes.
    std::optional<double> load() const;
    Task<> save(double height);
    Task<> clear();
    /// Completes when every write so far has ended.
    SharedFuture<> idle() const { return m_queue.idle(); }

private:
    QString m_path;
    SerialQueue m_queue;
};

} // namespace pelican
