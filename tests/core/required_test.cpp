/*
 * Checks a wrapper for pointer-like and callable fields that can never be empty. Leaving such a
 * field out, or passing a literal nullptr, is stopped at compile time, while an empty value known
 * only at run time throws std::invalid_argument.
 */
#include "core/required.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace pelican {
namespace {

struct Base {
    virtual ~Base() = default;
    int value = 7;
};
struct Derived : Base { };

// An aggregate: its default constructor exists only if every field has one, so a single Required
// field forces callers to initialise it.
struct Composition {
    Required<Base*> base;
    Required<std::function<int(int)>> twice;
    int optional = 0;
};

static_assert(!std::is_default_constructible_v<Composition>, "a required field cannot be left out");
static_assert(!std::is_constructible_v<Required<Base*>, std::nullptr_t>);
static_assert(!std::is_default_constructible_v<Required<std::shared_ptr<Base>>>);

TEST(RequiredTest, HoldsWhatItWasGivenAndRefusesAnEmptyOne)
{
    Derived derived;
    Composition made { .base = &derived, .twice = [](int v) { return v * 2; } };
    EXPECT_EQ(made.base->value, 7);
    EXPECT_EQ(made.twice(21), 42);
    Composition copy = std::move(made);
    // Moving acts as copying here; emptying the source would leave a Required without a value.
    EXPECT_EQ(made.base.get(), &derived) << "a move leaves the source whole";
    EXPECT_EQ(copy.twice(2), 4);
    EXPECT_EQ(made.twice(3), 6);

    // A typed null variable compiles, unlike nullptr itself, and so reaches the run-time check.
    Base* none = nullptr;
    EXPECT_THROW(Required<Base*> { none }, std::invalid_argument);
    EXPECT_THROW(Required<std::function<void()>> { std::function<void()> {} }, std::invalid_argument);
    EXPECT_THROW(Required<std::shared_ptr<Base>> { std::shared_ptr<Base> {} }, std::invalid_argument);

    const Required<std::shared_ptr<Derived>> shared { std::make_shared<Derived>() };
    const Required<std::shared_ptr<Base>> widened = shared;
    EXPECT_EQ(widened->value, 7);
    EXPECT_EQ((*widened).value, 7);
}

} // namespace
} // namespace pelican
