#pragma once

#include <QtGlobal>

#include <memory>

namespace pelican {

/// Moves on every change of the signed-in identity (sign-in, sign-out, switch of provider or
/// principal). Clients and stores that act for one identity take a ticket at entry and check it
/// after every wait: a stale ticket means the answer belongs to someone else and is dropped.
/// Cheap to copy; copies share one counter. UI thread only.
class IdentityEpoch {
public:
    class Ticket {
    public:
        Ticket() = default;
        /// True while no identity change happened since the ticket was taken.
        bool isCurrent() const { return m_counter && *m_counter == m_value; }
        explicit operator bool() const { return isCurrent(); }
        quint64 value() const { return m_value; }

    private:
        friend class IdentityEpoch;
        Ticket(std::shared_ptr<const quint64> counter, quint64 value)
            : m_counter(std::move(counter))
            , m_value(value)
        {
        }
        std::shared_ptr<const quint64> m_counter;
        quint64 m_value = 0;
    };

    IdentityEpoch()
        : m_counter(std::make_shared<quint64>(0))
    {
    }

    Ticket ticket() const { return Ticket(m_counter, *m_counter); }
    quint64 current() const { return *m_counter; }
    /// Called by whoever changes the identity; every earlier ticket turns stale.
    quint64 advance() { return ++*m_counter; }

private:
    std::shared_ptr<quint64> m_counter;
};

} // namespace pelican
