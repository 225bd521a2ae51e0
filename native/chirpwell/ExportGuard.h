#pragma once
// What every export shares: nothing that a body throws crosses the C boundary.

namespace chirpwell {

// Runs an export's body; anything it throws becomes the export's failure value.
template <typename Result, typename Body>
Result Guarded(Result failure, Body&& body) noexcept
{
    try {
        return body();
    } catch (...) {
        return failure;
    }
}

}  // namespace chirpwell
