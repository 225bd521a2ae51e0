#pragma once
// The recording's ring of samples and the conversion of what the server delivers into it.
//
// One writer (the recording thread) and one reader share the ring through counters: the writer
// claims a block of at most kBlock samples, fills it, then advances written; the reader copies,
// then looks at the counters again and drops what the writer may have replaced meanwhile, so it
// never hands on a sample that is not the one it counted.

#include <pulse/sample.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

namespace chirpwell {

class SampleRing {
public:
    static constexpr size_t kCapacity = 192000;
    static constexpr size_t kBlock = 4096;

    // Allocates the ring (only the first time), zeroes it and sets both counters to 0. Not while
    // the writer writes; a reader waits.
    void Reset();
    // The writer's side.
    void Write(const float* samples, size_t count);
    // The reader's side: copies at most maxSamples of the samples not yet read, oldest first,
    // and returns how many. A reader that fell behind by more than the ring loses the oldest.
    size_t Read(float* destination, size_t maxSamples);

    uint64_t Written() const { return m_written.load(std::memory_order_acquire); }
    uint64_t ReadCount() const { return m_read.load(std::memory_order_acquire); }

    // Tests only: runs in Read between the copy and the second look at the counters.
    std::function<void()> afterCopy;

private:
    std::unique_ptr<std::atomic<float>[]> m_samples;
    std::atomic<uint64_t> m_claimed{0};  // the writer may be filling samples below this
    std::atomic<uint64_t> m_written{0};
    std::atomic<uint64_t> m_read{0};
    std::mutex m_reader;  // one reader at a time, and no reader during a reset
};

// How the recording asks the server for a sink's samples: float32 for a float sink, s16 for an
// s16 sink, float32 for any other.
pa_sample_format_t RecordFormatFor(pa_sample_format_t sinkFormat);

// Converts count samples of format (float32 or s16, native order) into floats: floats clamped to
// −1 … 1 (NaN becomes 0), s16 × 1/32768; null data (a hole) gives zeros. Returns the peak
// absolute value.
float ConvertSamples(const void* data, size_t count, pa_sample_format_t format, float* destination);

}  // namespace chirpwell
