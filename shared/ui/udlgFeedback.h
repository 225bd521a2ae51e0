#pragma once
// Nodewick's feedback form: name, e-mail, subject and description, posted to the maker's web
// service.

#include "uInternetHandler.h"

#include <QDialog>

#include <memory>

class QFileDialog;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;

// A colour value as the suite's settings and forms store it: 0x00BBGGRR.
QColor ColorFromBGR(int value);

class TfrmFeedback : public QDialog {
    Q_OBJECT
public:
    // productId goes out as the post's "ZELID", the product name and version run together.
    explicit TfrmFeedback(QWidget* owner = nullptr,
                          const TInternetSettings& settings = TInternetSettings::FromProgramFolder(),
                          const QString& productId = "Nodewick1.1.0.6");
    ~TfrmFeedback() override;

    std::unique_ptr<TInternetHandler> ptrWebHandler;

    QWidget* Panel1;
    QLabel* Image1;
    QLabel* Label1;
    QLabel* Label2;
    QLabel* Label6;
    QLineEdit* edtFullName;
    QLabel* Label7;
    QLineEdit* edtEmail;
    QLabel* Label3;
    QLineEdit* edtSubject;
    QLabel* Label4;
    QPlainTextEdit* memoDescription;
    QLabel* Label5;
    QLineEdit* edtAttachment;
    QPushButton* btnBrowse;
    QWidget* Panel2;
    QPushButton* btnSubmit;
    QPushButton* btnClose;
    QFileDialog* OpenPictureDialog1;

public slots:
    void btnSubmitClick();
    void btnBrowseClick();

private:
    // The "default error display": a message box over the form, which stays open.
    void ShowMessage(const QString& text, int icon);

    QString m_productId;
};
