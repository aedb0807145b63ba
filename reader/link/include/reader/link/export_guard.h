// Errors stop at the C boundary: every exported function runs its body through guarded(), so that
// an exception from inside (memory exhausted, above all) becomes the function's documented failure
// result instead of ending the host program.
#pragma once

#include <utility>

namespace korvel {

template <class Result, class Body>
Result guarded(Result failure, Body&& body) noexcept
{
    try {
        return std::forward<Body>(body)();
    } catch (...) {
        return failure;
    }
}

// For the functions without a result.
template <class Body>
void guarded(Body&& body) noexcept
{
    try {
        std::forward<Body>(body)();
    } catch (...) {
    }
}

}  // namespace korvel
