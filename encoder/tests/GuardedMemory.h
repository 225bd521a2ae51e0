#pragma once
// Memory whose last byte is followed by an inaccessible page: a read or write past the end stops
// the test at once (SIGSEGV), inside FFmpeg too, where the sanitizers do not look.

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace gtest_guard {

class TGuardedBuffer {
public:
    explicit TGuardedBuffer(size_t size) : m_Size(size)
    {
        const size_t page = size_t(sysconf(_SC_PAGESIZE));
        const size_t usable = (size + page - 1) / page * page;
        m_Length = usable + page;
        void* map = mmap(nullptr, m_Length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (map == MAP_FAILED)
            return;
        m_Map = static_cast<uint8_t*>(map);
        mprotect(m_Map + usable, page, PROT_NONE);
        m_Data = m_Map + usable - size;
    }
    ~TGuardedBuffer()
    {
        if (m_Map)
            munmap(m_Map, m_Length);
    }
    TGuardedBuffer(const TGuardedBuffer&) = delete;
    TGuardedBuffer& operator=(const TGuardedBuffer&) = delete;

    uint8_t* Data() const { return m_Data; }
    size_t Size() const { return m_Size; }
    void Fill(const void* bytes) { std::memcpy(m_Data, bytes, m_Size); }

private:
    uint8_t* m_Map = nullptr;
    uint8_t* m_Data = nullptr;
    size_t m_Size = 0, m_Length = 0;
};

}  // namespace gtest_guard
