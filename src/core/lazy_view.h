#pragma once

#include <atomic>
#include <memory>
#include <utility>

namespace pelican {

/// A value derived from some fields of a record, computed on first use and kept together with
/// the inputs (`Key`) it came from. A record whose fields were changed since computes afresh, so
/// a kept value always equals a fresh computation. Copies of the record carry the computed value
/// along. Reading from several threads at once is safe (at worst both compute).
/// A view is not part of its record's value: any two views compare equal.
///   LazyView<QString, std::optional<Meta>> m_meta;
///   auto meta = m_meta.get(content, [](const QString& c) { return Meta::fromContent(c); });
template<typename Key, typename Value>
class LazyView {
public:
    LazyView() = default;
    LazyView(const LazyView& other)
        : m_entry(other.m_entry.load(std::memory_order_acquire))
    {
    }
    LazyView& operator=(const LazyView& other)
    {
        if (this != &other)
            m_entry.store(other.m_entry.load(std::memory_order_acquire), std::memory_order_release);
        return *this;
    }
    ~LazyView() = default;

    bool operator==(const LazyView&) const { return true; }

    /// The value computed from `key`: the kept one when its key equals `key`, else
    /// `compute(key)`, which is then kept. The pointer keeps the value alive; never null.
    template<typename Compute>
    std::shared_ptr<const Value> get(const Key& key, Compute&& compute) const
    {
        std::shared_ptr<const Entry> entry = m_entry.load(std::memory_order_acquire);
        if (!entry || !(entry->key == key)) {
            entry = std::make_shared<const Entry>(Entry { key, std::forward<Compute>(compute)(key) });
            m_entry.store(entry, std::memory_order_release);
        }
        const Value* value = &entry->value;
        return std::shared_ptr<const Value>(std::move(entry), value);
    }

private:
    struct Entry {
        Key key;
        Value value;
    };
    mutable std::atomic<std::shared_ptr<const Entry>> m_entry;
};

} // namespace pelican
