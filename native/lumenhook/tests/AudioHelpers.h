#pragma once
// What the audio tests share: the private daemon's standard sinks and sources, and a recorder
// that keeps what a session's callback delivers.

#include "Lumenhook.h"
#include "PrivatePulse.h"
#include "ToneShare.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace lhtest {

// "Speakers" (float32le, 48 kHz, the default sink), "Headphones" (s16le, 44.1 kHz), "Line24"
// (s24le), "MicFeed", and the source "Mic" that hears what "MicFeed" plays (the default source).
inline vtest::PrivatePulseOptions StandardPulse(const QStringList& moreModules = {})
{
    vtest::PrivatePulseOptions options;
    options.modules = QStringList{vtest::PrivatePulse::NullSink("Speakers", "float32le", 48000),
                                  vtest::PrivatePulse::NullSink("Headphones", "s16le", 44100),
                                  vtest::PrivatePulse::NullSink("Line24", "s24le", 48000),
                                  vtest::PrivatePulse::NullSink("MicFeed"),
                                  "module-remap-source source_name=Mic master=MicFeed.monitor "
                                  "source_properties=device.description=Mic"} +
                      moreModules;
    options.defaultSink = "Speakers";
    options.defaultSource = "Mic";
    return options;
}

// Keeps the left channel of every block and the format the blocks came in; can end the delivery
// after a number of blocks, or stop the session from inside the callback.
class AudioRecorder {
public:
    static void Callback(const void* samples, uint32_t frameCount, uint32_t sampleRate, uint32_t bitsPerSample,
                         uint32_t channels, void* user, int32_t* stop)
    {
        static_cast<AudioRecorder*>(user)->Take(static_cast<const int16_t*>(samples), frameCount, sampleRate,
                                                bitsPerSample, channels, stop);
    }

    AUDSession* Start(uint32_t mode, uint32_t pid, const char16_t* deviceId)
    {
        AUDSession* session = AUD_StartListening(mode, pid, deviceId, Callback, this);
        m_session = session;
        return session;
    }

    // Waits until the blocks hold at least frames frames; false when timeoutMs passes first.
    bool WaitForFrames(size_t frames, int timeoutMs = 15000)
    {
        std::unique_lock lock(m_lock);
        return m_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return m_frames >= frames; });
    }
    // Waits until a block with sound arrives; false when timeoutMs passes first.
    bool WaitForSound(int timeoutMs)
    {
        std::unique_lock lock(m_lock);
        return m_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return m_heard; });
    }
    // When the first block with sound arrived, and the frames before it.
    std::chrono::steady_clock::time_point FirstSoundTime()
    {
        std::lock_guard lock(m_lock);
        return m_firstSoundTime;
    }
    size_t FramesBeforeSound()
    {
        std::lock_guard lock(m_lock);
        return m_framesBeforeSound;
    }
    // The left channel after the first skipFrames frames.
    std::vector<int16_t> Left(size_t skipFrames = 0)
    {
        std::lock_guard lock(m_lock);
        return skipFrames < m_left.size() ? std::vector<int16_t>(m_left.begin() + long(skipFrames), m_left.end())
                                          : std::vector<int16_t>();
    }
    // Records for the seconds after the first one (a new monitor may start with zeros) and
    // returns that left channel; empty when the blocks do not come.
    std::vector<int16_t> RecordAfterFirstSecond(uint32_t rate, double seconds)
    {
        if (!WaitForFrames(size_t(rate * (1 + seconds))))
            return {};
        return Left(rate);
    }

    size_t Blocks()
    {
        std::lock_guard lock(m_lock);
        return m_blocks;
    }
    uint32_t SampleRate()
    {
        std::lock_guard lock(m_lock);
        return m_sampleRate;
    }
    uint32_t Bits()
    {
        std::lock_guard lock(m_lock);
        return m_bits;
    }
    uint32_t Channels()
    {
        std::lock_guard lock(m_lock);
        return m_channels;
    }
    bool FormatChanged()
    {
        std::lock_guard lock(m_lock);
        return m_formatChanged;
    }

    std::atomic<size_t> stopAfterBlocks{0};   // 0: never; else the callback's stop value at that block
    std::atomic<bool> stopInCallback{false};  // call AUD_StopListening from the callback once
    std::atomic<bool> stopInCallbackReturned{false};

private:
    void Take(const int16_t* samples, uint32_t frames, uint32_t rate, uint32_t bits, uint32_t channels, int32_t* stop)
    {
        {
            std::lock_guard lock(m_lock);
            if (m_blocks > 0 && (rate != m_sampleRate || bits != m_bits || channels != m_channels))
                m_formatChanged = true;
            m_sampleRate = rate;
            m_bits = bits;
            m_channels = channels;
            ++m_blocks;
            for (uint32_t i = 0; i < frames; ++i) {
                m_left.push_back(samples[size_t(i) * channels]);
                if (!m_heard && samples[size_t(i) * channels] != 0) {
                    m_heard = true;
                    m_firstSoundTime = std::chrono::steady_clock::now();
                    m_framesBeforeSound = m_frames + i;
                }
            }
            m_frames += frames;
            if (stopAfterBlocks != 0 && m_blocks >= stopAfterBlocks)
                *stop = 1;
        }
        if (stopInCallback.exchange(false)) {
            AUD_StopListening(m_session.load());
            stopInCallbackReturned = true;
        }
        m_changed.notify_all();
    }

    std::mutex m_lock;
    std::condition_variable m_changed;
    std::vector<int16_t> m_left;
    size_t m_blocks = 0;
    size_t m_frames = 0;
    bool m_heard = false;
    std::chrono::steady_clock::time_point m_firstSoundTime;
    size_t m_framesBeforeSound = 0;
    uint32_t m_sampleRate = 0;
    uint32_t m_bits = 0;
    uint32_t m_channels = 0;
    bool m_formatChanged = false;
    std::atomic<AUDSession*> m_session{nullptr};
};

// Ends a session when the test leaves its scope.
struct SessionStopper {
    AUDSession* session;
    ~SessionStopper() { AUD_StopListening(session); }
};

// The format the session reports, as "rate/bits/channels".
inline std::string SessionFormat(AUDSession* session)
{
    int32_t rate = 0, bits = 0, channels = 0;
    if (AUD_GetSessionFormat(session, &rate, &bits, &channels) != 1)
        return "none";
    return std::to_string(rate) + "/" + std::to_string(bits) + "/" + std::to_string(channels);
}

// The format of the blocks the callback got, in the same form.
inline std::string BlockFormat(AudioRecorder& recorder)
{
    return std::to_string(recorder.SampleRate()) + "/" + std::to_string(recorder.Bits()) + "/" +
           std::to_string(recorder.Channels());
}

inline std::vector<TAUD_DeviceInfo> AudioSources(bool applications, bool captureDevices)
{
    int32_t count = -1;
    EXPECT_EQ(AUD_EnumDevices(nullptr, 0, &count, applications, captureDevices), 1) << WGC_GetLastError();
    std::vector<TAUD_DeviceInfo> entries(static_cast<size_t>(std::max(count, 0)));
    int32_t second = -1;
    EXPECT_EQ(AUD_EnumDevices(entries.data(), count, &second, applications, captureDevices), 1);
    entries.resize(static_cast<size_t>(std::max(std::min(count, second), 0)));
    return entries;
}

// Waits until the source list holds an application entry for each of pids.
inline bool WaitForApplications(const std::vector<qint64>& pids, int timeoutMs = 15000)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        size_t found = 0;
        const std::vector<TAUD_DeviceInfo> entries = AudioSources(true, false);
        for (qint64 pid : pids)
            for (const TAUD_DeviceInfo& entry : entries)
                if (entry.DevType == 2 && entry.Pid == uint32_t(pid)) {
                    ++found;
                    break;
                }
        if (found == pids.size())
            return true;
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

}  // namespace lhtest
