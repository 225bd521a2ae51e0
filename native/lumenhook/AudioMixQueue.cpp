/*
 * A ring in a vector of fixed size: Push writes behind the newest sample and gives up the oldest
 * when full, and AddInto mixes from the oldest on.
 */
#include "AudioMixQueue.h"

#include "AudioConvert.h"

namespace lumenhook {

void AudioMixQueue::Push(const int16_t* samples, size_t count)
{
    const size_t capacity = m_ring.size();
    // Without room the remainders below would divide by zero.
    if (capacity == 0)
        return;
    // Only the last samples could remain, so the earlier ones are skipped.
    if (count >= capacity) {
        samples += count - capacity;
        count = capacity;
    }
    for (size_t i = 0; i < count; ++i) {
        if (m_size == capacity) {
            m_first = (m_first + 1) % capacity;
            --m_size;
        }
        m_ring[(m_first + m_size) % capacity] = samples[i];
        ++m_size;
    }
}

void AudioMixQueue::AddInto(int16_t* dst, size_t count)
{
    const size_t taken = count < m_size ? count : m_size;
    for (size_t i = 0; i < taken; ++i)
        dst[i] = SaturatingAdd(dst[i], m_ring[(m_first + i) % m_ring.size()]);
    if (taken > 0)
        m_first = (m_first + taken) % m_ring.size();
    m_size -= taken;
}

}  // namespace lumenhook
