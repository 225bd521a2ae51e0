#pragma once
// Nodewick's "About" dialog: the program's name and version, the maker, and the notice on the
// rights and on FFmpeg's licence.

#include <QDialog>

class QLabel;
class QPushButton;
class QTextBrowser;

class TdlgAbout : public QDialog {
    Q_OBJECT
public:
    explicit TdlgAbout(QWidget* owner = nullptr);

    QLabel* imgLogo;
    QLabel* lblCompany;
    QLabel* lblTitle;
    QLabel* lblVersion;
    QLabel* lblTagLine;
    QTextBrowser* htNotice;
    QPushButton* btnClose;

    // The notice panel's page.
    static QString NoticeHtml();
};
