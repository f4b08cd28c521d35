#pragma once

#include <QHash>
#include <QString>

#include <memory>
#include <typeindex>

namespace pelican {

/// What stateful nodes of one page keep between the page's rebuilds (the open state of a
/// section, the chosen tab, a form's values), by the node's place in the page. A state lives
/// while some view holds it: a rebuild builds the new views (which take the state again)
/// before the old ones go, so a node that stays at its place keeps its state and one that
/// left the page drops it with its last view. UI thread only.
class SduiViewStates {
public:
    /// The state of type `T` at `slot`, made by `make` when there is none (or one of another
    /// type) still held.
    template <typename T, typename Make>
    std::shared_ptr<T> obtain(const QString& slot, Make&& make)
    {
        Entry& entry = m_entries[slot];
        if (entry.type == std::type_index(typeid(T))) {
            if (auto held = entry.state.lock())
                return std::static_pointer_cast<T>(held);
        }
        std::shared_ptr<T> made = make();
        entry = Entry { made, std::type_index(typeid(T)) };
        prune();
        return made;
    }
    int size() const { return int(m_entries.size()); }

private:
    struct Entry {
        std::weak_ptr<void> state;
        std::type_index type = std::type_index(typeid(void));
    };
    /// Drops entries whose state went, now and then, so the table stays as large as the page.
    void prune();

    QHash<QString, Entry> m_entries;
    int m_sincePrune = 0;
};

} // namespace pelican
