/*
 * Keeps the latest samples in a fixed ring addressed by running 64-bit counts, and turns server
 * data into floats. Write takes no lock; Read locks out only other readers and Reset, and finds
 * out from the counters after its copy whether the writer overtook it. Reset must run before the
 * first Write, which uses the array unchecked, while Read returns 0 until then.
 */
#include "SampleRing.h"

#include <algorithm>
#include <cmath>

namespace chirpwell {

void SampleRing::Reset()
{
    const std::lock_guard lock(m_reader);
    if (!m_samples)
        m_samples = std::make_unique<std::atomic<float>[]>(kCapacity);
    for (size_t i = 0; i < kCapacity; ++i)
        m_samples[i].store(0.0f, std::memory_order_relaxed);
    m_claimed.store(0, std::memory_order_relaxed);
    m_read.store(0, std::memory_order_relaxed);
    m_written.store(0, std::memory_order_release);
}

void SampleRing::Write(const float* samples, size_t count)
{
    uint64_t written = m_written.load(std::memory_order_relaxed);
    while (count > 0) {
        // 10000 samples go in as 4096, 4096 and 1808, so a claim never runs more than kBlock ahead
        // of m_written.
        const size_t block = std::min(count, kBlock);
        // The claim is seen before any sample of the block by a reader that sees one of them.
        m_claimed.store(written + block, std::memory_order_relaxed);
        std::atomic_thread_fence(std::memory_order_release);
        for (size_t i = 0; i < block; ++i)
            m_samples[(written + i) % kCapacity].store(samples[i], std::memory_order_relaxed);
        written += block;
        // Pairs with the acquire load in Read: whoever sees this count also sees the samples below
        // it.
        m_written.store(written, std::memory_order_release);
        samples += block;
        count -= block;
    }
}

size_t SampleRing::Read(float* destination, size_t maxSamples)
{
    const std::lock_guard lock(m_reader);
    if (!m_samples || maxSamples == 0)
        return 0;
    const uint64_t written = m_written.load(std::memory_order_acquire);
    uint64_t read = m_read.load(std::memory_order_relaxed);
    if (written == read)
        return 0;
    // With 500000 written and 300000 read, 200000 are unread, so reading resumes at 308000.
    if (written - read > kCapacity)
        read = written - kCapacity;  // overtaken: the oldest samples are gone
    size_t n = size_t(std::min<uint64_t>(written - read, maxSamples));
    for (size_t i = 0; i < n; ++i)
        destination[i] = m_samples[(read + i) % kCapacity].load(std::memory_order_relaxed);
    if (afterCopy)
        afterCopy();

    // What the writer may have replaced during the copy: every sample below its claim minus the
    // ring, and, once it wrote on, also the block it may be filling next.
    std::atomic_thread_fence(std::memory_order_acquire);
    const uint64_t claimed = m_claimed.load(std::memory_order_relaxed);
    const uint64_t writtenAfter = m_written.load(std::memory_order_relaxed);
    // A claim of 196096 gives 4096: samples 0 to 4095 share their slots with 192000 to 196095.
    uint64_t firstSafe = claimed > kCapacity ? claimed - kCapacity : 0;
    // An unchanged count adds no margin, so a full ring with an idle writer is read whole.
    if (writtenAfter != written && writtenAfter + kBlock > kCapacity)
        firstSafe = std::max<uint64_t>(firstSafe, writtenAfter + kBlock - kCapacity);
    if (read < firstSafe) {
        // If everything copied was overtaken, n becomes 0, so a return of 0 does not always mean
        // an empty ring.
        const size_t dropped = size_t(std::min<uint64_t>(firstSafe - read, n));
        std::copy(destination + dropped, destination + n, destination);
        n -= dropped;
        read += dropped;
    }
    // The position moves past dropped samples too, so they are not tried again.
    m_read.store(read + n, std::memory_order_release);
    return n;
}

pa_sample_format_t RecordFormatFor(pa_sample_format_t sinkFormat)
{
    // Either byte order maps to the native one, so ConvertSamples never has to swap bytes.
    return sinkFormat == PA_SAMPLE_S16LE || sinkFormat == PA_SAMPLE_S16BE ? PA_SAMPLE_S16NE : PA_SAMPLE_FLOAT32NE;
}

float ConvertSamples(const void* data, size_t count, pa_sample_format_t format, float* destination)
{
    if (!data) {
        std::fill_n(destination, count, 0.0f);
        return 0.0f;
    }
    float peak = 0.0f;
    if (format == PA_SAMPLE_S16NE) {
        const auto* samples = static_cast<const int16_t*>(data);
        for (size_t i = 0; i < count; ++i) {
            // −32768 becomes exactly −1 and 32767 stays just below 1, so no clamp is needed.
            destination[i] = float(samples[i]) * (1.0f / 32768.0f);
            peak = std::max(peak, std::fabs(destination[i]));
        }
    } else {
        const auto* samples = static_cast<const float*>(data);
        for (size_t i = 0; i < count; ++i) {
            const float s = samples[i];
            // NaN is tested first because clamp would pass it through. The peak is taken after
            // clamping: an input of 1.7 counts as 1.
            destination[i] = std::isnan(s) ? 0.0f : std::clamp(s, -1.0f, 1.0f);
            peak = std::max(peak, std::fabs(destination[i]));
        }
    }
    return peak;
}

}  // namespace chirpwell
