#pragma once
// Free routines every program compiles in: paths and folders, the settings-folder rule, and
// (further down as they are added) file, digest, stream and text routines.
//
// Paths use "/". Windows ideas map to Linux as follows: the "Windows drive" is the system's root
// file system, a "CD-ROM drive" is a read-only or ISO 9660/UDF mount, and the machine-wide
// application-data folder is the per-user data folder (XDG data home).

#include "SysUtils.h"

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>

// The text without the blanks and control characters (up to U+0020) at its ends, as the classic
// Trim removes them.
QString TrimBlanks(const QString& text);

// Path joining: both texts lose leading and trailing blanks and control characters, the folder
// gets one "/" at its end when it has none, and each doubled "/" becomes one in a single
// left-to-right pass (three in a row become two).
QString JoinPath(const QString& folder, const QString& name);

// The last folder name of a path ("a/b/c/" -> "c").
QString ExtractLastFolderName(const QString& path);

// Removes \ / : * ? " < > | so that names stay valid on every drive examiners exchange.
QString StripInvalidFileNameChars(const QString& text);

// True when the path is a folder; raises EInOutError when the path does not exist.
bool IsDirectory(const QString& path);

bool FolderExists(const QString& path);

// Creates the folder and every missing parent; True when the folder exists afterwards.
bool ForceFolder(const QString& path);

// Folder of the running program, without a trailing "/".
QString GetApplicationFolder();

// The suite's known folders.
enum class TSpecialFolder {
    CommonAppData,  // per-user data folder; the suite keeps "Merrowdale, LLC" below it
    AppData,        // per-user configuration folder
    Desktop,
    Documents,
    Pictures,
    Videos,
    Music,
    Downloads,
    Home,
    Temp,
};

// The folder's path, '' when the system does not know it.
QString GetSpecialFolder(TSpecialFolder folder);
QString GetDesktopFolder();

// True when the path lies on the system's root file system (an installed program).
bool IsOnWindowsDrive(const QString& path);
// True when the path lies on read-only media: a read-only mount or an ISO 9660/UDF disc.
bool IsCDROMDrive(const QString& path);

// The checks ResolveAppFolders asks of the system; a test replaces them to drive every branch.
struct TAppFolderProbes {
    std::function<bool(const QString&)> IsOnSystemDrive = IsOnWindowsDrive;
    std::function<bool(const QString&)> IsReadOnlyMedium = IsCDROMDrive;
    std::function<QString()> DataFolder = [] { return GetSpecialFolder(TSpecialFolder::CommonAppData); };
};

struct TAppFolders {
    QString AppSettingPath;  // where the settings file lies
    QString AppTempPath;     // "Temp" below it
};

// The settings-folder rule. programFolder is the running program's folder; writableFolder, when
// known, is a writable folder of the drive the suite runs from (used when the program runs from
// read-only media). Both folders are created. True when the rule found a folder of its own
// choice and both folders exist.
bool ResolveAppFolders(const QString& programFolder, TAppFolders& folders,
                       const QString& writableFolder = {}, const TAppFolderProbes& probes = {});

// The process-wide folders of the running program, set by ResolveAppFolders() below.
extern QString AppSettingPath;
extern QString AppTempPath;
// Resolves the running program's folders into AppSettingPath and AppTempPath.
bool ResolveAppFolders(const QString& writableFolder = {});

// ---------------------------------------------------------------------------------------------
// File information, listings, digests, streams and texts.

class TStream;
class TMemoryStream;
class TIntList;

// zlib refused to compress.
VARNHOLT_EXCEPTION(ECompressionError, Exception);

// ---- File information
// Sizes and times follow the stat of the path. File times are 100-nanosecond units since
// 1601-01-01 UTC; a file's creation time is its birth time where the file system keeps one,
// else its modification time.

// File names travel between the system and QString through FileNameBytes.h, so names that are
// not UTF-8 are found, opened and listed as they are.

// True for a regular file or a link to one.
bool RegularFileExists(const QString& path);
// The file's size; 0 for a missing path, a folder or other non-regular file, and a file that
// cannot be opened.
int64_t GetFileSize64(const QString& path);
int64_t UnixTimeToFileTime(int64_t seconds, int64_t nanoseconds);
// The file time as a UTC date-time; False for a value out of range (negative).
bool FileTimeToDateTime(int64_t fileTime, QDateTime& dateTime);
// A file's times in UTC; a folder's own times in local time (through GetFolderTimes).
// False when the file cannot be opened.
bool GetFileTimes(const QString& path, QDateTime& created, QDateTime& lastAccess, QDateTime& lastWrite);
bool GetFolderTimes(const QString& folder, QDateTime& created, QDateTime& lastAccess, QDateTime& lastWrite);
// The last-write time, or now when the file's times cannot be read.
QDateTime GetFileModifiedDate(const QString& path);

// Removes the file (not a folder); True when it was removed.
bool DeleteFile(const QString& path);
// The file's first maxBytes bytes, the whole file for a negative maxBytes; False when the file
// cannot be opened or read that far.
bool ReadFileBytes(const QString& path, QByteArray& bytes, int64_t maxBytes = -1);

// ---- Listings
// Entries come in case-insensitive name order. Masks: "*" and "*.*" match every name; other
// masks are case-insensitive wildcards of "*" and "?". Files whose names begin with "." are
// listed; folders whose names begin with "." are skipped; symlinked folders are not descended
// (a link pointing upward would never end); FIFOs, sockets and devices are not listed.

// Digit runs compare by value, letters ignore case; a total order (ties fall back to the exact
// text), the order in which examiners expect numbered files.
int CompareLogical(const QString& a, const QString& b);
int CompareStringsLogical(const QStringList& list, int index1, int index2);
// Clears the list and fills it with the full paths of the folder's files, of its subfolders too
// when recursive. True.
bool GetFolderFileList(const QString& folder, QStringList& list, bool recursive);
// Appends the full paths of the files matching the mask (every file for ''), each folder's files
// before those of its subfolders, depth first.
void FindFilesRecursive(QStringList& list, const QString& folder, const QString& mask);
// As FindFilesRecursive, and for every file its size, creation and last-write file times in the
// three integer lists (entry k of each belongs to file k). A folder's name is appended to
// folderNames, before its files, when at least one of its entries (a file or a folder) matches.
void FindFilesRecursiveEx(QStringList& files, QStringList& folderNames, TIntList& sizes,
                          TIntList& created, TIntList& modified, const QString& folder,
                          const QString& mask);

// ---- Digests
// Files are read in blocks and never held whole. The text forms give '' for a missing file and
// for a file that fails part-way; the checked forms tell logs why, so that a log never prints
// anything but a real digest or a plain reason.

struct TDigestResult {
    bool Success = false;
    QString Digest;  // hex; '' unless Success
    QString Reason;  // why the file could not be digested; '' on success
};

enum TDigestKind : unsigned { dkMD5 = 1, dkSHA1 = 2, dkSHA256 = 4, dkSHA512 = 8 };
using TDigestSet = unsigned;  // an OR of TDigestKind

// Bytes read at a time.
constexpr int64_t kDigestBlockSize = 256 * 1024;

// Upper-case MD5; '' for a missing file; on failure the error's class name followed by
// " error raised, with message : " and its message.
QString GetFileMD5(const QString& path);
TDigestResult CheckedGetFileMD5(const QString& path);
// Lower-case hex.
QString MD5FromFile(const QString& path);
QString SHA1FromFile(const QString& path);
QString SHA256FromFile(const QString& path);
QString SHA512FromFile(const QString& path);
QString GetFileSHA1(const QString& path);
QString GetFileSHA256(const QString& path);
QString GetFileSHA512(const QString& path);
TDigestResult CheckedFileDigest(const QString& path, TDigestKind kind, int64_t blockSize = kDigestBlockSize);

struct TFileDigests {
    bool Success = false;
    QString Reason;
    QString MD5, SHA1, SHA256, SHA512;  // lower-case hex of those asked for
};
// The chosen digests in one read of the file, each computed by its own worker over shared blocks.
TFileDigests FileDigests(const QString& path, TDigestSet set, int64_t blockSize = kDigestBlockSize);

// Upper-case MD5 of a file under 1 MiB, else of six 10240-byte samples and the size's decimal
// text in UTF-16LE: constant cost for any size. '' for a missing, empty or unreadable file.
QString GetQuickFileHash(const QString& path);
TDigestResult CheckedQuickFileHash(const QString& path);

// The whole source from its start as one zlib stream (default level), written at the
// destination's position. True; raises ECompressionError when zlib fails.
bool CompressStream(TStream& source, TMemoryStream& destination);
// The whole stream from its start in base64; '' for an empty stream.
QString StreamToBase64(TStream& stream);

// ---- Streams
// A string is a signed 64-bit little-endian byte count followed by that many UTF-8 bytes.

constexpr int64_t kStreamStringLimit = 0x40000000;       // Nodewick's settings
constexpr int64_t kStreamStringLimitSmall = 0x100000;    // the other programs' settings

void WriteStringToStream(TStream& stream, const QString& text);
// '' when fewer than the count's bytes remain, and for a negative count or one above the limit
// (the count stays consumed). With a fixed length, no count is read and that many bytes are.
// Never allocates more than the bytes the stream still holds: a count beyond them reads the rest.
QString ReadStringFromStream(TStream& stream, int64_t fixedLength = 0, int64_t limit = kStreamStringLimit);
void WriteIntegerToStream(TStream& stream, int32_t value);
// 0 at the end; fewer than four bytes left fill the low bytes.
int32_t ReadIntegerFromStream(TStream& stream);
// Creates or replaces the file: the UTF-8 byte-order mark, then the text in UTF-8.
void SaveTextFileUTF8(const QString& fileName, const QString& text);

// ---- Texts and numbers

// "1023 Bytes", "1.50 KB", "1.00 MB", ... two decimals in the user's locale, no grouping.
QString FormatByteSize(int64_t bytes);
// The count in the unit, rounded to two decimals (halves to even).
float BytesToKB(int64_t bytes);
float BytesToMB(int64_t bytes);
float BytesToGB(int64_t bytes);
float BytesToTB(int64_t bytes);
// The text between key and the next delimiter ("gain=3,x" with "gain=" and "," gives "3").
QString ExtractParamValue(const QString& text, const QString& key, const QString& delimiter);
// Leading blanks, a sign, then decimal digits or hex digits behind "$", "x" or "0x", within
// 32 bits (hex up to $FFFFFFFF, taken as its bit pattern).
bool IsNumeric(const QString& text);
// Colours hold red in the lowest byte, then green, then blue.
QString ColorToHex(uint32_t color);
// "#RRGGBB" or "RRGGBB"; raises EConvertError when a pair is not two hex digits.
uint32_t HexToColor(const QString& text);
uint32_t InvertColor(uint32_t color);

// ---- System

// Opens the file manager at the file's folder with the file selected; True when it was asked.
bool OpenFolderAndSelectFile(const QString& path);
bool RevealInExplorer(const QString& path);
// True when a running process (not a zombie) has this executable name; a trailing ".exe" and
// letter case are ignored.
bool IsProcessRunning(const QString& exeName);
// The graphics cards' names joined by ",", each beginning with its maker ("NVIDIA", "Intel",
// "AMD", ...).
QString GetVideoControllerNames();
