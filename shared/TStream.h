#pragma once
// Byte streams in the shape the suite's units were written against: a stream with a position
// that can be read, written and sought; a growable memory stream that owns its block; and a file
// stream. Short transfers through ReadBuffer/WriteBuffer raise; Read/Write return what moved.

#include "SysUtils.h"

#include <QString>

#include <cstdint>
#include <vector>

VARNHOLT_EXCEPTION(EStreamError, Exception);
VARNHOLT_EXCEPTION(EReadError, EStreamError);
VARNHOLT_EXCEPTION(EWriteError, EStreamError);
VARNHOLT_EXCEPTION(EFCreateError, EStreamError);
VARNHOLT_EXCEPTION(EFOpenError, EStreamError);

enum class TSeekOrigin { soBeginning, soCurrent, soEnd };

class TStream {
public:
    TStream() = default;
    TStream(const TStream&) = delete;
    TStream& operator=(const TStream&) = delete;
    virtual ~TStream() = default;

    // Up to count bytes; returns how many moved (0 at the end or on failure).
    virtual int64_t Read(void* buffer, int64_t count) = 0;
    virtual int64_t Write(const void* buffer, int64_t count) = 0;
    // Returns the new position.
    virtual int64_t Seek(int64_t offset, TSeekOrigin origin) = 0;

    virtual int64_t Size();
    // Raises EStreamError when the stream cannot change its size.
    virtual void SetSize(int64_t newSize);

    int64_t Position() { return Seek(0, TSeekOrigin::soCurrent); }
    void SetPosition(int64_t position) { Seek(position, TSeekOrigin::soBeginning); }

    // Exactly count bytes or EReadError / EWriteError.
    void ReadBuffer(void* buffer, int64_t count);
    void WriteBuffer(const void* buffer, int64_t count);

    // Copies count bytes from source's position; count 0 copies the whole source from its start.
    // Returns the bytes copied; raises on a short transfer.
    int64_t CopyFrom(TStream& source, int64_t count);
};

// A stream over a block of memory that it owns and grows as it is written.
class TMemoryStream : public TStream {
public:
    int64_t Read(void* buffer, int64_t count) override;
    int64_t Write(const void* buffer, int64_t count) override;
    int64_t Seek(int64_t offset, TSeekOrigin origin) override;
    int64_t Size() override { return m_size; }
    void SetSize(int64_t newSize) override;

    uint8_t* Memory() { return m_data.data(); }
    const uint8_t* Memory() const { return m_data.data(); }
    void Clear();

    void LoadFromStream(TStream& source);   // replaces the contents with the whole source
    void SaveToStream(TStream& destination); // writes the whole contents
    void LoadFromFile(const QString& fileName);
    void SaveToFile(const QString& fileName);

private:
    std::vector<uint8_t> m_data;  // capacity; m_size bytes are the contents
    int64_t m_size = 0;
    int64_t m_position = 0;
};

// File open modes. Share modes have no meaning on Linux: other processes may always read and write.
enum TFileMode : unsigned {
    fmOpenRead = 0x0000,
    fmOpenWrite = 0x0001,
    fmOpenReadWrite = 0x0002,
    fmCreate = 0xFF00,  // create or truncate, read and write
};

class TFileStream : public TStream {
public:
    // Raises EFCreateError / EFOpenError naming the path and the system's reason.
    TFileStream(const QString& fileName, unsigned mode);
    ~TFileStream() override;

    int64_t Read(void* buffer, int64_t count) override;
    int64_t Write(const void* buffer, int64_t count) override;
    int64_t Seek(int64_t offset, TSeekOrigin origin) override;
    int64_t Size() override;
    void SetSize(int64_t newSize) override;
    // Up to count bytes at position in one call, leaving the stream's position alone.
    int64_t ReadAt(int64_t position, void* buffer, int64_t count);

    const QString& FileName() const { return m_fileName; }
    int Handle() const { return m_fd; }

private:
    QString m_fileName;
    int m_fd = -1;
};
