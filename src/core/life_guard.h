#pragma once

#include <QtGlobal>

#include <memory>

namespace pelican {

namespace detail {
struct LifeState {
    bool alive = true;
    quint64 generation = 0;
};
} // namespace detail

/// What a coroutine keeps of its owner: tells after a `co_await` whether the owner is still
/// alive and whether its generation moved since the token was taken.
class LifeToken {
public:
    LifeToken() = default;
    explicit LifeToken(std::shared_ptr<const detail::LifeState> state)
        : m_state(std::move(state))
        , m_generation(m_state ? m_state->generation : 0)
    {
    }

    /// True while the owner is alive (not destroyed, not disposed).
    explicit operator bool() const { return m_state && m_state->alive; }
    bool isAlive() const { return bool(*this); }
    /// The owner's generation when this token was taken.
    quint64 generation() const { return m_generation; }
    /// Alive and the owner's generation has not moved since.
    bool isCurrent() const { return isAlive() && m_state->generation == m_generation; }

private:
    std::shared_ptr<const detail::LifeState> m_state;
    quint64 m_generation = 0;
};

/// Owned by every long-lived object; killed on dispose or destruction.
class LifeGuard {
public:
    LifeGuard()
        : m_state(std::make_shared<detail::LifeState>())
    {
    }
    ~LifeGuard() { m_state->alive = false; }
    LifeGuard(const LifeGuard&) = delete;
    LifeGuard& operator=(const LifeGuard&) = delete;

    LifeToken token() const { return LifeToken(m_state); }
    /// Moves the generation: tokens taken before stop being current.
    quint64 bump() { return ++m_state->generation; }
    quint64 generation() const { return m_state->generation; }
    /// Ends the owner's life early (dispose); every token turns dead.
    void kill() { m_state->alive = false; }
    bool isAlive() const { return m_state->alive; }

private:
    std::shared_ptr<detail::LifeState> m_state;
};

} // namespace pelican
