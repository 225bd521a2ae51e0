#pragma once
// TKvMemStream: a read-only stream over a block of memory that the caller keeps. It lets a packed
// picture reach a compressor or a file without being copied; the stream never frees the block.

#include "TStream.h"

#include <cstdint>
#include <vector>

class TKvMemStream : public TStream {
public:
    TKvMemStream() = default;
    ~TKvMemStream() override = default;

    // Points the stream at a block the caller keeps alive while the stream is used. The position
    // is left as it is.
    void SetPointer(const void* ptr, int64_t size);

    // Clamped to the bytes left; 0 at a negative position or at or past the end.
    int64_t Read(void* buffer, int64_t count) override;
    // The same rules, copying to buffer[offset]; also 0 when offset lies outside the buffer, and
    // cut to the room the buffer has.
    int64_t Read(std::vector<uint8_t>& buffer, int64_t offset, int64_t count);
    // The stream is read-only: nothing is written, so WriteBuffer raises.
    int64_t Write(const void* buffer, int64_t count) override;
    // Positions are not clamped: a read past the end simply gives 0.
    int64_t Seek(int64_t offset, TSeekOrigin origin) override;
    int64_t Size() override { return FSize; }

    // The whole block from its start, whatever the position.
    virtual void SaveToStream(TStream& stream);
    void SaveToFile(const QString& fileName);

    void* objPtr() const { return FObj; }
    void SetobjPtr(void* obj) { FObj = obj; }
    const uint8_t* Memory() const { return FMemory; }
    int64_t DataSize() const { return FSize; }
    void SetDataSize(int64_t size) { FSize = size; }

private:
    void* FObj = nullptr;  // the caller's tag; never used by the stream
    const uint8_t* FMemory = nullptr;
    int64_t FSize = 0;
    int64_t FPosition = 0;
    bool FSetPointer = false;
};
