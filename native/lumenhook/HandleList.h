#pragma once
// The two-call pattern every list export shares: report the total, copy what fits.

#include "LastError.h"
#include "XConnection.h"

#include <algorithm>
#include <cstdint>
#include <vector>

namespace lumenhook {

// The most entries a list collects: the capacity when the caller gives an array and a positive
// capacity, else no bound (0). A capacity of 0 with an array counts everything and copies nothing.
inline size_t ListLimit(const void* dst, int32_t capacity)
{
    return dst && capacity > 0 ? static_cast<size_t>(capacity) : 0;
}

// Writes the number collected into count and copies min(capacity, number) entries into dst.
template <typename Out, typename Entry, typename Convert>
void ReportList(const std::vector<Entry>& entries, Out* dst, int32_t capacity, int32_t* count,
                Convert convert)
{
    *count = static_cast<int32_t>(std::min<size_t>(entries.size(), INT32_MAX));
    if (!dst || capacity <= 0)
        return;
    const size_t copied = std::min(entries.size(), static_cast<size_t>(capacity));
    for (size_t i = 0; i < copied; ++i)
        dst[i] = convert(entries[i]);
}

// The body of a list export over the display: list(connection, limit) collects the entries, then
// the count and what fits go to the caller. Returns 1, or 0 when count is null (no text) or the
// display cannot be opened.
template <typename Out, typename List, typename Convert>
int32_t ListOnDisplay(Out* dst, int32_t capacity, int32_t* count, List list, Convert convert) noexcept
{
    return Guarded(0, [&]() -> int32_t {
        if (!count)
            return 0;
        *count = 0;
        const std::unique_ptr<XConnection> x = XConnection::Open();
        if (!x) {
            SetLastErrorText("Cannot open X display");
            return 0;
        }
        ReportList(list(*x, ListLimit(dst, capacity)), dst, capacity, count, convert);
        return 1;
    });
}

}  // namespace lumenhook
