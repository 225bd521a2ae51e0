#pragma once
// "New Update Released": the release notes of a newer version and the question whether to
// update, shown by the start-up update check of every program of the suite.

#include "uUpdateCheck.h"

#include <QDialog>
#include <QTextBrowser>

class QLabel;
class QPushButton;

// The notes panel: shows the page and its embedded picture only. Nothing is fetched, neither from
// the network nor from local files the notes might name; https links open in the desktop browser.
class TNotesBrowser : public QTextBrowser {
    Q_OBJECT
public:
    explicit TNotesBrowser(QWidget* parent = nullptr);
    QVariant loadResource(int type, const QUrl& name) override;
};

class TdlgNewUpdate : public QDialog {
    Q_OBJECT
public:
    explicit TdlgNewUpdate(QWidget* owner = nullptr);

    // The panel's page as one text with its markers "[[VERSION]]" and "[[RELEASENOTES]]"; the
    // caller replaces them and writes the page back.
    QString PageText() const { return m_page; }
    void SetPageText(const QString& page);

    TNotesBrowser* HtPanel1;
    QWidget* Panel1;
    QLabel* lblCurrentVersion;
    QLabel* lblOKUpdate;
    QPushButton* btnYes;
    QPushButton* btnNo;

public slots:
    void btnYesClick();
    void btnNoClick();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    // Keeps the labels centred and the buttons either side of the middle of Panel1.
    void FormResize();

    QString m_page;
};

// Shows the dialog for one newer version, modally. True when the user chose Yes.
bool ShowNewUpdate(QWidget* owner, const QString& currentVersion, const QString& latestVersion,
                   const QString& notes);

// The start-up update check with the suite's dialogs, owned by the main window. True when the
// updater runs: the caller then ends the program before showing its window.
bool CheckForUpdate(QWidget* owner, const TUpdateContext& context);
