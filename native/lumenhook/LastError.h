#pragma once
// The per-thread last error text and the wrapper every exported function runs its body in, so
// that no exception crosses the C boundary.

#include <exception>
#include <new>
#include <string_view>
#include <type_traits>

namespace lumenhook {

// The calling thread's text; empty when the thread starts. Thread-safe: each thread has its own.
const char* LastErrorText() noexcept;
void SetLastErrorText(std::string_view text) noexcept;
void ClearLastError() noexcept;

// Whether a caught exception leaves its message as the thread's text. Some exports promise never
// to store a text.
enum class OnFailure { StoreText, KeepText };

// Runs body and returns its result; anything it throws becomes the export's failure value, with
// the exception's message as the thread's text (empty for exceptions that are not std::exception).
template <typename Result, typename Body>
Result Guarded(Result failure, Body&& body, OnFailure onFailure = OnFailure::StoreText) noexcept
{
    try {
        return body();
    } catch (const std::exception& e) {
        if (onFailure == OnFailure::StoreText)
            SetLastErrorText(e.what());
    } catch (...) {
        if (onFailure == OnFailure::StoreText)
            SetLastErrorText({});
    }
    return failure;
}

// The same for exports that return nothing.
template <typename Body>
void GuardedVoid(Body&& body) noexcept
{
    Guarded(0, [&] {
        body();
        return 0;
    });
}

}  // namespace lumenhook
