// A stand-in for the desktop's file manager on a private session bus: it owns
// org.freedesktop.FileManager1, appends every URI that ShowItems receives to a file, runs the
// program given after the file (the test), and exits with that program's exit code.
// Usage: stub_filemanager RECORD PROGRAM [ARGS...]

#include <QCoreApplication>
#include <QDBusConnection>
#include <QFile>
#include <QObject>
#include <QProcess>

#include <cstdio>

class FileManager : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.FileManager1")

public:
    explicit FileManager(const QString& record) : m_record(record) {}

public slots:
    void ShowItems(const QStringList& uris, const QString& startupId)
    {
        Q_UNUSED(startupId);
        QFile file(m_record);
        if (file.open(QIODevice::Append))
            for (const QString& uri : uris)
                file.write(uri.toUtf8() + '\n');
    }

private:
    QString m_record;
};

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() < 3) {
        std::fprintf(stderr, "usage: stub_filemanager RECORD PROGRAM [ARGS...]\n");
        return 2;
    }
    FileManager manager(args[1]);
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.registerObject("/org/freedesktop/FileManager1", &manager, QDBusConnection::ExportAllSlots) ||
        !bus.registerService("org.freedesktop.FileManager1")) {
        std::fprintf(stderr, "stub_filemanager: cannot own the name on the bus\n");
        return 3;
    }
    QProcess child;
    child.setProcessChannelMode(QProcess::ForwardedChannels);
    QObject::connect(&child, &QProcess::finished, &app, [&](int code, QProcess::ExitStatus status) {
        app.exit(status == QProcess::NormalExit ? code : 4);
    });
    child.start(args[2], args.mid(3));
    if (!child.waitForStarted())
        return 5;
    return app.exec();
}

#include "StubFileManager.moc"
