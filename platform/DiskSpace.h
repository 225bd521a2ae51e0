#pragma once
// Space on the file system that holds a path.

#include <QString>

#include <cstdint>

namespace platform {

// Bytes the calling user may still write on the file system of the path, or of its nearest
// existing parent when the path does not exist yet; 0 on failure.
int64_t DiskFreeBytes(const QString& path);
// The file system's size in bytes; 0 on failure.
int64_t DiskTotalBytes(const QString& path);

}  // namespace platform
