// The concatenation and split-audio dialogs' texts through Execute, as a user makes them in the
// main window: two sources and a title card joined into one MP4 by the concatenation renderer,
// and a stereo source's two channels written as FLAC files of their own. What is written is read
// back with ffprobe and ffmpeg.
#include "StackDialogTestSupport.h"

#include "udlgConfigureConcatenate.h"
#include "udlgConfigureSplitAudio.h"
#include "udlgCreateTitle.h"

#include <QCheckBox>
#include <QComboBox>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>

#include <limits>
#include <map>

namespace {

// What ffmpeg measures in the files written: every measurement of a test comes from one run.
class ExecuteMeasureTest : public StackDialogTestBase {
protected:
    // An astats step named `name` that reports the RMS level of its input when the run ends.
    static QString Level(const QString& name)
    {
        return "astats@" + name + "=measure_perchannel=none:measure_overall=RMS_level";
    }

    // ffmpeg with the inputs and the graph; every further output is a graph label written to
    // nothing, after the `first` output's own arguments. The RMS levels in dB reported by the
    // graph's astats steps, by their names (silence is minus infinity); the first output's bytes
    // in `written`.
    static std::map<QString, double> Measure(const QStringList& inputs, const QStringList& graph,
                                             const QStringList& first, const QStringList& nullOutputs,
                                             QByteArray* written = nullptr)
    {
        QStringList args{"-hide_banner", "-nostdin", "-loglevel", "info"};
        for (const QString& input : inputs)
            args << "-i" << input;
        args << "-filter_complex" << graph.join(';') << first;
        for (const QString& label : nullOutputs)
            args << "-map" << "[" + label + "]" << "-f" << "null" << "-";
        const vtest::ProcessResult run = vtest::RunProcess("ffmpeg", args);
        EXPECT_EQ(run.exitCode, 0) << run.standardError.toStdString();
        if (written)
            *written = run.standardOutput;

        std::map<QString, double> levels;
        const QRegularExpression line(R"(\[astats@(\w+) @ [^\]]*\] RMS level dB: (\S+))");
        for (auto it = line.globalMatch(QString::fromUtf8(run.standardError)); it.hasNext();) {
            const QRegularExpressionMatch m = it.next();
            levels[m.captured(1)] = m.captured(2).contains("inf") ? -std::numeric_limits<double>::infinity()
                                                                  : m.captured(2).toDouble();
        }
        return levels;
    }
};

using ConcatenateExecuteTest = ExecuteMeasureTest;
using SplitAudioExecuteTest = ExecuteMeasureTest;

TEST_F(ConcatenateExecuteTest, TwoSourcesAndATitleCardBecomeOneVideo)
{
    // Small sources of two shapes, both made 640 x 480.
    OpenSources("Concatenate",
                {{"FF0000", 64, 48, true, "red.mp4", 440, 2}, {"0000FF", 96, 54, true, "blue.mp4", 880, 2}});
    PrepareExecute("Joined");
    DoubleClick({In<TdlgConfigureConcatenate>([&](TdlgConfigureConcatenate& dialog) {
        TClipList* clips = dialog.ImageEnMView1;
        ASSERT_EQ(clips->count(), 2);
        // A three-second card before the second clip, chosen with the mouse.
        QTest::mouseClick(clips->viewport(), Qt::LeftButton, Qt::NoModifier,
                          clips->visualItemRect(clips->item(1)).center());
        ASSERT_EQ(clips->selectedItems(), QList<QListWidgetItem*>{clips->item(1)});
        dialog.btnAddTitle->click();
        QTest::keyClicks(dialog.edtTitle, "Camera 2");
        dialog.rbSec[2]->click();
        ASSERT_EQ(clips->count(), 3);
        EXPECT_EQ(clips->item(1)->text(), "Camera 2, 3 Seconds");

        // 640 x 480, typed over the sources' sizes; their rate of 25 stays chosen.
        QLineEdit* resolution = dialog.cmbResolution->lineEdit();
        resolution->selectAll();
        QTest::keyClicks(resolution, "640x480");
        EXPECT_EQ(dialog.cmbResolution->currentText(), "640x480");
        EXPECT_EQ(dialog.cmbRate->currentText(), "25");
        EXPECT_TRUE(dialog.chkVideo->isChecked() && dialog.chkAudio->isChecked());
        dialog.btnOK->click();
    })});

    bool titleWindow = false;
    const QString video = ExecuteWithMp4("Joined", "*_Concatenate.mp4", {[&](QWidget* modal) {
                                             titleWindow = qobject_cast<TdlgCreateTitle*>(modal);
                                         }});
    EXPECT_TRUE(titleWindow);
    ASSERT_FALSE(video.isEmpty());

    // 2 + 3 + 2 seconds, with sound.
    const vtest::ProcessResult probed = vtest::RunFFprobe(
        {"-show_entries", "format=duration:stream=codec_type,width,height,duration", "-of", "json", video});
    ASSERT_EQ(probed.exitCode, 0) << probed.standardError.toStdString();
    const QJsonObject json = QJsonDocument::fromJson(probed.standardOutput).object();
    EXPECT_NEAR(json.value("format").toObject().value("duration").toString().toDouble(), 7.0, 0.2);
    std::map<QString, QJsonObject> streams;
    for (const QJsonValue& stream : json.value("streams").toArray())
        streams[stream.toObject().value("codec_type").toString()] = stream.toObject();
    ASSERT_TRUE(streams.count("video") && streams.count("audio")) << probed.standardOutput.toStdString();
    EXPECT_EQ(streams["video"].value("width").toInt(), 640);
    EXPECT_EQ(streams["video"].value("height").toInt(), 480);
    EXPECT_NEAR(streams["audio"].value("duration").toString().toDouble(), 7.0, 0.2);

    // Red, the card (black with white text), blue in the middle of a frame padded black; the
    // sources' tones in their spans and the card's silence between them.
    QByteArray pictures;
    std::map<QString, double> levels = Measure(
        {video},
        {"[0:v]select='eq(n\\,25)+eq(n\\,87)+eq(n\\,150)',scale=64:48[v]", "[0:a]asplit=3[a0][a1][a2]",
         "[a0]atrim=0.5:1.5," + Level("red") + "[red]", "[a1]atrim=2.5:4.5," + Level("card") + "[card]",
         "[a2]atrim=5.5:6.5," + Level("blue") + "[blue]"},
        {"-map", "[v]", "-fps_mode", "passthrough", "-f", "rawvideo", "-pix_fmt", "rgb24", "-"},
        {"red", "card", "blue"}, &pictures);
    const qsizetype size = 64 * 48 * 3;
    ASSERT_EQ(pictures.size(), 3 * size);
    std::vector<QImage> frames;
    for (int k = 0; k < 3; ++k)
        frames.push_back(QImage(reinterpret_cast<const uchar*>(pictures.constData() + k * size), 64, 48, 64 * 3,
                                QImage::Format_RGB888)
                             .copy());
    EXPECT_TRUE(Near(frames[0].pixelColor(32, 24), Qt::red));
    EXPECT_TRUE(Near(frames[1].pixelColor(2, 2), Qt::black));
    int bright = 0;
    for (int y = 16; y < 32; ++y)
        for (int x = 8; x < 56; ++x)
            bright += qGray(frames[1].pixel(x, y)) > 128;
    EXPECT_GT(bright, 5);
    EXPECT_TRUE(Near(frames[2].pixelColor(32, 24), Qt::blue));
    EXPECT_TRUE(Near(frames[2].pixelColor(32, 2), Qt::black));
    ASSERT_EQ(levels.size(), 3u);
    // The sine at 1/8 of full scale is about -21 dB.
    EXPECT_GT(levels["red"], -30);
    EXPECT_LT(levels["card"], -60);
    EXPECT_GT(levels["blue"], -30);
}

TEST_F(SplitAudioExecuteTest, EachChannelBecomesAFlacFileOfItsOwn)
{
    // A small video whose sound has a 440 Hz tone on the left and an 880 Hz tone on the right.
    m_window = Start();
    m_window->show();
    const QString made = vtest::MakeMedia(
        {"-f", "lavfi", "-i", "color=c=black:size=64x48:rate=25:duration=1", "-f", "lavfi", "-i",
         "sine=frequency=440:duration=1", "-f", "lavfi", "-i", "sine=frequency=880:duration=1", "-filter_complex",
         "[1:a][2:a]join=inputs=2:channel_layout=stereo[a]", "-map", "0:v", "-map", "[a]", "-c:v", "libx264",
         "-pix_fmt", "yuv420p", "-c:a", "aac"},
        "mp4");
    const QString path = TempPath("tones.mp4");
    ASSERT_TRUE(QFile::copy(made, path));
    m_window->JvDropTarget1DragDrop({path});
    ASSERT_EQ(m_window->m_Project->SourceCount(), 1);
    m_window->lvInputs->setCurrentRow(0, QItemSelectionModel::ClearAndSelect);
    AddFilter("Split audio", "");
    PrepareExecute("Channels");

    DoubleClick({In<TdlgConfigureSplitAudio>([&](TdlgConfigureSplitAudio& dialog) {
        dialog.chkFL()->click();
        dialog.chkFR()->click();
        dialog.btnOK->click();
    })});
    ASSERT_TRUE(Filter()->Configured);

    const QStringList files = ExecuteWithOutput("FLAC", "Channels", "Audios", "*.flac");
    ASSERT_EQ(files.size(), 2) << files.join(", ").toStdString();
    ASSERT_TRUE(files[0].endsWith("_left.flac") && files[1].endsWith("_right.flac")) << files.join(", ").toStdString();
    for (const QString& file : files) {
        const vtest::ProbedFile probed = vtest::ProbeFile(file, false);
        const vtest::ProbedStream* audio = probed.FirstOfType("audio");
        ASSERT_TRUE(audio) << file.toStdString();
        EXPECT_EQ(audio->codec, "flac");
        EXPECT_EQ(audio->channels, 1);
    }

    // After a band-pass 10 Hz wide at each tone, the left file is the 440 Hz tone and the right
    // the 880 Hz one.
    QStringList graph;
    const QString sides[] = {"left", "right"};
    for (int f = 0; f < 2; ++f) {
        const QString& side = sides[f];
        graph << "[" + QString::number(f) + ":a]asplit[" + side + "440][" + side + "880]";
        for (int tone : {440, 880}) {
            const QString name = side + QString::number(tone);
            graph << "[" + name + "]bandpass=f=" + QString::number(tone) + ":width_type=h:width=10," + Level(name) +
                         "[" + name + "out]";
        }
    }
    std::map<QString, double> levels = Measure(files, graph, {}, {"left440out", "left880out", "right440out",
                                                                   "right880out"});
    ASSERT_EQ(levels.size(), 4u);
    EXPECT_GE(levels["left440"] - levels["left880"], 20) << levels["left440"] << " " << levels["left880"];
    EXPECT_GE(levels["right880"] - levels["right440"], 20) << levels["right880"] << " " << levels["right440"];
}

}  // namespace
