// Execute in the real main window with video outputs: a plain transcode, a macroblock view made by
// the view program, and "Same As Source" stripping the audio, all in one run of the execution
// dialog.
#include "ufrmMain.h"

#include "MainWindowTestSupport.h"

#include "MediaProbe.h"
#include "ModalDriver.h"
#include "TestMedia.h"
#include "TestSupport.h"
#include "udlgExecuteDiagram.h"

#include <QFile>
#include <QLineEdit>

namespace {

class ExecuteVideosTest : public MainWindowTest {
protected:
    // Output names are built from the source's file name, so each clip is copied to a name the
    // test picks. QFile::copy refuses to overwrite, so a name can be used once per test.
    QString Copy(const vtest::ClipSpec& clip, const QString& name)
    {
        const QString path = TempPath(name);
        EXPECT_TRUE(QFile::copy(vtest::MakeClip(clip), path));
        return path;
    }
};

TEST_F(ExecuteVideosTest, OneRunWritesTranscodeMacroblockViewAndStrippedCopy)
{
    vtest::ClipSpec clip;
    clip.duration = 2.0;
    clip.bFrames = true;
    clip.gop = 10;
    auto window = Start();
    window->show();
    const QString out = TempPath("out");
    QDir().mkpath(out);
    window->edtOutputFolder->setText(out);
    // The title becomes a folder below the output folder, which is why the results are looked for
    // in "/Case 38/Videos".
    window->edtProjectTitle->setText("Case 38");

    std::vector<TSourceFile*> sources;
    for (const char* name : {"plain.mp4", "blocks.mp4", "strip.mp4"}) {
        const QString path = Copy(clip, name);
        window->JvDropTarget1DragDrop({path});
        sources.push_back(window->m_Project->GetSource(window->m_Project->IndexOf(path)));
        ASSERT_TRUE(sources.back());
    }
    // The first source has no filter, so its output hangs on the source itself. The other two hang
    // theirs on the filter chain. Configured is set by hand because Execute refuses an
    // unconfigured filter or output.
    sources[0]->Outputs().Add("MKV")->Configured = true;
    sources[1]->Filters().Add("Macroblock")->Configured = true;
    sources[1]->Filters().Outputs()->Add("MP4")->Configured = true;
    sources[2]->Filters().Add("Strip audio")->Configured = true;
    sources[2]->Filters().Outputs()->Add("Same As Source")->Configured = true;

    bool setBeforeTheRun = false;
    // The driver must exist before the click, because the click returns only after the modal
    // dialog has closed.
    vtest::TModalDriver driver({[&](QWidget* modal) {
        auto* dialog = qobject_cast<TdlgExecuteDiagram*>(modal);
        // ASSERT_TRUE leaves just this lambda, not the test. On a wrong dialog setBeforeTheRun
        // stays false and the check after the click fails too.
        ASSERT_TRUE(dialog);
        // The run starts a moment after the dialog shows; the view program of the build tree.
        dialog->Execution().SetProgramFolder(QStringLiteral(VARNHOLT_PROGRAM_FOLDER));
        setBeforeTheRun = !dialog->Execution().Running();
    }});
    window->btnExecute->click();
    EXPECT_EQ(driver.Handled(), 1u);
    EXPECT_TRUE(setBeforeTheRun);
    EXPECT_TRUE(window->isVisible());

    const QString videos = out + "/Case 38/Videos";
    // The dot of the source name turns into "_" and the output's extension follows. The macroblock
    // output also carries its filter's name, while the stripped copy keeps the source's mp4.
    const QString plain = videos + "/plain_mp4.mkv";
    const QString blocks = videos + "/blocks_mp4_Macroblock.mp4";
    const QString strip = videos + "/strip_mp4.mp4";
    EXPECT_EQ(sources[0]->Outputs().Get(0)->FilePath, plain);
    const QString reference = TempPath("reference.mkv");
    // FFV1 is lossless, so the reference holds the clip's own pictures, and equal frame MD5s mean
    // that the MKV changed none of them.
    ASSERT_EQ(vtest::RunFFmpeg({"-i", sources[0]->FilePath(), "-c:v", "ffv1", "-c:a", "flac", reference}).exitCode, 0);
    EXPECT_EQ(vtest::FrameMD5s(plain, 0), vtest::FrameMD5s(reference, 0));
    const vtest::ProbedFile view = vtest::ProbeFile(blocks, false);
    ASSERT_TRUE(view.FirstOfType("video"));
    EXPECT_EQ(view.FirstOfType("video")->codec, "mpeg4");
    EXPECT_TRUE(sources[1]->Filters().Outputs()->Get(0)->OutputCommand.contains("/mb_ffmpeg/ffmpeg -debug vis_mb_type"));
    const vtest::ProbedFile stripped = vtest::ProbeFile(strip);
    EXPECT_EQ(stripped.FirstOfType("audio"), nullptr);
    const vtest::ProbedFile original = vtest::ProbeFile(sources[2]->FilePath());
    // Equal packet counts show that taking the audio away dropped no video packet.
    EXPECT_EQ(stripped.PacketsOf(stripped.FirstOfType("video")->index).size(),
              original.PacketsOf(original.FirstOfType("video")->index).size());
}

}  // namespace
