// Records decoded ahead on worker threads: the same records, durations and refusals in the same
// order as decoding each inside Next, also for damaged files and after a rewind.
#include "uRecordingFile.h"

#include "StreamLE.h"
#include "TestSupport.h"

#include <QBuffer>

#include <cstring>
#include <random>

namespace {

// What one call of Next gave, refusals included, so that two runs can be compared call by call.
// After a refusal the stamp is stored as 0 and the picture as null, while duration and error are
// kept as they were.
struct Result {
    bool ok;
    int64_t pts;
    int64_t durationMs;
    QImage picture;
    QString error;
};

// Every Next of a reader with this many workers until it gives false (and one more call), with
// a rewind after `rewindAfter` records when that is not negative.
std::vector<Result> ReadAll(const QString& path, int threads, bool durations, int rewindAfter = -1)
{
    std::vector<Result> results;
    TRecordingReader reader(threads);
    // Two records per worker may be read ahead. With 0 workers the limit is 0 and Next decodes by
    // itself, which gives the reference run.
    EXPECT_EQ(reader.ReadAheadLimit(), size_t(2 * threads));
    if (!reader.Open(path))
        return {{false, 0, 0, {}, reader.LastError}};
    bool rewound = false;
    // Counts refusals over the whole run, not in a row, and stops at the second. A file with one
    // record ends after three results, so a rewind set at five never happens there.
    for (int failures = 0; failures < 2;) {
        TRecordFrame frame;
        int64_t duration = -1;
        // Without durations the variable keeps its -1, in the reference run as well.
        const bool ok = reader.Next(frame, durations ? &duration : nullptr);
        results.push_back({ok, ok ? frame.pts : 0, duration, ok ? frame.bmpEx : QImage(), reader.LastError});
        failures += !ok;
        if (!rewound && int(results.size()) == rewindAfter) {
            reader.Rewind();
            rewound = true;
        }
    }
    return results;
}

void ExpectSame(const std::vector<Result>& a, const std::vector<Result>& b)
{
    // Keeps the index valid in both lists; a failure leaves this function only, and the calling
    // test goes on.
    ASSERT_EQ(a.size(), b.size());
    for (size_t k = 0; k < a.size(); ++k) {
        SCOPED_TRACE(k);
        EXPECT_EQ(a[k].ok, b[k].ok);
        EXPECT_EQ(a[k].pts, b[k].pts);
        EXPECT_EQ(a[k].durationMs, b[k].durationMs);
        EXPECT_EQ(a[k].picture, b[k].picture);
        EXPECT_EQ(a[k].error, b[k].error);
    }
}

// Takes any bytes as the picture and stores their true length, so a bad picture still leaves the
// next record findable.
QByteArray Record(int64_t pts, const QByteArray& png)
{
    TMemoryStream ms;
    WriteLE<int64_t>(ms, pts);
    WriteLE<int32_t>(ms, int32_t(png.size()));
    ms.WriteBuffer(png.constData(), png.size());
    return QByteArray(reinterpret_cast<const char*>(ms.Memory()), qsizetype(ms.Size()));
}

QByteArray Png(int k)
{
    // Width and colours depend on k, so a swapped record shows: 0 and 7 are both 40 wide, but
    // their first pixels have red 0 and 91.
    QImage picture(40 + k % 7, 30, QImage::Format_BGR888);
    for (int y = 0; y < picture.height(); ++y)
        for (int x = 0; x < picture.width(); ++x)
            picture.setPixelColor(x, y, QColor((x * 7 + k * 13) % 256, (y * 5 + k) % 256, (x ^ y ^ k) % 256));
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    picture.save(&buffer, "PNG");
    return png;
}

QByteArray Trailer(int64_t count)
{
    TMemoryStream ms;
    for (int64_t v : {count, int64_t(1000), int64_t(1000 + 40 * count)})
        WriteLE<int64_t>(ms, v);
    return QByteArray(reinterpret_cast<const char*>(ms.Memory()), qsizetype(ms.Size()));
}

class RecordingReadAhead : public vtest::TempDirTest {};

}  // namespace

TEST_F(RecordingReadAhead, GivesWhatDecodingInNextGives)
{
    const int count = 40;
    std::vector<QByteArray> records;
    // The k % 3 makes the distances uneven (1000, 1041, 1082, 1120), so a duration given to the
    // wrong record is noticed.
    for (int k = 0; k < count; ++k)
        records.push_back(Record(1000 + 40 * k + (k % 3), Png(k)));
    struct Case {
        const char* name;
        std::function<QByteArray()> file;
    };
    auto join = [&](const std::vector<QByteArray>& parts) {
        QByteArray all;
        for (const QByteArray& part : parts)
            all += part;
        return all + Trailer(int64_t(parts.size()));
    };
    const Case cases[] = {
        {"whole", [&] { return join(records); }},
        {"a picture that does not decode", [&] {
             std::vector<QByteArray> r = records;
             // The length is right and only the decoding fails, which happens on a worker when
             // reading ahead but must be reported at the same call.
             r[17] = Record(1000 + 40 * 17, QByteArray(300, 'x'));
             return join(r);
         }},
        {"stamps 64 bits apart", [&] {
             std::vector<QByteArray> r = records;
             // Both neighbours, 1322 before and 1401 after, are further away than 64 bits can
             // express.
             r[9] = Record(INT64_MIN + 3, Png(9));
             return join(r);
         }},
        {"truncated in a record", [&] { return join(records).left(join(records).size() / 2) + Trailer(count); }},
        {"one record", [&] { return join({records[0]}); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = TempPath("r.video");
        vtest::WriteFile(path, c.file());
        for (bool durations : {true, false}) {
            SCOPED_TRACE(durations);
            const std::vector<Result> plain = ReadAll(path, 0, durations);
            for (int threads : {1, 3, 8})
                ExpectSame(plain, ReadAll(path, threads, durations));
            // A rewind with records decoded ahead and claimed by workers.
            const std::vector<Result> rewound = ReadAll(path, 0, durations, 5);
            for (int threads : {1, 4})
                ExpectSame(rewound, ReadAll(path, threads, durations, 5));
        }
    }
    // The whole file is every record in order, once.
    vtest::WriteFile(TempPath("r.video"), cases[0].file());
    const std::vector<Result> all = ReadAll(TempPath("r.video"), 4, true);
    // 40 records plus the two refusals that end ReadAll.
    ASSERT_EQ(all.size(), size_t(count + 2));
    for (int k = 0; k < count; ++k)
        EXPECT_EQ(all[size_t(k)].pts, 1000 + 40 * k + (k % 3));
}

// A reader left with records queued and workers busy closes cleanly.
TEST_F(RecordingReadAhead, StopsWithRecordsAhead)
{
    QByteArray file;
    for (int k = 0; k < 30; ++k)
        file += Record(40 * k, Png(k));
    vtest::WriteFile(TempPath("s.video"), file + Trailer(30));
    // The reader is destroyed at the end of each round, after zero, one or two of the 30 records
    // were taken.
    for (int taken = 0; taken < 3; ++taken) {
        TRecordingReader reader(4);
        ASSERT_TRUE(reader.Open(TempPath("s.video")));
        TRecordFrame frame;
        for (int k = 0; k < taken; ++k)
            ASSERT_TRUE(reader.Next(frame));
    }
}
