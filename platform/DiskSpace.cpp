/*
 * Queries statvfs on the nearest existing path, so a file not yet created still gets figures.
 */
#include "DiskSpace.h"

#include "MountInfo.h"

#include "FileNameBytes.h"

#include <sys/statvfs.h>

namespace platform {

namespace {

bool StatFileSystem(const QString& path, struct statvfs& info)
{
    const QString existing = NearestExistingPath(path);
    return !existing.isEmpty() && ::statvfs(FileNameToBytes(existing).constData(), &info) == 0;
}

}  // namespace

int64_t DiskFreeBytes(const QString& path)
{
    struct statvfs info {};
    // f_bavail leaves out blocks reserved for root. Counts are in f_frsize units, widened first so
    // the product is 64-bit.
    return StatFileSystem(path, info) ? int64_t(info.f_bavail) * int64_t(info.f_frsize) : 0;
}

int64_t DiskTotalBytes(const QString& path)
{
    struct statvfs info {};
    return StatFileSystem(path, info) ? int64_t(info.f_blocks) * int64_t(info.f_frsize) : 0;
}

}  // namespace platform
