#pragma once
// The main window with one source of a small clip and the program's own dialogs registered: a
// filter node is added to the source and double-clicked, and the driver acts in its dialog.

#include "MainWindowTestSupport.h"

#include "TestMedia.h"
#include "uFilterDialogFrame.h"
#include "uNodeDialogs.h"
#include "uNodePanel.h"
#include "uRegisterNodeDialogs.h"

#include <QColorDialog>
#include <QFile>
#include <QImage>
#include <QLocale>
#include <QTest>

#include <cmath>
#include <functional>
#include <limits>

// The default locale German (decimal comma) while this lives.
class TGermanLocale {
public:
    TGermanLocale() { QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany)); }
    ~TGermanLocale() { QLocale::setDefault(m_saved); }

private:
    QLocale m_saved;
};

class FilterDialogTest : public MainWindowTest {
protected:
    void SetUp() override
    {
        MainWindowTest::SetUp();
        RegisterNodeDialogs();
    }
    void TearDown() override { m_window.reset(); }

    // Answers the colour dialog that `open` opens with `color`.
    static void ChooseColor(const std::function<void()>& open, const QColor& color)
    {
        vtest::TModalDriver driver({[&](QWidget* window) {
            auto* colours = qobject_cast<QColorDialog*>(window);
            ASSERT_TRUE(colours);
            EXPECT_FALSE(colours->testOption(QColorDialog::ShowAlphaChannel));
            colours->setCurrentColor(color);
            colours->accept();
        }});
        open();
        EXPECT_EQ(driver.Handled(), 1u);
    }

    // The window with one source of a clip of that size (FFV1 in Matroska), its player showing.
    void Open(int width, int height)
    {
        m_window = Start();
        m_window->show();
        // testsrc2 alone rounds odd sizes down to its first format's chroma steps.
        const QString made = vtest::MakeMedia({"-f", "lavfi", "-i",
                                               QString("testsrc2=size=%1x%2:rate=25:duration=0.4,format=yuv444p")
                                                   .arg(width)
                                                   .arg(height),
                                               "-c:v", "ffv1"},
                                              "mkv");
        const QString path = TempPath("clip.mkv");
        ASSERT_TRUE(QFile::copy(made, path));
        m_window->JvDropTarget1DragDrop({path});
        ASSERT_EQ(m_window->m_Project->SourceCount(), 1);
        m_window->lvInputs->setCurrentRow(0, QItemSelectionModel::ClearAndSelect);
        ASSERT_TRUE(m_window->m_CurrentPlayer);
        ASSERT_TRUE(
            QTest::qWaitFor([&] { return !m_window->m_CurrentPlayer->ShownPicture().isNull(); }, 10000));
    }

    // A filter node of that name with that text, the only one of the source.
    TFilterInfo* AddFilter(const QString& name, const QString& params = {})
    {
        TSourceFile* source = m_window->SelectedSource();
        source->Filters().Clear();
        TFilterInfo* filter = source->Filters().Add(name);
        EXPECT_TRUE(filter);
        if (filter && !params.isNull())
            filter->Params = params;
        m_window->RefreshDiagram();
        m_filterName = name;
        return filter;
    }

    // Double-clicks the node while the handlers answer the windows that open; all must run.
    void DoubleClick(std::vector<vtest::TModalDriver::THandler> handlers)
    {
        const QList<QListWidgetItem*> found = m_window->lvVideoFilters->findItems(m_filterName, Qt::MatchExactly);
        ASSERT_EQ(found.size(), 1);
        m_window->lvVideoFilters->setCurrentItem(found.first(), QItemSelectionModel::ClearAndSelect);
        const size_t count = handlers.size();
        vtest::TModalDriver driver(std::move(handlers));
        m_window->lvVideoFiltersDblClick();
        EXPECT_EQ(driver.Handled(), count);
    }

    // A handler that acts in the dialog of class T.
    template <typename T>
    static vtest::TModalDriver::THandler In(std::function<void(T&)> act)
    {
        return [act](QWidget* window) {
            auto* dialog = dynamic_cast<T*>(window);
            ASSERT_TRUE(dialog) << window->windowTitle().toStdString();
            act(*dialog);
            // A handler that stopped early leaves no dialog open.
            if (dialog->isVisible() && QApplication::activeModalWidget() == dialog)
                dialog->reject();
        };
    }

    // What ffmpeg makes of the frame through the text: the frame saved as BMP, the first picture
    // out as BGR24 rows.
    QByteArray FFmpegFiltered(const QImage& frame, const QString& text, QSize* size)
    {
        const QString path = TempPath("frame.bmp");
        EXPECT_TRUE(frame.convertToFormat(QImage::Format_BGR888).save(path, "BMP"));
        const auto probe = vtest::RunFFmpeg({"-i", path, "-vf", text, "-frames:v", "1", "-pix_fmt", "bgr24", "-f",
                                             "image2", "-c:v", "bmp", "-y", TempPath("out.bmp")});
        EXPECT_EQ(probe.exitCode, 0) << probe.standardError.toStdString();
        const QImage out(TempPath("out.bmp"));
        *size = out.size();
        return Packed(out.convertToFormat(QImage::Format_BGR888));
    }

    // The picture's rows without padding.
    static QByteArray Packed(const QImage& picture)
    {
        QByteArray bytes;
        for (int y = 0; y < picture.height(); ++y)
            bytes.append(reinterpret_cast<const char*>(picture.constScanLine(y)), picture.width() * 3);
        return bytes;
    }

    // PSNR in dB of two 24-bit pictures over `area` of both; infinity when they are equal there.
    static double PsnrIn(const QImage& a, const QImage& b, const QRect& area)
    {
        double squares = 0;
        for (int y = area.top(); y <= area.bottom(); ++y) {
            const uchar* pa = a.constScanLine(y) + area.left() * 3;
            const uchar* pb = b.constScanLine(y) + area.left() * 3;
            for (int x = 0; x < area.width() * 3; ++x)
                squares += double(pa[x] - pb[x]) * (pa[x] - pb[x]);
        }
        const double mse = squares / (double(area.width()) * area.height() * 3);
        return mse == 0 ? std::numeric_limits<double>::infinity() : 10 * std::log10(255.0 * 255.0 / mse);
    }

    std::unique_ptr<TfrmMain> m_window;
    QString m_filterName;
};
