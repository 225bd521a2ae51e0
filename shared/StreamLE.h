#pragma once
// Integers in stream formats are stored little-endian whatever the machine, so files move between
// machines unchanged.

#include "TStream.h"

#include <QtEndian>

#include <type_traits>

template <typename T>
void WriteLE(TStream& stream, T value)
{
    static_assert(std::is_integral_v<T>);
    const T stored = qToLittleEndian(value);
    stream.WriteBuffer(&stored, sizeof stored);
}

// False (and value untouched) when the stream holds fewer than sizeof(T) bytes.
template <typename T>
bool ReadLE(TStream& stream, T& value)
{
    static_assert(std::is_integral_v<T>);
    T stored;
    if (stream.Read(&stored, sizeof stored) != int64_t(sizeof stored))
        return false;
    value = qFromLittleEndian(stored);
    return true;
}

template <typename T>
T FromLE(const void* bytes)
{
    return qFromLittleEndian<T>(bytes);
}
