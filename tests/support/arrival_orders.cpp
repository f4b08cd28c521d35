/*
 * Replays a screen's inputs in every order and compares the final text with a reference run built
 * after all answers arrived. Three nested loops pick the order, the build position and the inputs
 * that fail first. Two inputs of which one can fail give 2 orders, 3 positions and 2 masks, so 12
 * runs; the count grows factorially with the inputs.
 */
#include "support/arrival_orders.h"

#include "support/fake_clock.h"

#include <algorithm>
#include <numeric>

namespace pelican::test {

std::string arrivalOrderMismatches(const std::function<ArrivalRun()>& make)
{
    ArrivalRun reference = make();
    for (const LateInput& input : reference.inputs)
        input.arrive();
    drainEvents();
    reference.build();
    drainEvents();
    const std::string expected = reference.shown();

    const std::size_t n = reference.inputs.size();
    std::vector<std::size_t> failing;
    for (std::size_t i = 0; i < n; ++i) {
        if (reference.inputs[i].fail)
            failing.push_back(i);
    }
    std::string out;
    std::vector<std::size_t> order(n);
    // Permutation starts from ascending order, since next_permutation() ends after the last sorted
    // order and would otherwise skip some.
    std::iota(order.begin(), order.end(), 0);
    do {
        for (std::size_t builtAfter = 0; builtAfter <= n; ++builtAfter) {
            for (std::size_t mask = 0; mask < (std::size_t(1) << failing.size()); ++mask) {
                ArrivalRun run = make();
                std::string steps;
                const auto step = [&](const std::function<void()>& action, const std::string& what) {
                    action();
                    drainEvents();
                    steps += (steps.empty() ? "" : ", ") + what;
                };
                // Runs one past the last input so that the build can also come after all of them.
                for (std::size_t k = 0; k <= n; ++k) {
                    if (k == builtAfter)
                        step(run.build, "build");
                    if (k == n)
                        break;
                    const std::size_t i = order[k];
                    const auto at = std::find(failing.begin(), failing.end(), i);
                    // Bit j of the mask belongs to failing[j]: with failing {0, 2}, mask 2 makes
                    // only input 2 fail first.
                    const bool failsFirst = at != failing.end() && (mask >> std::size_t(at - failing.begin())) & 1;
                    if (failsFirst)
                        step(run.inputs[i].fail, run.inputs[i].name + " fails");
                    step(run.inputs[i].arrive, run.inputs[i].name);
                }
                const std::string shown = run.shown();
                if (shown != expected)
                    out += steps + ": shows \"" + shown + "\", not \"" + expected + "\"\n";
            }
        }
    } while (std::next_permutation(order.begin(), order.end()));
    return out;
}

} // namespace pelican::test
