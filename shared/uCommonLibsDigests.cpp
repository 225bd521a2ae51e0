// File digests, the quick digest, zlib compression and base64 of streams.

#include "uCommonLibs.h"

#include "FileNameBytes.h"
#include "TStream.h"

#include <QByteArray>

#include <openssl/evp.h>
#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Computes file digests, a sampled digest for large files, and zlib and base64 forms of streams.
// The full digests go through DigestFile and the sampled one through CheckedQuickFileHash; both
// open the file with OpenForDigest and feed a TDigester. A single digest runs on the caller's
// thread, while two or more share one read of the file through a ring of blocks and worker
// threads. Helpers raise on failure, and the public digest calls turn that into a reason, an empty
// text or a message. The order of this array decides which hex slot holds which digest.
const TDigestKind kKinds[] = {dkMD5, dkSHA1, dkSHA256, dkSHA512};

// The callers here pass one kind at a time, never an OR of several, so the null result is not
// reached.
const EVP_MD* DigestType(TDigestKind kind)
{
    switch (kind) {
    case dkMD5: return EVP_md5();
    case dkSHA1: return EVP_sha1();
    case dkSHA256: return EVP_sha256();
    case dkSHA512: return EVP_sha512();
    }
    return nullptr;
}

// One digest over blocks. A failed update is remembered (workers cannot raise) and Hex raises
// for it: a digest of a failed computation is never reported.
class TDigester {
public:
    explicit TDigester(TDigestKind kind) : m_ctx(EVP_MD_CTX_new())
    {
        // The context is owned before this check runs, so it is freed even when the constructor
        // raises.
        if (!m_ctx || EVP_DigestInit_ex(m_ctx.get(), DigestType(kind), nullptr) != 1)
            throw Exception(QStringLiteral("The digest could not be set up"));
    }
    void Update(const uint8_t* data, int64_t size)
    {
        // After one failed update the later blocks are skipped, since the digest is already lost
        // and Hex will raise.
        if (m_ok && EVP_DigestUpdate(m_ctx.get(), data, size_t(size)) != 1)
            m_ok = false;
    }
    // Finalising ends the computation, so this is called once, after the last Update. With several
    // workers it must also wait until they are joined, because m_ok is read here without a lock.
    QString Hex()
    {
        unsigned char digest[EVP_MAX_MD_SIZE];
        unsigned int length = 0;
        if (!m_ok || EVP_DigestFinal_ex(m_ctx.get(), digest, &length) != 1 || length == 0)
            throw Exception(QStringLiteral("The digest could not be computed"));
        return QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(digest), int(length)).toHex());
    }

private:
    struct Free {
        void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
    };
    std::unique_ptr<EVP_MD_CTX, Free> m_ctx;
    bool m_ok = true;
};

QString Md5Hex(const QByteArray& data)
{
    TDigester digester(dkMD5);
    digester.Update(reinterpret_cast<const uint8_t*>(data.constData()), data.size());
    return digester.Hex();
}

// A file that exists and is not a folder.
bool FileExists(const QString& path)
{
    // stat follows links, so a link to a file counts as existing and a dangling link does not.
    // FIFOs and devices pass here too; OpenForDigest turns FIFOs and sockets away later.
    struct stat info {};
    return !path.isEmpty() && ::stat(FileNameToBytes(path).constData(), &info) == 0 && !S_ISDIR(info.st_mode);
}

QString SystemReason()
{
    return QString::fromLocal8Bit(std::strerror(errno));
}

// Opens a file to read for a digest. A FIFO or socket would block or never end.
std::unique_ptr<TFileStream> OpenForDigest(const QString& path)
{
    struct stat info {};
    // The type is checked before opening because opening a FIFO for reading already waits for a
    // writer. A failing stat is not reported here; the open below then deals with the path.
    if (::stat(FileNameToBytes(path).constData(), &info) == 0 && (S_ISFIFO(info.st_mode) || S_ISSOCK(info.st_mode)))
        throw EFOpenError(QStringLiteral("Cannot open file \"%1\". Not a regular file").arg(FileNameForDisplay(path)));
    auto file = std::make_unique<TFileStream>(path, fmOpenRead);
    ::posix_fadvise(file->Handle(), 0, 0, POSIX_FADV_SEQUENTIAL);
    return file;
}

// Up to size bytes; 0 at the end. A failing read raises: a digest of part of a file must
// never pass for the file's digest.
int64_t ReadBlock(TFileStream& file, uint8_t* buffer, int64_t size)
{
    for (;;) {
        // A read may return less than asked before the end of the file. Callers therefore digest
        // the returned count, not the block size, and take only 0 as the end.
        const ssize_t n = ::read(file.Handle(), buffer, size_t(size));
        if (n >= 0)
            return n;
        // EINTR means a signal arrived before any byte was read, so the same read is simply
        // repeated.
        if (errno != EINTR)
            throw EReadError(QStringLiteral("Cannot read file \"%1\". %2").arg(FileNameForDisplay(file.FileName()), SystemReason()));
    }
}

// Exactly size bytes at the offset, or EReadError.
void ReadAt(TFileStream& file, int64_t offset, uint8_t* buffer, int64_t size)
{
    int64_t done = 0;
    while (done < size) {
        // pread takes its own offset and leaves the file position alone, so samples can be read in
        // any order. It may return fewer bytes than asked, hence the loop over the remainder.
        const ssize_t n = ::pread(file.Handle(), buffer + done, size_t(size - done), off_t(offset + done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            throw EReadError(QStringLiteral("Cannot read file \"%1\". %2").arg(FileNameForDisplay(file.FileName()), SystemReason()));
        // The size was taken earlier, so an end inside the range means the file shrank meanwhile.
        // Raising keeps unfilled buffer bytes out of the digest.
        if (n == 0)
            throw EReadError(
                QStringLiteral("Cannot read file \"%1\". The file ended early").arg(FileNameForDisplay(file.FileName())));
        done += n;
    }
}

// Feeds the file's blocks to several digesters at once: the caller's thread reads into a small
// ring of blocks, each digester runs on its own thread over every block in order, and a block is
// refilled once all have used it.
void DigestInParallel(TFileStream& file, std::vector<TDigester*>& digesters, int64_t blockSize)
{
    constexpr int kRing = 4;
    // Memory use is four blocks whatever the file size: 1 MiB at the default block size of 256
    // KiB.
    std::vector<std::vector<uint8_t>> blocks(kRing, std::vector<uint8_t>(size_t(blockSize)));
    int64_t lengths[kRing] = {};
    // Counts the workers that have yet to use the block in each slot. The reader may refill a slot
    // only at 0, so block number 4 waits until every worker is done with block number 0.
    int pending[kRing] = {};
    // Number of blocks published so far. It, finished and pending are read and written under the
    // mutex once the workers run.
    int64_t produced = 0;
    bool finished = false;
    std::mutex mutex;
    std::condition_variable cv;

    std::vector<std::thread> workers;
    for (TDigester* digester : digesters) {
        // The digester pointer is captured by value because the loop variable changes with each
        // turn; the rest is shared by reference and outlives the threads, which finish joins.
        workers.emplace_back([&, digester] {
            for (int64_t seq = 0;; ++seq) {
                const int slot = int(seq % kRing);
                {
                    std::unique_lock lock(mutex);
                    // Waking on finished as well lets a worker end when no further block will
                    // come.
                    cv.wait(lock, [&] { return produced > seq || finished; });
                    // Blocks already published are still digested after finished is set: with
                    // produced at 6, a worker at block 5 goes on and leaves at block 6.
                    if (produced <= seq)
                        return;
                }
                // Runs without the lock so that the digests really overlap. The slot cannot change
                // meanwhile, because this worker's share of pending is still outstanding.
                digester->Update(blocks[size_t(slot)].data(), lengths[slot]);
                std::lock_guard lock(mutex);
                if (--pending[slot] == 0)
                    cv.notify_all();
            }
        });
    }
    // Must run on both the normal and the failing path: destroying a thread that was not joined
    // ends the program.
    const auto finish = [&] {
        {
            std::lock_guard lock(mutex);
            finished = true;
        }
        cv.notify_all();
        for (auto& worker : workers)
            worker.join();
    };
    try {
        for (int64_t seq = 0;; ++seq) {
            const int slot = int(seq % kRing);
            {
                std::unique_lock lock(mutex);
                cv.wait(lock, [&] { return pending[slot] == 0; });
            }
            // The read happens outside the lock. No worker touches this slot until produced is
            // raised past seq.
            const int64_t n = ReadBlock(file, blocks[size_t(slot)].data(), blockSize);
            if (n == 0)
                break;
            {
                // Length, pending count and produced change together under the lock, so a worker
                // that sees the new block also sees its length and finds its own use already
                // counted.
                std::lock_guard lock(mutex);
                lengths[slot] = n;
                pending[slot] = int(digesters.size());
                produced = seq + 1;
            }
            cv.notify_all();
        }
    } catch (...) {
        finish();
        throw;
    }
    finish();
}

// The chosen digests of the whole file, lower-case hex in the order of kKinds; raises on
// failure.
void DigestFile(const QString& path, TDigestSet set, int64_t blockSize, QString (&hex)[4])
{
    // A zero or negative block size would read nothing or fail, so at least 4096 bytes are used.
    blockSize = std::max<int64_t>(blockSize, 4096);
    auto file = OpenForDigest(path);
    // Slots follow kKinds, while digesters holds only the chosen ones without gaps. A set of 5
    // (MD5 and SHA-256) fills slots 0 and 2, and hex[1] and hex[3] stay empty.
    std::vector<std::unique_ptr<TDigester>> owned(4);
    std::vector<TDigester*> digesters;
    for (int k = 0; k < 4; ++k)
        if (set & kKinds[k]) {
            owned[size_t(k)] = std::make_unique<TDigester>(kKinds[k]);
            digesters.push_back(owned[size_t(k)].get());
        }
    // Threads pay off only when there is more than one digest to compute; a single one is fed from
    // one block here.
    if (digesters.size() > 1)
        DigestInParallel(*file, digesters, blockSize);
    else if (digesters.size() == 1) {
        std::vector<uint8_t> block(static_cast<size_t>(blockSize));
        while (const int64_t n = ReadBlock(*file, block.data(), blockSize))
            digesters[0]->Update(block.data(), n);
    }
    // Reached only after the whole file was read without an error, so a partial digest never gets
    // into hex.
    for (int k = 0; k < 4; ++k)
        if (owned[size_t(k)])
            hex[k] = owned[size_t(k)]->Hex();
}

QString TextDigest(const QString& path, TDigestKind kind)
{
    if (!FileExists(path))
        return {};
    const TDigestResult result = CheckedFileDigest(path, kind);
    return result.Success ? result.Digest : QString();
}

}  // namespace

// An empty set still opens the file, so it fails for a file that cannot be opened, and otherwise
// succeeds with four empty texts.
TFileDigests FileDigests(const QString& path, TDigestSet set, int64_t blockSize)
{
    TFileDigests result;
    QString hex[4];
    try {
        DigestFile(path, set, blockSize, hex);
    } catch (const Exception& e) {
        result.Reason = e.Message;
        return result;
    }
    result.Success = true;
    result.MD5 = hex[0];
    result.SHA1 = hex[1];
    result.SHA256 = hex[2];
    result.SHA512 = hex[3];
    return result;
}

TDigestResult CheckedFileDigest(const QString& path, TDigestKind kind, int64_t blockSize)
{
    // A kind is a single bit and so serves directly as a set of one.
    const TFileDigests all = FileDigests(path, kind, blockSize);
    TDigestResult result;
    result.Success = all.Success;
    result.Reason = all.Reason;
    if (all.Success)
        result.Digest = kind == dkMD5 ? all.MD5 : kind == dkSHA1 ? all.SHA1 : kind == dkSHA256 ? all.SHA256 : all.SHA512;
    return result;
}

QString MD5FromFile(const QString& path) { return TextDigest(path, dkMD5); }
QString SHA1FromFile(const QString& path) { return TextDigest(path, dkSHA1); }
QString SHA256FromFile(const QString& path) { return TextDigest(path, dkSHA256); }
QString SHA512FromFile(const QString& path) { return TextDigest(path, dkSHA512); }
QString GetFileSHA1(const QString& path) { return SHA1FromFile(path); }
QString GetFileSHA256(const QString& path) { return SHA256FromFile(path); }
QString GetFileSHA512(const QString& path) { return SHA512FromFile(path); }

TDigestResult CheckedGetFileMD5(const QString& path)
{
    TDigestResult result = CheckedFileDigest(path, dkMD5);
    // On failure the digest is empty, and upper-casing leaves it so.
    result.Digest = result.Digest.toUpper();
    return result;
}

// Calls DigestFile directly rather than through FileDigests, because the latter keeps only the
// message and the class name is needed here.
QString GetFileMD5(const QString& path)
{
    if (!FileExists(path))
        return {};
    QString hex[4];
    try {
        DigestFile(path, dkMD5, kDigestBlockSize, hex);
    } catch (const Exception& e) {
        return QString::fromLatin1(e.ClassName()) + QStringLiteral(" error raised, with message : ") + e.Message;
    }
    return hex[0].toUpper();
}

TDigestResult CheckedQuickFileHash(const QString& path)
{
    constexpr int64_t kWholeBelow = 1048576;
    constexpr int64_t kSample = 10240;
    TDigestResult result;
    if (path.isEmpty()) {
        result.Reason = QStringLiteral("No file name");
        return result;
    }
    try {
        auto file = OpenForDigest(path);
        const int64_t size = file->Size();
        if (size == 0) {
            result.Reason = QStringLiteral("The file \"%1\" is empty").arg(FileNameForDisplay(path));
            return result;
        }
        QByteArray buffer;
        // Exactly 1048576 bytes already counts as large. Below that the whole file is held in
        // memory and digested.
        if (size < kWholeBelow) {
            buffer.resize(size);
            ReadAt(*file, 0, reinterpret_cast<uint8_t*>(buffer.data()), size);
        } else {
            // The same samples for any size: five spread over the file and its last block.
            const auto step = int64_t(std::nearbyint(double(size) / 6.0));
            // For 1048576 bytes the step is 174763, so samples start at 0, 174763, 349526, 524289
            // and 699052, and the last at 1038336. At this size or above they cannot overlap.
            buffer.resize(6 * kSample);
            auto* out = reinterpret_cast<uint8_t*>(buffer.data());
            for (int i = 0; i < 5; ++i)
                ReadAt(*file, i * step, out + i * kSample, kSample);
            ReadAt(*file, size - kSample, out + 5 * kSample, kSample);
            // The size tells apart files of different length whose samples agree. "1048576" adds
            // 14 bytes, low byte first, which makes 61454 bytes to digest.
            const QString sizeText = QString::number(size);
            for (const QChar c : sizeText) {
                buffer.append(char(c.unicode() & 0xFF));
                buffer.append(char(c.unicode() >> 8));
            }
        }
        result.Digest = Md5Hex(buffer).toUpper();
        result.Success = true;
    } catch (const Exception& e) {
        result.Reason = e.Message;
    }
    return result;
}

QString GetQuickFileHash(const QString& path)
{
    if (!FileExists(path))
        return {};
    const TDigestResult result = CheckedQuickFileHash(path);
    return result.Success ? result.Digest : QString();
}

namespace {

// Holds the whole stream in memory and leaves its position at the end; the caller's earlier
// position is not restored.
QByteArray WholeStream(TStream& stream)
{
    stream.SetPosition(0);
    QByteArray data;
    data.resize(stream.Size());
    stream.ReadBuffer(data.data(), data.size());
    return data;
}

}  // namespace

bool CompressStream(TStream& source, TMemoryStream& destination)
{
    const QByteArray input = WholeStream(source);
    // Goes in as the buffer's capacity and comes back as the compressed length. compressBound
    // gives the worst case, so incompressible input fits too.
    uLongf length = compressBound(uLong(input.size()));
    std::vector<Bytef> output(length);
    const int rc = compress2(output.data(), &length, reinterpret_cast<const Bytef*>(input.constData()),
                             uLong(input.size()), Z_DEFAULT_COMPRESSION);
    if (rc != Z_OK)
        throw ECompressionError(QStringLiteral("Compression error: %1").arg(QString::fromLatin1(zError(rc))));
    // Writing follows the check of the result, so a failed compression leaves the destination
    // untouched.
    destination.WriteBuffer(output.data(), int64_t(length));
    return true;
}

QString StreamToBase64(TStream& stream)
{
    if (stream.Size() == 0)
        return {};
    return QString::fromLatin1(WholeStream(stream).toBase64());
}
