/*
 * Records which rooms need their rows rebuilt as the per-room state behind those rows is written.
 * The table and the set each keep their data private and hold a pointer to a shared RoomMarks;
 * their writing methods mark the room key, or all rooms when the whole content changes, while
 * const reads leave the marks alone. Whoever builds the rows calls take() to receive the marks
 * gathered so far and start again from none. The RoomMarks object must outlive the containers that
 * point to it.
 */
#pragma once

#include <QHash>
#include <QSet>
#include <QString>

#include <utility>

namespace pelican {

/// Rooms whose conversation row may look different since the marks were last taken. Starts as
/// "every room": nothing was built yet.
class RoomMarks {
public:
    void mark(const QString& roomId)
    {
        // Once all rooms are marked a single id adds nothing, so the set stays empty while m_all
        // is true.
        if (!m_all)
            m_rooms.insert(roomId);
    }
    void markAll()
    {
        m_all = true;
        m_rooms.clear();
    }
    bool all() const { return m_all; }
    const QSet<QString>& rooms() const { return m_rooms; }
    bool isEmpty() const { return !m_all && m_rooms.isEmpty(); }
    /// The marks so far; none are left.
    RoomMarks take()
    {
        // Both members are reset by hand because moving a bool only copies it and a moved-from set
        // has no promised content. Without the reset m_all would stay true and the next take()
        // would ask for every room again.
        RoomMarks out = std::move(*this);
        m_rooms.clear();
        m_all = false;
        return out;
    }

private:
    QSet<QString> m_rooms;
    bool m_all = true;
};

/// A per-room table whose every write marks its room, so rows built from it are built again
/// for exactly the rooms written. Reads pass through; there is no unmarked write access.
template<typename V>
class MarkedRoomTable {
public:
    using Hash = QHash<QString, V>;

    explicit MarkedRoomTable(RoomMarks& marks)
        : m_marks(&marks)
    {
    }
    MarkedRoomTable(const MarkedRoomTable&) = delete;
    MarkedRoomTable& operator=(const MarkedRoomTable&) = delete;

    const Hash& hash() const { return m_hash; }
    operator const Hash&() const { return m_hash; }
    typename Hash::const_iterator constFind(const QString& key) const { return m_hash.constFind(key); }
    typename Hash::const_iterator find(const QString& key) const { return m_hash.constFind(key); }
    typename Hash::const_iterator cbegin() const { return m_hash.cbegin(); }
    typename Hash::const_iterator cend() const { return m_hash.cend(); }
    typename Hash::const_iterator begin() const { return m_hash.cbegin(); }
    typename Hash::const_iterator end() const { return m_hash.cend(); }
    bool contains(const QString& key) const { return m_hash.contains(key); }
    V value(const QString& key) const { return m_hash.value(key); }
    V value(const QString& key, const V& fallback) const { return m_hash.value(key, fallback); }
    qsizetype size() const { return m_hash.size(); }
    bool isEmpty() const { return m_hash.isEmpty(); }
    QList<QString> keys() const { return m_hash.keys(); }

    typename Hash::iterator insert(const QString& key, const V& value)
    {
        m_marks->mark(key);
        return m_hash.insert(key, value);
    }
    bool remove(const QString& key)
    {
        // A key that was not there changes nothing, so the room stays unmarked.
        if (!m_hash.remove(key))
            return false;
        m_marks->mark(key);
        return true;
    }
    V take(const QString& key)
    {
        // Unlike remove(), this marks the room even when it has no entry.
        m_marks->mark(key);
        return m_hash.take(key);
    }
    /// Write access to the room's entry.
    typename Hash::iterator find(const QString& key)
    {
        // The caller can write through the returned iterator later, unseen by the table, so the
        // room is marked up front, hit or miss. Code that only reads should use constFind(), which
        // leaves no mark.
        m_marks->mark(key);
        return m_hash.find(key);
    }
    typename Hash::iterator end() { return m_hash.end(); }
    typename Hash::iterator erase(typename Hash::const_iterator it)
    {
        // The key is read before the erase, which invalidates the iterator. The iterator must
        // point to an entry, not to the end.
        m_marks->mark(it.key());
        return m_hash.erase(it);
    }
    /// Write access to the room's entry, made when absent.
    V& operator[](const QString& key)
    {
        m_marks->mark(key);
        return m_hash[key];
    }
    template<typename Pred>
    qsizetype removeIf(Pred pred)
    {
        return m_hash.removeIf([&](const auto& it) {
            if (!pred(it))
                return false;
            m_marks->mark(it.key());
            return true;
        });
    }
    void clear()
    {
        if (!m_hash.isEmpty())
            m_marks->markAll();
        m_hash.clear();
    }
    void swap(Hash& other)
    {
        // Rooms of the old and of the new content may both look different, so the full mark covers
        // them without comparing the two.
        m_marks->markAll();
        m_hash.swap(other);
    }

private:
    RoomMarks* m_marks;
    Hash m_hash;
};

/// A per-room set whose every write marks its room.
class MarkedRoomSet {
public:
    explicit MarkedRoomSet(RoomMarks& marks)
        : m_marks(&marks)
    {
    }
    MarkedRoomSet(const MarkedRoomSet&) = delete;
    MarkedRoomSet& operator=(const MarkedRoomSet&) = delete;

    const QSet<QString>& set() const { return m_set; }
    operator const QSet<QString>&() const { return m_set; }
    bool contains(const QString& key) const { return m_set.contains(key); }
    QSet<QString>::const_iterator begin() const { return m_set.cbegin(); }
    QSet<QString>::const_iterator end() const { return m_set.cend(); }
    qsizetype size() const { return m_set.size(); }
    bool isEmpty() const { return m_set.isEmpty(); }
    QList<QString> values() const { return m_set.values(); }

    void insert(const QString& key)
    {
        m_marks->mark(key);
        m_set.insert(key);
    }
    bool remove(const QString& key)
    {
        if (!m_set.remove(key))
            return false;
        m_marks->mark(key);
        return true;
    }
    template<typename Pred>
    qsizetype removeIf(Pred pred)
    {
        return m_set.removeIf([&](const QString& key) {
            if (!pred(key))
                return false;
            m_marks->mark(key);
            return true;
        });
    }
    void clear()
    {
        if (!m_set.isEmpty())
            m_marks->markAll();
        m_set.clear();
    }
    MarkedRoomSet& operator=(const QSet<QString>& other)
    {
        m_marks->markAll();
        m_set = other;
        return *this;
    }
    MarkedRoomSet& unite(const QSet<QString>& other)
    {
        // Each key of the other set is marked, even one that this set already holds.
        for (const auto& key : other)
            m_marks->mark(key);
        m_set.unite(other);
        return *this;
    }

private:
    RoomMarks* m_marks;
    QSet<QString> m_set;
};

} // namespace pelican
