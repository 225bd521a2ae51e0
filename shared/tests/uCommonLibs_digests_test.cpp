/*
 * Compares the digest, compression and Base64 functions with independent programs: md5sum and its
 * sha relatives, dd, iconv, base64 and Python's zlib. Test data comes from Pattern or from a
 * generated clip, goes to a file in the fixture's temporary folder, and both sides then read that
 * file or the same bytes. The failure tests use unreadable paths, and a child process whose
 * OpenSSL can compute no digest. That child is this same test program, started by
 * FailedComputationsReportNoDigest with an environment variable that switches on the otherwise
 * idle NoDigestProvider test.
 */
#include "uCommonLibs.h"

#include "TStream.h"
#include "TestMedia.h"
#include "TestSupport.h"

#include <QCoreApplication>
#include <QFile>
#include <QProcess>

namespace {

class Digests : public vtest::TempDirTest {};

// Repeatable pseudo-random bytes: equal size and seed give equal data. Seed 1 makes x 0x41C67EA6
// in the first round, so the first byte is 0x41.
QByteArray Pattern(qsizetype size, uint32_t seed = 1)
{
    QByteArray data(size, Qt::Uninitialized);
    uint32_t x = seed;
    for (qsizetype i = 0; i < size; ++i) {
        // The unsigned product wraps modulo 2^32, which is the generator's modulus. The top byte
        // is taken because the low bits of such a generator repeat after short periods.
        x = x * 1103515245u + 12345u;
        data[i] = char(x >> 24);
    }
    return data;
}

// The first word of `<tool> path`.
QString ToolDigest(const QString& tool, const QString& path)
{
    const auto run = vtest::RunProcess(tool, {path});
    // A failed tool may print nothing and give an empty digest, which would equal the empty result
    // of a failed function; the exit code check exposes that case.
    EXPECT_EQ(run.exitCode, 0) << tool.toStdString();
    return QString::fromLatin1(run.standardOutput.split(' ').value(0));
}

// Runs each digest entry point on one file. The tools print lower-case hex, which the functions
// must match except GetFileMD5, which answers in upper case.
void ExpectDigestsEqualTools(const QString& path)
{
    SCOPED_TRACE(path.toStdString());
    const QString md5 = ToolDigest("md5sum", path), sha1 = ToolDigest("sha1sum", path),
                  sha256 = ToolDigest("sha256sum", path), sha512 = ToolDigest("sha512sum", path);
    EXPECT_EQ(MD5FromFile(path), md5);
    EXPECT_EQ(SHA1FromFile(path), sha1);
    EXPECT_EQ(SHA256FromFile(path), sha256);
    EXPECT_EQ(SHA512FromFile(path), sha512);
    EXPECT_EQ(GetFileSHA1(path), sha1);
    EXPECT_EQ(GetFileSHA256(path), sha256);
    EXPECT_EQ(GetFileSHA512(path), sha512);
    EXPECT_EQ(GetFileMD5(path), md5.toUpper());
    const TFileDigests all = FileDigests(path, dkMD5 | dkSHA1 | dkSHA256 | dkSHA512);
    EXPECT_TRUE(all.Success);
    EXPECT_EQ(all.MD5, md5);
    EXPECT_EQ(all.SHA1, sha1);
    EXPECT_EQ(all.SHA256, sha256);
    EXPECT_EQ(all.SHA512, sha512);
    // Small blocks cross many block edges with several workers.
    const TFileDigests two = FileDigests(path, dkMD5 | dkSHA512, 4096);
    EXPECT_EQ(two.MD5, md5);
    EXPECT_EQ(two.SHA512, sha512);
    // SHA1 was not in the requested flags, so its field must stay empty.
    EXPECT_TRUE(two.SHA1.isEmpty());
}

TEST_F(Digests, EqualTheCoreutilsAtBlockEdges)
{
    // Sizes one below, at and one above 16 KiB and 256 KiB, one byte past 1 MiB, and the smallest
    // files. The empty file must still give the digest of no data.
    for (const qsizetype size : {0, 1, 16383, 16384, 16385, 262143, 262144, 262145, 1048577}) {
        const QString path = TempPath(QString("f%1.bin").arg(size));
        vtest::WriteFile(path, Pattern(size, uint32_t(size)));
        ExpectDigestsEqualTools(path);
    }
}

TEST_F(Digests, EqualTheCoreutilsOnALargeMediaFile)
{
    vtest::ClipSpec clipSpec;
    clipSpec.container = "nut";
    clipSpec.videoCodec = "rawvideo";
    clipSpec.audioCodec = "";
    clipSpec.width = 320;
    clipSpec.height = 240;
    clipSpec.duration = 17.4;  // about 50 MB of raw frames
    const QString clip = vtest::MakeClip(clipSpec);
    // Stops the test if the clip came out too small to count as a large file.
    ASSERT_GT(QFile(clip).size(), 45 * 1024 * 1024);
    ExpectDigestsEqualTools(clip);
}

TEST_F(Digests, MissingFilesFoldersAndFailingReads)
{
    const QString missing = TempPath("missing.bin");
    // The three ways to fail: no such file, a folder, and a file that opens but cannot be read at
    // offset 0, as nothing is mapped at that address of the process.
    for (const QString& path : {missing, TempPath(), QString("/proc/self/mem")}) {
        SCOPED_TRACE(path.toStdString());
        EXPECT_EQ(MD5FromFile(path), "");
        EXPECT_EQ(SHA1FromFile(path), "");
        EXPECT_EQ(SHA256FromFile(path), "");
        EXPECT_EQ(SHA512FromFile(path), "");
        EXPECT_EQ(GetQuickFileHash(path), "");
        const TDigestResult checked = CheckedFileDigest(path, dkSHA256);
        EXPECT_FALSE(checked.Success);
        EXPECT_TRUE(checked.Digest.isEmpty());
        // The reason must name the path, so a message alone tells which file failed.
        EXPECT_TRUE(checked.Reason.contains(path)) << checked.Reason.toStdString();
        EXPECT_FALSE(FileDigests(path, dkMD5 | dkSHA1).Success);
        EXPECT_FALSE(CheckedGetFileMD5(path).Success);
    }
    // GetFileMD5 is checked outside the loop because it does not answer "" for all three paths: a
    // read error comes back as message text. A non-empty result is therefore not proof of a
    // digest.
    EXPECT_EQ(GetFileMD5(missing), "");
    EXPECT_EQ(GetFileMD5(TempPath()), "");
    EXPECT_TRUE(CheckedFileDigest(TempPath(), dkMD5).Reason.contains("Is a directory"));

    // /proc/self/mem exists and fails its first read: the text form says what was raised.
    const QString failing = GetFileMD5("/proc/self/mem");
    EXPECT_TRUE(failing.startsWith("EReadError error raised, with message : ")) << failing.toStdString();
    EXPECT_TRUE(FileDigests("/proc/self/mem", dkMD5 | dkSHA1 | dkSHA256).Reason.contains("/proc/self/mem"));

    vtest::WriteFile(TempPath("x.bin"), "x");
    const TDigestResult ok = CheckedGetFileMD5(TempPath("x.bin"));
    EXPECT_TRUE(ok.Success);
    EXPECT_EQ(ok.Digest, "9DD4E461268C8034F5C8564E155C67A6");
    EXPECT_TRUE(ok.Reason.isEmpty());
}

// Runs in a child whose OpenSSL has no digest provider (see FailedComputationsReportNoDigest).
TEST(DigestsChildProcess, NoDigestProvider)
{
    const QString path = qEnvironmentVariable("VARNHOLT_DIGEST_FILE");
    if (path.isEmpty())
        return;  // only meaningful inside the child the parent test starts
    EXPECT_EQ(MD5FromFile(path), "");
    EXPECT_EQ(SHA256FromFile(path), "");
    EXPECT_EQ(GetQuickFileHash(path), "");
    EXPECT_FALSE(CheckedQuickFileHash(path).Success);
    // 100000 bytes in blocks of 4096 make 25 blocks, so the failure has to be reported from a run
    // over many blocks, with no digest filled in.
    const TFileDigests all = FileDigests(path, dkMD5 | dkSHA1 | dkSHA256 | dkSHA512, 4096);
    EXPECT_FALSE(all.Success);
    EXPECT_TRUE(all.MD5.isEmpty() && all.SHA1.isEmpty() && all.SHA256.isEmpty() && all.SHA512.isEmpty());
    EXPECT_FALSE(all.Reason.isEmpty());
    const TDigestResult checked = CheckedGetFileMD5(path);
    EXPECT_FALSE(checked.Success);
    EXPECT_TRUE(checked.Digest.isEmpty());
    EXPECT_TRUE(GetFileMD5(path).startsWith("Exception error raised, with message : ")) << GetFileMD5(path).toStdString();
}

TEST_F(Digests, FailedComputationsReportNoDigest)
{
    vtest::WriteFile(TempPath("data.bin"), Pattern(100000));
    // Naming a provider in the configuration keeps OpenSSL from loading its default one by itself.
    // The base provider has no digest algorithms, so each request for MD5 or SHA fails.
    vtest::WriteFile(TempPath("openssl.cnf"), "openssl_conf = init\n[init]\nproviders = providers\n"
                                              "[providers]\nbase = base\n[base]\nactivate = 1\n");
    // A separate process is needed because OpenSSL reads its configuration once, at
    // initialisation; the other tests here need working digests.
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("OPENSSL_CONF", TempPath("openssl.cnf"));
    env.insert("VARNHOLT_DIGEST_FILE", TempPath("data.bin"));
    child.setProcessEnvironment(env);
    child.start(QCoreApplication::applicationFilePath(), {"--gtest_filter=DigestsChildProcess.NoDigestProvider"});
    ASSERT_TRUE(child.waitForFinished(50000));
    const QByteArray output = child.readAllStandardOutput();
    EXPECT_EQ(child.exitCode(), 0) << output.toStdString();
    // An exit code of 0 can also come from a filter that matched no test, so the output must show
    // that one test ran and passed.
    EXPECT_TRUE(output.contains("[  PASSED  ] 1 test")) << output.toStdString();
}

// The sampled digest, rebuilt with dd, iconv and md5sum.
QString QuickHashByTools(const QString& path, qint64 size, qint64 step)
{
    QByteArray samples;
    auto sample = [&](qint64 offset) {
        // With skip_bytes the skip value counts bytes; without it dd would count blocks of 10240.
        // Offsets here are not multiples of the block size.
        const auto dd = vtest::RunProcess("dd", {"if=" + path, "bs=10240", "count=1", "iflag=skip_bytes",
                                                 QString("skip=%1").arg(offset), "status=none"});
        EXPECT_EQ(dd.standardOutput.size(), 10240);
        samples += dd.standardOutput;
    };
    // For size 1048576 and step 174763 the samples start at 0, 174763, 349526, 524289 and 699052.
    for (int i = 0; i < 5; ++i)
        sample(i * step);
    // The sixth sample ends exactly at the end of the file, at offset 1038336 for size 1048576.
    sample(size - 10240);
    // The file size follows the samples as decimal digits in UTF-16LE: "1048576" adds 14 bytes,
    // for 61454 bytes in all.
    samples += vtest::RunProcess("iconv", {"-f", "UTF-8", "-t", "UTF-16LE"}, 60000,
                                 QByteArray::number(size)).standardOutput;
    const auto md5 = vtest::RunProcess("md5sum", {}, 60000, samples);
    // Reading standard input, md5sum prints a dash as the name after the digest; the first 32
    // characters are the hex digits.
    return QString::fromLatin1(md5.standardOutput.left(32)).toUpper();
}

TEST_F(Digests, QuickDigestSamplesLargeFiles)
{
    const QString small = TempPath("small.bin");
    // One byte below 1 MiB the quick digest is still the MD5 of the whole file; from 1048576 bytes
    // on, the rows below expect sampling.
    vtest::WriteFile(small, Pattern(1048575));
    EXPECT_EQ(GetQuickFileHash(small), ToolDigest("md5sum", small).toUpper());

    // size / 6: 174762.67 rounds up; 174763.5 is a half and goes to the even 174764.
    const struct { qint64 size, step; } rows[] = {{1048576, 174763}, {1048581, 174764}};
    for (const auto& r : rows) {
        const QString path = TempPath(QString("q%1.bin").arg(r.size));
        vtest::WriteFile(path, Pattern(r.size, uint32_t(r.size)));
        EXPECT_EQ(GetQuickFileHash(path), QuickHashByTools(path, r.size, r.step)) << r.size;
        EXPECT_EQ(CheckedQuickFileHash(path).Digest, GetQuickFileHash(path));
    }
    vtest::WriteFile(TempPath("empty.bin"), {});
    // An empty file counts as a failure here, unlike in MD5FromFile, which returns the MD5 of no
    // data.
    EXPECT_EQ(GetQuickFileHash(TempPath("empty.bin")), "");
    EXPECT_FALSE(CheckedQuickFileHash(TempPath("empty.bin")).Success);
    EXPECT_EQ(GetQuickFileHash(""), "");
}

TEST_F(Digests, CompressionAndBase64EqualPythonAndCoreutils)
{
    for (const qsizetype size : {0, 1, 5000, 300000}) {
        SCOPED_TRACE(size);
        // Half noise that hardly compresses, half one repeated byte that compresses well. Size 1
        // has no noise, as 1 / 2 is 0, and is a single 'v'.
        QByteArray data = Pattern(size / 2) + QByteArray(size - size / 2, 'v');
        const QString path = TempPath("plain.bin");
        vtest::WriteFile(path, data);
        TMemoryStream source, packed;
        source.WriteBuffer(data.constData(), data.size());
        packed.WriteBuffer("HEAD", 4);  // written at the destination's position
        EXPECT_TRUE(CompressStream(source, packed));
        const auto python = vtest::RunProcess(
            "python3", {"-c", "import sys,zlib; sys.stdout.buffer.write(zlib.compress(open(sys.argv[1],'rb').read()))", path});
        ASSERT_EQ(python.exitCode, 0);
        // Compared from the start of the memory, so the four bytes already there must survive.
        // Byte equality also needs the same compression level as Python's default.
        EXPECT_EQ(QByteArray(reinterpret_cast<const char*>(packed.Memory()), int(packed.Size())),
                  "HEAD" + python.standardOutput);
    }
    // Sizes 0 to 4 cover each remainder modulo 3 and so each padding: 1 byte ends in "==", 2 in
    // "=", 3 in none. 1048576 leaves remainder 1.
    for (const qsizetype size : {0, 1, 2, 3, 4, 1048576}) {
        SCOPED_TRACE(size);
        const QByteArray data = Pattern(size, 7);
        TMemoryStream stream;
        stream.WriteBuffer(data.constData(), data.size());  // position at the end: read from 0
        // -w0 turns off the line breaks that base64 puts in by default, as the expected text is a
        // single line.
        const auto base64 = vtest::RunProcess("base64", {"-w0"}, 60000, data);
        EXPECT_EQ(StreamToBase64(stream), QString::fromLatin1(base64.standardOutput));
    }
}

}  // namespace
