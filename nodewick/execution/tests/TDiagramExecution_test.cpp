// The execution's pure parts: the step an output's list name picks with its chain flag, the one
// "-vf" of the image options, and the run's base names of sources with the same file name.
#include "TDiagramExecution.h"

#include "TestSupport.h"
#include "UIntList.h"
#include "uCommandText.h"
#include "uSourceFile.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

using D = TDiagramExecution;

// For FLAC the chain flag needs both a filter-level output and a source that has filters: the
// trimmed source at source level and the plain one at filter level both give false. The picture
// and video names chain on the level alone, so their rows pass with the plain source.
TEST(ExecutionSteps, ListNamesPickTheirStepAndChainFlag)
{
    TSourceFile plain;
    TSourceFile trimmed;
    ASSERT_TRUE(trimmed.Filters().Add("Trim"));
    struct Row {
        const char* name;
        bool filterLevel;
        const TSourceFile* source;
        TExecutionStep step;
        bool chain;
    };
    // A null step answers a name that has no export at that level, such as "XML (Frames)" at
    // filter level or "Same As Source" at source level, and a name that is not known. Case counts:
    // "png (sequential)" finds nothing.
    const Row rows[] = {
        {"XML (Frames)", false, &plain, &D::ExportFramesXml, false},
        {"XML (Frames)", true, &plain, nullptr, false},
        {"TXT (Containers)", false, &plain, &D::ExportContainersTxt, false},
        {"CSV (Frame Hashes)", false, &plain, &D::ExportFrameHashes, false},
        {"PDF (Stream Hashes)", false, &plain, &D::ExportStreamHashes, false},
        {"FLAC", false, &trimmed, &D::ExportFlac, false},
        {"FLAC", true, &plain, &D::ExportFlac, false},
        {"WAV", true, &trimmed, &D::ExportWav, true},
        {"MP3", true, &trimmed, &D::ExportMp3, true},
        {"BMP (Sequential)", false, &plain, &D::ExportBmpSequence, false},
        {"BMP (Sequential)", true, &plain, &D::ExportBmpSequence, true},
        {"BMP (I-frames)", true, &plain, &D::ExportBmpIFrames, true},
        {"PNG (Sequential)", true, &plain, &D::ExportPngSequence, true},
        {"PNG (I-frames)", false, &plain, &D::ExportPngIFrames, false},
        {"JPG (Sequential)", true, &plain, &D::ExportJpgSequence, true},
        {"JPG (I-frames)", true, &plain, &D::ExportJpgIFrames, true},
        {"MOV", true, &plain, &D::ExportMov, true},
        {"MKV", false, &plain, &D::ExportMkv, false},
        {"MP4", true, &plain, &D::ExportMp4, true},
        {"Same As Source", false, &plain, nullptr, false},
        {"Same As Source", true, &plain, &D::ExportSameAsSource, true},
        {"AVI", false, &plain, nullptr, false},
        {"WMV", true, &plain, nullptr, false},
        {"png (sequential)", false, &plain, nullptr, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.name) + (row.filterLevel ? " filter" : " source"));
        // Starts as the opposite of the expected flag, so a call that leaves it unwritten fails,
        // also in the rows with a null step.
        bool chain = !row.chain;
        EXPECT_TRUE(PickExecutionStep(*row.source, row.name, row.filterLevel, chain) == row.step);
        EXPECT_EQ(chain, row.chain);
    }
}

TEST(ExecutionSteps, ImageOptionsHoldOneVideoFilterChain)
{
    const QString crop = "crop=w=100:h=100:x=0:y=0:keep_aspect=1:exact=1";
    // The C++ string holds one backslash before the comma, because a bare comma separates filters
    // in an FFmpeg chain.
    const QString iframes = "-an -vsync drop -vf select='eq(pict_type\\,I)' -f image2";
    struct Row {
        QString chain, params, expected;
    };
    // The chain goes in front of a filter already in the options, so the crop runs before select
    // picks frames. An existing "-filter:v" keeps its spelling, and an empty chain leaves the
    // options as they were.
    const Row rows[] = {
        {"", "-an -start_number 0", "-an -start_number 0"},
        {crop, "-an -start_number 0", "-vf " + crop + " -an -start_number 0"},
        {"", iframes, iframes},
        {crop, iframes, "-an -vsync drop -vf " + crop + ",select='eq(pict_type\\,I)' -f image2"},
        {"hue=h=0", "-filter:v \"scale=2:2\" -an", "-filter:v hue=h=0,scale=2:2 -an"},
    };
    for (const Row& row : rows) {
        const QString options = ImageOutputOptions(row.chain, row.params);
        EXPECT_EQ(options, row.expected);
        // FFmpeg applies only the last filter option given for a stream, so two would lose one
        // chain. Splitting first counts whole arguments; only the first row, with neither chain
        // nor filter, expects 0.
        EXPECT_EQ(SplitCommandLine(options).count("-vf") + SplitCommandLine(options).count("-filter:v"),
                  row.chain.isEmpty() && !row.params.contains("-vf") ? 0 : 1);
    }
}

TEST(ExecutionSteps, SourcesWithOneFileNameGetBaseNamesOfTheirOwn)
{
    QTemporaryDir dir;
    // Names collide without regard to case: A.MP4 follows a_mp4 and a_mp4_2 and so becomes
    // A_MP4_3. The file a_mp4_2 meets a name already given out and gets a further suffix,
    // a_mp4_2_2.
    const QStringList paths = {"one/a.mp4", "two/a.mp4", "three/A.MP4", "b.mp4", "four/a_mp4_2", "five/a.b.c"};
    // Owns the sources; the list holds bare pointers to them. Declared before the list and the
    // execution, it is destroyed after both.
    std::vector<std::unique_ptr<TSourceFile>> sources;
    TIntList list;
    for (const QString& relative : paths) {
        const QString path = dir.filePath(relative);
        QDir().mkpath(QFileInfo(path).path());
        vtest::WriteFile(path, "x");
        sources.push_back(std::make_unique<TSourceFile>());
        sources.back()->SetFilePath(path);
        list.AddObject(list.Count(), sources.back().get());
    }
    TDiagramExecution execution;
    // The slash and the colon drop out of the folder name while the space stays, giving "Case
    // 7A1".
    execution.SetParams(&list, "Case 7/A:1", dir.path(), nullptr);
    EXPECT_EQ(execution.ProjectFolder(), dir.path() + "/Case 7A1");
    execution.Run();
    const QStringList expected = {"a_mp4", "a_mp4_2", "A_MP4_3", "b_mp4", "a_mp4_2_2", "a_b_c"};
    for (size_t i = 0; i < sources.size(); ++i)
        EXPECT_EQ(execution.BaseName(*sources[i]), expected[int(i)]) << i;
    // The sources have no outputs set, so the run has nothing to export and must report no
    // failure, although the files hold just one letter.
    EXPECT_TRUE(execution.FailureSummary().isEmpty());
}

}  // namespace
