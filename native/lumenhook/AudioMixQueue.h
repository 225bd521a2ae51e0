#pragma once
// The samples one stream of an application delivered ahead of the stream that sets the pace,
// waiting to be mixed into its blocks.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace lumenhook {

// A ring of at most `capacity` 16-bit samples; when full, the oldest go first. Not thread-safe:
// it lives on the session's capture thread.
class AudioMixQueue {
public:
    explicit AudioMixQueue(size_t capacity = 0) : m_ring(capacity) {}

    size_t Size() const { return m_size; }
    void Push(const int16_t* samples, size_t count);
    // Adds the oldest min(count, Size()) samples into dst, saturating, and removes them.
    void AddInto(int16_t* dst, size_t count);

private:
    std::vector<int16_t> m_ring;
    size_t m_first = 0;
    size_t m_size = 0;
};

}  // namespace lumenhook
