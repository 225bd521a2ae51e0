#pragma once
// Facts about the file system a path lies on: which mount, whether it is the system's root
// file system, and whether it is read-only media (a disc image or a read-only mount).

#include <QString>

namespace platform {

// True when the path (or its nearest existing parent) lies on the same device as "/".
bool IsOnRootFileSystem(const QString& path);

// True when the path (or its nearest existing parent) lies on a read-only mount or on an
// ISO 9660 / UDF file system, the forms a disc takes on Linux.
bool IsOnReadOnlyMedium(const QString& path);

// The file system type ("ext4", "iso9660", ...) of the mount that holds the path; '' when unknown.
QString FileSystemType(const QString& path);

// The path with the working folder in front of a relative one, byte for byte (no ".." resolved);
// '' when the working folder is unknown.
QString AbsolutePath(const QString& path);

// The nearest existing folder or file at or above the path; '' when none (relative garbage).
QString NearestExistingPath(const QString& path);

}  // namespace platform
