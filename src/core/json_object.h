#pragma once

#include "core/json.h"

#include <nlohmann/json.hpp>

#include <tsl/ordered_map.h>

#include <compare>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <iterator>
#include <stdexcept>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace pelican {

/// SipHash-2-4 of `bytes` under the 128-bit key (`k0`, `k1`).
std::uint64_t sipHash24(std::uint64_t k0, std::uint64_t k1, std::string_view bytes) noexcept;

/// `sipHash24` under a key drawn at random once per process, so that keys chosen to collide
/// cannot turn the lookups of an object into a search of all its keys.
std::uint64_t jsonKeyHash(std::string_view key) noexcept;

struct JsonKeyHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view key) const noexcept
    {
        return static_cast<std::size_t>(jsonKeyHash(key));
    }
};

/// The object type of `Json`: members in insertion order, found by hash. Erasing keeps the order
/// of the others (and costs a shift of the members after it, as in a vector). Only the members
/// `nlohmann::basic_json` uses are here; keys are never changed through an iterator.
template <class Key, class T, class IgnoredLess, class Allocator>
class JsonObject {
    using Member = std::pair<Key, T>;
    // A vector, not tsl's default deque, which allocates hundreds of bytes for an empty object.
    using Map = tsl::ordered_map<Key, T, JsonKeyHash, std::equal_to<>, std::allocator<Member>,
        std::vector<Member>>;

    template <class K>
    static constexpr bool isKey = std::is_convertible_v<const K&, std::string_view>;

public:
    using key_type = Key;
    using mapped_type = T;
    using value_type = Member;
    using size_type = std::size_t;
    using difference_type = std::ptrdiff_t;
    using reference = value_type&;
    using const_reference = const value_type&;
    // basic_json takes the heterogeneous lookups (`find(std::string_view)`) from this.
    using key_compare = std::equal_to<>;

    template <bool Const>
    class Iterator {
        using Base = std::conditional_t<Const, typename Map::const_iterator, typename Map::iterator>;

    public:
        using iterator_category = std::bidirectional_iterator_tag;
        using value_type = Member;
        using difference_type = std::ptrdiff_t;
        using reference = std::conditional_t<Const, const Member&, Member&>;
        using pointer = std::conditional_t<Const, const Member*, Member*>;

        Iterator() = default;
        explicit Iterator(Base base)
            : m_base(base)
        {
        }
        template <bool WasConst>
            requires(Const && !WasConst)
        Iterator(const Iterator<WasConst>& other) // NOLINT(google-explicit-constructor)
            : m_base(other.base())
        {
        }

        // tsl hands out members as const so that keys stay put; the values may change, and the
        // member itself is not a const object.
        reference operator*() const { return const_cast<reference>(*m_base); }
        pointer operator->() const { return &**this; }
        Iterator& operator++()
        {
            ++m_base;
            return *this;
        }
        Iterator operator++(int)
        {
            Iterator old = *this;
            ++m_base;
            return old;
        }
        Iterator& operator--()
        {
            --m_base;
            return *this;
        }
        Iterator operator--(int)
        {
            Iterator old = *this;
            --m_base;
            return old;
        }
        friend bool operator==(const Iterator& a, const Iterator& b) { return a.m_base == b.m_base; }

        Base base() const { return m_base; }

    private:
        Base m_base {};
    };
    using iterator = Iterator<false>;
    using const_iterator = Iterator<true>;

    JsonObject() = default;
    template <class It>
    JsonObject(It first, It last)
    {
        insert(first, last);
    }
    JsonObject(std::initializer_list<value_type> members) { insert(members.begin(), members.end()); }

    iterator begin() noexcept { return iterator(m_map.begin()); }
    iterator end() noexcept { return iterator(m_map.end()); }
    const_iterator begin() const noexcept { return const_iterator(m_map.cbegin()); }
    const_iterator end() const noexcept { return const_iterator(m_map.cend()); }
    const_iterator cbegin() const noexcept { return begin(); }
    const_iterator cend() const noexcept { return end(); }

    bool empty() const noexcept { return m_map.empty(); }
    size_type size() const noexcept { return m_map.size(); }
    size_type max_size() const noexcept { return m_map.max_size(); }
    void clear() noexcept { m_map.clear(); }

    /// Adds `key` with `value` at the end unless present; an existing member is left as it is.
    template <class K, class V>
    std::pair<iterator, bool> emplace(K&& key, V&& value)
    {
        return tryEmplace(std::forward<K>(key), std::forward<V>(value));
    }
    std::pair<iterator, bool> insert(const value_type& member) { return tryEmplace(member.first, member.second); }
    template <class It>
    void insert(It first, It last)
    {
        for (; first != last; ++first)
            tryEmplace(first->first, first->second);
    }

    template <class K>
    T& operator[](K&& key)
    {
        return tryEmplace(std::forward<K>(key)).first->second;
    }
    template <class K>
        requires isKey<K>
    T& at(const K& key)
    {
        return const_cast<T&>(std::as_const(*this).at(key));
    }
    template <class K>
        requires isKey<K>
    const T& at(const K& key) const
    {
        const auto it = m_map.find(std::string_view(key));
        if (it == m_map.end())
            throw std::out_of_range("key not found");
        return it->second;
    }

    template <class K>
        requires isKey<K>
    iterator find(const K& key)
    {
        return iterator(m_map.find(std::string_view(key)));
    }
    template <class K>
        requires isKey<K>
    const_iterator find(const K& key) const
    {
        return const_iterator(m_map.find(std::string_view(key)));
    }
    template <class K>
        requires isKey<K>
    size_type count(const K& key) const
    {
        return m_map.count(std::string_view(key));
    }

    iterator erase(const_iterator pos) { return iterator(m_map.erase(pos.base())); }
    iterator erase(const_iterator first, const_iterator last) { return iterator(m_map.erase(first.base(), last.base())); }
    template <class K>
        requires isKey<K>
    size_type erase(const K& key)
    {
        return m_map.erase(std::string_view(key));
    }

    // In member order, as before: objects with the same members in another order differ.
    friend bool operator==(const JsonObject& a, const JsonObject& b)
    {
        return a.m_map.values_container() == b.m_map.values_container();
    }
    friend auto operator<=>(const JsonObject& a, const JsonObject& b)
    {
        return a.m_map.values_container() <=> b.m_map.values_container();
    }

private:
    template <class K, class... Args>
    std::pair<iterator, bool> tryEmplace(K&& key, Args&&... args)
    {
        if constexpr (std::is_same_v<std::remove_cvref_t<K>, Key>) {
            auto [it, added] = m_map.try_emplace(std::forward<K>(key), std::forward<Args>(args)...);
            return { iterator(it), added };
        } else {
            if (auto it = m_map.find(std::string_view(key)); it != m_map.end())
                return { iterator(it), false };
            auto [it, added] = m_map.try_emplace(Key(std::forward<K>(key)), std::forward<Args>(args)...);
            return { iterator(it), added };
        }
    }

    Map m_map;
};

} // namespace pelican
