#pragma once
// Inputs of the in-process benchmarks, mapped rather than read: the peer command line streams its
// input, and copying (and zero-filling) a few hundred megabytes first would add seconds to ours.

#include <QByteArray>
#include <QFile>

// The whole file as a byte array over its mapping (empty on failure); valid while `file` is open.
inline QByteArray MapInput(QFile& file, const char* path)
{
    file.setFileName(QString::fromLocal8Bit(path));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const uchar* data = file.map(0, file.size());
    return data ? QByteArray::fromRawData(reinterpret_cast<const char*>(data), file.size()) : QByteArray();
}
