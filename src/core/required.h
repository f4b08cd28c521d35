#pragma once

#include <cstddef>
#include <stdexcept>
#include <type_traits>
#include <utility>

namespace pelican {

template <typename T>
class Required;

namespace detail {
template <typename T>
inline constexpr bool isRequired = false;
template <typename T>
inline constexpr bool isRequired<Required<T>> = true;
} // namespace detail

/// A collaborator that cannot be left out: a pointer, shared pointer or hook that is never null.
/// It has no default constructor, so a composition struct holding one cannot be made without
/// it, and a null handed in throws `std::invalid_argument` where it is made (a wiring fault,
/// found at start rather than in a person's hands). It is copied, never moved from, so it never
/// turns empty. `T` is anything that tests false when empty (`X*`, `std::shared_ptr<X>`,
/// `std::function<F>`).
template <typename T>
class Required {
public:
    Required(T value)
        : m_value(std::move(value))
    {
        if (!m_value)
            throw std::invalid_argument("a required collaborator is missing");
    }
    /// From anything that makes a `T`: a lambda for a hook, a derived pointer, another
    /// `Required`.
    template <typename U>
        requires(!std::is_same_v<std::remove_cvref_t<U>, T> && !detail::isRequired<std::remove_cvref_t<U>>
            && !std::is_same_v<std::remove_cvref_t<U>, std::nullptr_t> && std::is_constructible_v<T, U &&>)
    Required(U&& value)
        : Required(T(std::forward<U>(value)))
    {
    }
    template <typename U>
        requires(std::is_constructible_v<T, const U&> && !std::is_same_v<T, U>)
    Required(const Required<U>& other)
        : m_value(other.get())
    {
    }
    Required(std::nullptr_t) = delete;
    Required(const Required&) = default;
    Required& operator=(const Required&) = default;

    const T& get() const { return m_value; }
    operator const T&() const { return m_value; }
    decltype(auto) operator->() const
    {
        if constexpr (std::is_pointer_v<T>)
            return m_value;
        else
            return m_value.operator->();
    }
    decltype(auto) operator*() const { return *m_value; }
    template <typename... Args>
    decltype(auto) operator()(Args&&... args) const
    {
        return m_value(std::forward<Args>(args)...);
    }

private:
    T m_value;
};

} // namespace pelican
