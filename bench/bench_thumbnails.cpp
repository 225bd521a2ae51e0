// The image-to-video dialog's thumbnail grid on a folder of pictures: the grid at the dialog's size
// is shown and the list set, then the time until every cell on screen has its thumbnail (the first
// screenful) and until every picture's thumbnail was made once. Prints both in milliseconds.
// The peer is `ffmpeg -i %04d.jpg -vf scale=320:-1 thumbs/%04d.png` on the same pictures.
#include "uImageThumbnails.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QListView>
#include <QTimer>

#include <cstdio>

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: bench_thumbnails FOLDER\n");
        return 2;
    }
    QApplication app(argc, argv);
    QStringList paths;
    const QDir folder(QString::fromLocal8Bit(argv[1]));
    for (const QString& name : folder.entryList({"*.jpg", "*.png"}, QDir::Files, QDir::Name))
        paths << folder.filePath(name);

    TImageThumbnailModel model;
    QListView view;
    view.setViewMode(QListView::IconMode);
    view.setResizeMode(QListView::Adjust);
    view.setUniformItemSizes(true);
    view.setItemDelegate(new TImageThumbnailDelegate(&view));
    view.setModel(&model);
    view.resize(700, 640);
    view.show();

    QElapsedTimer clock;
    qint64 screenful = -1, all = -1;
    const auto onScreenLoaded = [&] {
        int shown = 0;
        for (int row = 0; row < model.rowCount(); ++row) {
            if (!view.viewport()->rect().intersects(view.visualRect(model.index(row))))
                continue;
            ++shown;
            if (!model.IsLoaded(row))
                return false;
        }
        return shown > 0;
    };
    QObject::connect(&model, &QAbstractItemModel::dataChanged, [&] {
        if (screenful < 0 && onScreenLoaded())
            screenful = clock.elapsed();
    });
    QObject::connect(&model, &TImageThumbnailModel::AllLoaded, [&] {
        all = clock.elapsed();
        app.quit();
    });
    QTimer::singleShot(0, [&] {
        clock.start();
        model.SetFiles(paths);
    });
    app.exec();
    if (all < 0 || screenful < 0 || model.LoadedOnce() != paths.size()) {
        std::fprintf(stderr, "only %d of %d thumbnails\n", model.LoadedOnce(), int(paths.size()));
        return 1;
    }
    std::printf("%lld %lld\n", static_cast<long long>(screenful), static_cast<long long>(all));
    return 0;
}
