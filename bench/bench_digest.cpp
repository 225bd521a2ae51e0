// Prints a file's digests the way bench/run.sh times them beside md5sum, sha*sum and openssl.
// Usage: bench_digest md5|sha1|sha256|sha512|all|quick FILE [BLOCK_BYTES]
//   all: the four digests in one read, one worker per digest.

#include "uCommonLibs.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

int main(int argc, char** argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: bench_digest md5|sha1|sha256|sha512|all|quick FILE [BLOCK_BYTES]\n");
        return 2;
    }
    const QString kind = QString::fromLatin1(argv[1]);
    const QString path = QString::fromLocal8Bit(argv[2]);
    const int64_t block = argc > 3 ? std::atoll(argv[3]) : kDigestBlockSize;
    if (kind == "quick") {
        const TDigestResult r = CheckedQuickFileHash(path);
        std::printf("%s\n", qPrintable(r.Success ? r.Digest : r.Reason));
        return r.Success ? 0 : 1;
    }
    if (kind == "all") {
        const TFileDigests r = FileDigests(path, dkMD5 | dkSHA1 | dkSHA256 | dkSHA512, block);
        if (!r.Success) {
            std::fprintf(stderr, "%s\n", qPrintable(r.Reason));
            return 1;
        }
        std::printf("%s\n%s\n%s\n%s\n", qPrintable(r.MD5), qPrintable(r.SHA1), qPrintable(r.SHA256), qPrintable(r.SHA512));
        return 0;
    }
    const TDigestKind k = kind == "md5" ? dkMD5 : kind == "sha1" ? dkSHA1 : kind == "sha256" ? dkSHA256 : dkSHA512;
    const TDigestResult r = CheckedFileDigest(path, k, block);
    std::printf("%s\n", qPrintable(r.Success ? r.Digest : r.Reason));
    return r.Success ? 0 : 1;
}
