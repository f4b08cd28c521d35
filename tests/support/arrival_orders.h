#pragma once

#include <functional>
#include <string>
#include <vector>

namespace pelican::test {

/// One asynchronous input of a screen: how its answer arrives and, when the input can fail,
/// how an attempt fails first (a retry then brings the answer).
struct LateInput {
    std::string name;
    std::function<void()> arrive;
    /// None: the input does not fail.
    std::function<void()> fail {};
};

/// One world of a screen over its inputs, made fresh for every run.
struct ArrivalRun {
    std::vector<LateInput> inputs;
    /// Makes the screen over what has arrived so far.
    std::function<void()> build;
    /// What the screen shows now, as text a failure can print.
    std::function<std::string()> shown;
};

/// Feeds one screen its answers in every order: each order of the inputs, the screen built
/// before, between or after them (early and late answers), and each input that can fail failing
/// once before its answer (after a failure, after a retry). Every run must end showing what a
/// screen built after all answers arrived shows. The event loop runs after every step.
/// Answers the runs that ended otherwise, one line each; empty when none did.
std::string arrivalOrderMismatches(const std::function<ArrivalRun()>& make);

} // namespace pelican::test
