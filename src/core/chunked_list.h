/*
 * Stores a sequence as a vector of shared pointers to chunks of up to 256 values, plus the total
 * count. Each chunk before the last is full, which lets an index be split into chunk and offset by
 * plain division. Writes happen at the end: push_back and truncate check whether the last chunk
 * belongs to this list alone and otherwise replace it with a private copy. Iterators hold the list
 * and an index and read through operator[], so they follow the list rather than a block of memory.
 */
#pragma once

#include <compare>
#include <cstddef>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <vector>

namespace pelican {

/// A list read by index whose copies share fixed-size chunks: copying it copies one pointer per
/// chunk, and appending to a copy copies at most its last chunk. A list held by others is never
/// changed through them: a chunk is written in place only while this list alone holds it.
template <typename T>
class ChunkedList {
public:
    // Larger chunks make copying a list cheaper but the first append to a copy dearer: 1000 values
    // take 4 chunks, so copying them copies 4 pointers.
    static constexpr std::size_t kChunkSize = 256;

    using value_type = T;
    using size_type = std::size_t;
    using difference_type = std::ptrdiff_t;
    using const_reference = const T&;
    using reference = const T&;

    // Stays usable when push_back adds or replaces a chunk, but the list object must outlive it
    // and keep its address.
    class const_iterator {
    public:
        using iterator_category = std::random_access_iterator_tag;
        using iterator_concept = std::random_access_iterator_tag;
        using value_type = T;
        using difference_type = std::ptrdiff_t;
        using pointer = const T*;
        using reference = const T&;

        const_iterator() = default;
        const_iterator(const ChunkedList* list, std::size_t index)
            : m_list(list)
            , m_index(index)
        {
        }
        reference operator*() const { return (*m_list)[m_index]; }
        pointer operator->() const { return &(*m_list)[m_index]; }
        reference operator[](difference_type n) const { return (*m_list)[std::size_t(difference_type(m_index) + n)]; }
        const_iterator& operator++()
        {
            ++m_index;
            return *this;
        }
        const_iterator operator++(int)
        {
            auto old = *this;
            ++m_index;
            return old;
        }
        const_iterator& operator--()
        {
            --m_index;
            return *this;
        }
        const_iterator operator--(int)
        {
            auto old = *this;
            --m_index;
            return old;
        }
        const_iterator& operator+=(difference_type n)
        {
            m_index = std::size_t(difference_type(m_index) + n);
            return *this;
        }
        const_iterator& operator-=(difference_type n) { return *this += -n; }
        friend const_iterator operator+(const_iterator it, difference_type n) { return it += n; }
        friend const_iterator operator+(difference_type n, const_iterator it) { return it += n; }
        friend const_iterator operator-(const_iterator it, difference_type n) { return it -= n; }
        friend difference_type operator-(const const_iterator& a, const const_iterator& b)
        {
            return difference_type(a.m_index) - difference_type(b.m_index);
        }
        // Compares the index alone, so both iterators must come from the same list.
        friend bool operator==(const const_iterator& a, const const_iterator& b) { return a.m_index == b.m_index; }
        friend auto operator<=>(const const_iterator& a, const const_iterator& b) { return a.m_index <=> b.m_index; }

    private:
        const ChunkedList* m_list = nullptr;
        std::size_t m_index = 0;
    };
    using iterator = const_iterator;
    using const_reverse_iterator = std::reverse_iterator<const_iterator>;
    using reverse_iterator = const_reverse_iterator;

    ChunkedList() = default;
    ChunkedList(std::initializer_list<T> values)
    {
        for (const auto& value : values)
            push_back(value);
    }
    template <typename It>
    ChunkedList(It first, It last)
    {
        for (; first != last; ++first)
            push_back(*first);
    }

    std::size_t size() const { return m_size; }
    bool empty() const { return m_size == 0; }
    // There is no range check: i must be below size(). Index 300 lies in chunk 1 at offset 44.
    const T& operator[](std::size_t i) const { return (*m_chunks[i / kChunkSize])[i % kChunkSize]; }
    const T& at(std::size_t i) const
    {
        if (i >= m_size)
            throw std::out_of_range("ChunkedList::at");
        return (*this)[i];
    }
    const T& front() const { return (*this)[0]; }
    // The list must not be empty: with size 0, m_size - 1 wraps round to the largest size_t.
    const T& back() const { return (*this)[m_size - 1]; }
    const_iterator begin() const { return const_iterator(this, 0); }
    // The end index is fixed at the call, so values appended later lie beyond it.
    const_iterator end() const { return const_iterator(this, m_size); }
    const_iterator cbegin() const { return begin(); }
    const_iterator cend() const { return end(); }
    const_reverse_iterator rbegin() const { return const_reverse_iterator(end()); }
    const_reverse_iterator rend() const { return const_reverse_iterator(begin()); }

    // Reserves room for chunk pointers, not for values, rounding up: n = 300 gives 555 / 256 = 2
    // slots.
    void reserve(std::size_t n) { m_chunks.reserve((n + kChunkSize - 1) / kChunkSize); }
    void push_back(T value)
    {
        // A multiple of 256, zero included, means no chunk has room left, so a fresh one is
        // started and nothing shared needs copying.
        if (m_size % kChunkSize == 0) {
            m_chunks.push_back(std::make_shared<Chunk>());
            // With full capacity up front, later appends do not reallocate the chunk, so
            // references to its values stay valid while it lives.
            m_chunks.back()->reserve(kChunkSize);
        } else {
            ownLastChunk();
        }
        m_chunks.back()->push_back(std::move(value));
        ++m_size;
    }
    /// Keeps the first `n` values; the chunks wholly inside stay shared.
    void truncate(std::size_t n)
    {
        if (n >= m_size)
            return;
        // Rounds up to the chunks still needed: cutting 1000 values to 300 keeps 2 of 4 chunks,
        // and the second is then cut to 300 % 256 = 44 values.
        m_chunks.resize((n + kChunkSize - 1) / kChunkSize);
        m_size = n;
        // On a chunk boundary the remaining chunks are all full, or none is left for n = 0, so no
        // chunk has to be cut.
        if (n % kChunkSize == 0)
            return;
        auto& last = m_chunks.back();
        if (last.use_count() == 1) {
            last->resize(n % kChunkSize);
        } else {
            // Another list still reads this chunk, so its head is copied instead of shortened in
            // place, and just this list's pointer is switched.
            auto head = std::make_shared<Chunk>();
            head->reserve(kChunkSize);
            head->assign(last->begin(), last->begin() + std::ptrdiff_t(n % kChunkSize));
            last = std::move(head);
        }
    }
    void clear()
    {
        m_chunks.clear();
        m_size = 0;
    }

    /// Whether both lists hold the very same chunks: then they are equal without a look inside.
    bool sharesAllWith(const ChunkedList& other) const { return m_chunks == other.m_chunks; }

    friend bool operator==(const ChunkedList& a, const ChunkedList& b)
    {
        if (a.m_size != b.m_size)
            return false;
        // Equal sizes mean equal chunk counts, so c is valid in both lists. Values are compared
        // only where the chunk pointers differ.
        for (std::size_t c = 0; c < a.m_chunks.size(); ++c) {
            if (a.m_chunks[c] != b.m_chunks[c] && *a.m_chunks[c] != *b.m_chunks[c])
                return false;
        }
        return true;
    }

private:
    using Chunk = std::vector<T>;

    // Makes the last chunk writable for push_back. It needs at least one chunk, which holds there
    // because the size is not a multiple of 256.
    void ownLastChunk()
    {
        auto& last = m_chunks.back();
        if (last.use_count() == 1)
            return;
        auto own = std::make_shared<Chunk>();
        // Reserving before the assign keeps room for a full chunk; a plain copy could reallocate
        // and move its values on the next append.
        own->reserve(kChunkSize);
        own->assign(last->begin(), last->end());
        last = std::move(own);
    }

    std::vector<std::shared_ptr<Chunk>> m_chunks;
    std::size_t m_size = 0;
};

} // namespace pelican
