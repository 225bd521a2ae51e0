/*
 * Moves bytes between callers and either a growing memory block or a file descriptor. The derived
 * streams supply Read, Write and Seek and report a short transfer through the returned count;
 * ReadBuffer, WriteBuffer and CopyFrom build on these and turn a short count into an exception. A
 * memory stream loads and saves files by passing its block through a temporary file stream. Each
 * stream has one position, shared by reading and writing, which every transfer except ReadAt moves
 * on.
 */
#include "TStream.h"
#include "FileNameBytes.h"


#include <algorithm>
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

int64_t TStream::Size()
{
    // The length is found by seeking to the end, so the old position is noted first and restored
    // afterwards.
    const int64_t position = Seek(0, TSeekOrigin::soCurrent);
    const int64_t size = Seek(0, TSeekOrigin::soEnd);
    Seek(position, TSeekOrigin::soBeginning);
    return size;
}

void TStream::SetSize(int64_t)
{
    throw EStreamError(QStringLiteral("Stream cannot change its size"));
}

void TStream::ReadBuffer(void* buffer, int64_t count)
{
    // A zero or negative count is accepted as nothing to do, and Read is not called.
    if (count > 0 && Read(buffer, count) != count)
        throw EReadError(QStringLiteral("Stream read error"));
}

void TStream::WriteBuffer(const void* buffer, int64_t count)
{
    if (count > 0 && Write(buffer, count) != count)
        throw EWriteError(QStringLiteral("Stream write error"));
}

int64_t TStream::CopyFrom(TStream& source, int64_t count)
{
    // The source is rewound before its size is taken, so the copy covers all of it even when it
    // was partly read.
    if (count == 0) {
        source.SetPosition(0);
        count = source.Size();
    }
    constexpr int64_t kBlock = 256 * 1024;
    // The block is no larger than the copy needs. The lower bound of 1 keeps a negative count from
    // turning into a huge size_t; such a count then copies nothing and returns 0.
    std::vector<uint8_t> block(size_t(std::min(std::max<int64_t>(count, 1), kBlock)));
    int64_t copied = 0;
    while (copied < count) {
        const int64_t n = std::min<int64_t>(count - copied, int64_t(block.size()));
        source.ReadBuffer(block.data(), n);
        WriteBuffer(block.data(), n);
        copied += n;
    }
    return copied;
}

// ---- TMemoryStream

int64_t TMemoryStream::Read(void* buffer, int64_t count)
{
    if (count <= 0 || m_position >= m_size)
        return 0;
    const int64_t n = std::min(count, m_size - m_position);
    std::memcpy(buffer, m_data.data() + m_position, size_t(n));
    m_position += n;
    return n;
}

int64_t TMemoryStream::Write(const void* buffer, int64_t count)
{
    if (count <= 0 || m_position < 0)
        return 0;
    // Writing may start inside the contents and run past their end. With 10 bytes and the position
    // at 8, writing 4 gives end 12, so the size grows to 12 and the last two old bytes are
    // replaced.
    const int64_t end = m_position + count;
    if (end > m_size)
        SetSize(end);
    std::memcpy(m_data.data() + m_position, buffer, size_t(count));
    m_position = end;
    return count;
}

int64_t TMemoryStream::Seek(int64_t offset, TSeekOrigin origin)
{
    switch (origin) {
    case TSeekOrigin::soBeginning: m_position = offset; break;
    case TSeekOrigin::soCurrent: m_position += offset; break;
    case TSeekOrigin::soEnd: m_position = m_size + offset; break;
    }
    return m_position;
}

void TMemoryStream::SetSize(int64_t newSize)
{
    if (newSize < 0)
        throw EStreamError(QStringLiteral("Invalid stream size %1").arg(newSize));
    if (uint64_t(newSize) > m_data.size()) {
        // Grow geometrically so that many small writes stay linear in cost.
        size_t capacity = std::max<size_t>(m_data.size() + m_data.size() / 2, 8192);
        // One byte more than a full 8192-byte block gives 12288, half as much again; a request for
        // 20000 gets exactly 20000. Shrinking does not come here, so the block keeps its length
        // for later writes.
        m_data.resize(std::max(capacity, size_t(newSize)));
    }
    m_size = newSize;
    if (m_position > m_size)
        m_position = m_size;
}

void TMemoryStream::Clear()
{
    std::vector<uint8_t>().swap(m_data);
    m_size = 0;
    m_position = 0;
}

void TMemoryStream::LoadFromStream(TStream& source)
{
    source.SetPosition(0);
    const int64_t count = source.Size();
    SetSize(count);
    // Sizing the block first lets the source fill it in one read. The position is left at the
    // start, ready for reading.
    m_position = 0;
    if (count > 0)
        source.ReadBuffer(m_data.data(), count);
}

void TMemoryStream::SaveToStream(TStream& destination)
{
    destination.WriteBuffer(m_data.data(), m_size);
}

void TMemoryStream::LoadFromFile(const QString& fileName)
{
    TFileStream file(fileName, fmOpenRead);
    LoadFromStream(file);
}

void TMemoryStream::SaveToFile(const QString& fileName)
{
    TFileStream file(fileName, fmCreate);
    SaveToStream(file);
}

// ---- TFileStream

TFileStream::TFileStream(const QString& fileName, unsigned mode) : m_fileName(fileName)
{
    const QByteArray path = FileNameToBytes(fileName);
    // fmCreate is compared whole and before the mask below, because its two low bits are zero and
    // would otherwise read as fmOpenRead.
    if (mode == fmCreate) {
        m_fd = ::open(path.constData(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
        if (m_fd < 0)
            throw EFCreateError(QStringLiteral("Cannot create file \"%1\". %2")
                                    .arg(FileNameForDisplay(fileName), QString::fromLocal8Bit(std::strerror(errno))));
        return;
    }
    int flags = O_RDONLY;
    if ((mode & 3) == fmOpenWrite)
        flags = O_WRONLY;
    else if ((mode & 3) == fmOpenReadWrite)
        flags = O_RDWR;
    m_fd = ::open(path.constData(), flags | O_CLOEXEC);
    if (m_fd >= 0) {
        struct stat info {};
        // Linux lets a directory be opened for reading, so it is refused here. errno is set after
        // close, which may change it, and the message below then gives the directory as the
        // reason.
        if (::fstat(m_fd, &info) == 0 && S_ISDIR(info.st_mode)) {
            ::close(m_fd);
            m_fd = -1;
            errno = EISDIR;
        }
    }
    if (m_fd < 0)
        throw EFOpenError(QStringLiteral("Cannot open file \"%1\". %2")
                              .arg(FileNameForDisplay(fileName), QString::fromLocal8Bit(std::strerror(errno))));
}

TFileStream::~TFileStream()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

// Repeats a read call until count bytes moved, the end, or an error other than an interruption.
template <typename ReadCall>
static int64_t ReadFully(void* buffer, int64_t count, ReadCall read)
{
    int64_t done = 0;
    auto* out = static_cast<uint8_t*>(buffer);
    while (done < count) {
        // The bytes already read are passed along for pread, which needs an explicit offset; plain
        // read ignores them since the descriptor moves on by itself.
        const ssize_t n = read(out + done, size_t(count - done), done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        done += n;
    }
    return done;
}

int64_t TFileStream::Read(void* buffer, int64_t count)
{
    return ReadFully(buffer, count, [this](uint8_t* to, size_t n, int64_t) { return ::read(m_fd, to, n); });
}

int64_t TFileStream::ReadAt(int64_t position, void* buffer, int64_t count)
{
    // pread takes its own offset and leaves the descriptor's alone, so a sequential reader of the
    // same stream is not disturbed.
    return ReadFully(buffer, count, [&](uint8_t* to, size_t n, int64_t done) {
        return ::pread(m_fd, to, n, off_t(position + done));
    });
}

int64_t TFileStream::Write(const void* buffer, int64_t count)
{
    int64_t done = 0;
    const auto* in = static_cast<const uint8_t*>(buffer);
    while (done < count) {
        const ssize_t n = ::write(m_fd, in + done, size_t(count - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        done += n;
    }
    return done;
}

int64_t TFileStream::Seek(int64_t offset, TSeekOrigin origin)
{
    const int whence = origin == TSeekOrigin::soBeginning ? SEEK_SET
                       : origin == TSeekOrigin::soCurrent ? SEEK_CUR
                                                          : SEEK_END;
    return ::lseek(m_fd, off_t(offset), whence);
}

int64_t TFileStream::Size()
{
    struct stat info {};
    // Asking the system needs no seeking, unlike the base version. A failed query gives 0.
    return ::fstat(m_fd, &info) == 0 ? int64_t(info.st_size) : 0;
}

void TFileStream::SetSize(int64_t newSize)
{
    if (::ftruncate(m_fd, off_t(newSize)) != 0)
        throw EStreamError(QStringLiteral("Cannot set the size of \"%1\". %2")
                               .arg(FileNameForDisplay(m_fileName), QString::fromLocal8Bit(std::strerror(errno))));
    // ftruncate does not move the file offset. Pulling it back to the new end matches the memory
    // stream and keeps a later write from leaving a gap.
    if (Position() > newSize)
        SetPosition(newSize);
}
