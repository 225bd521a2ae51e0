/*
 * Reads, seeks and saves over a borrowed memory block, with Read and Seek sharing one position;
 * saving ignores that position and leaves it unchanged.
 */
#include "uKvMemStream.h"

#include <algorithm>
#include <cstring>

void TKvMemStream::SetPointer(const void* ptr, int64_t size)
{
    FMemory = static_cast<const uint8_t*>(ptr);
    FSize = size;
    FSetPointer = true;
}

int64_t TKvMemStream::Read(void* buffer, int64_t count)
{
    // Seek may leave the position negative or past the end, so it is checked before use. With size
    // 10 and position 8, a request for 5 bytes copies 2.
    if (FPosition < 0 || count <= 0 || FPosition >= FSize || !FMemory)
        return 0;
    const int64_t n = std::min(count, FSize - FPosition);
    std::memcpy(buffer, FMemory + FPosition, size_t(n));
    FPosition += n;
    return n;
}

int64_t TKvMemStream::Read(std::vector<uint8_t>& buffer, int64_t offset, int64_t count)
{
    if (offset < 0 || offset >= int64_t(buffer.size()))
        return 0;
    return Read(buffer.data() + offset, std::min(count, int64_t(buffer.size()) - offset));
}

int64_t TKvMemStream::Write(const void*, int64_t)
{
    return 0;
}

int64_t TKvMemStream::Seek(int64_t offset, TSeekOrigin origin)
{
    switch (origin) {
    case TSeekOrigin::soBeginning: FPosition = offset; break;
    case TSeekOrigin::soCurrent: FPosition += offset; break;
    case TSeekOrigin::soEnd: FPosition = FSize + offset; break;
    }
    return FPosition;
}

void TKvMemStream::SaveToStream(TStream& stream)
{
    // An empty stream may have a null pointer, so nothing is passed on.
    if (FSize != 0)
        stream.WriteBuffer(FMemory, FSize);
}

void TKvMemStream::SaveToFile(const QString& fileName)
{
    TFileStream file(fileName, fmCreate);
    SaveToStream(file);
}
