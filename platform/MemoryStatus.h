#pragma once
// How much memory the machine has and how much a program may still take.

#include <QString>

#include <cstdint>

namespace platform {

// Installed memory in bytes; 0 on failure.
int64_t TotalMemoryBytes();

// Memory a program can take without swapping: the kernel's MemAvailable (free memory plus the
// cache it can reclaim), bounded by the headroom of every cgroup v2 limit above this process.
// 0 on failure. The roots can be replaced (tests use fake trees).
int64_t AvailableMemoryBytes(const QString& procRoot = QStringLiteral("/proc"),
                             const QString& cgroupRoot = QStringLiteral("/sys/fs/cgroup"));

// Keeps the C library's memory in at most two arenas. Every thread that allocates otherwise gets
// an arena of its own (up to eight per core), and pictures freed there stay held by it: a player
// with its decoding, sound, recording and conversion threads then holds a hundred megabytes more
// than it uses. For programs that play and convert pictures on many threads; call first in main.
void KeepFewMemoryArenas();

}  // namespace platform
