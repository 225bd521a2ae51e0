/*
 * Drives the feedback dialog through its real widgets and checks both what the user sees and what
 * reaches a local HTTPS test server. The tests that submit go through Fill, which types into the
 * fields, and SubmitAndReadMessage, which clicks the button and answers the resulting message box.
 * The server must be running before its base URL is handed to the form's settings, and its
 * recorded requests are read only after the dialog has reacted.
 */
#include "udlgFeedback.h"

#include "ModalDriver.h"
#include "TestHttpsServer.h"

#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>

using vtest::THttpsServer;
using vtest::TRoute;

namespace {

void Fill(TfrmFeedback& form, const QString& name, const QString& email, const QString& subject,
          const QString& description)
{
    form.edtFullName->setText(name);
    form.edtEmail->setText(email);
    form.edtSubject->setText(subject);
    form.memoDescription->setPlainText(description);
}

// Submits and answers the one message box that follows; returns its text.
QString SubmitAndReadMessage(TfrmFeedback& form)
{
    // Filled in by the handler through a reference capture, so it stays empty if no box appears.
    QString message;
    // The driver has to exist before the click: a modal box blocks inside click() until something
    // answers it, so code after the click would come too late.
    vtest::TModalDriver driver({[&](QWidget* window) {
        message = vtest::MessageText(window);
        vtest::Answer(window, QMessageBox::Ok);
    }});
    form.btnSubmit->click();
    EXPECT_EQ(driver.Handled(), 1u);
    return message;
}

}  // namespace

TEST(frmFeedback, HasItsShapeAndColours)
{
    TfrmFeedback form(nullptr, vtest::TestWebSettings(""));
    EXPECT_EQ(form.windowTitle(), "Feedback");
    EXPECT_EQ(form.size(), QSize(474, 389));
    EXPECT_FALSE(form.windowFlags() & Qt::WindowMaximizeButtonHint);
    EXPECT_EQ(form.edtFullName->placeholderText(), "Full Name");
    EXPECT_EQ(form.edtEmail->placeholderText(), "Email Address");
    EXPECT_EQ(form.edtSubject->placeholderText(), "Subject: I have an input");
    EXPECT_EQ(form.memoDescription->size(), QSize(385, 113));
    EXPECT_TRUE(form.btnSubmit->isDefault());
    // Children of a window that is not shown report themselves invisible anyway, so the checks
    // below mean something only after show().
    form.show();
    for (QWidget* hidden : std::initializer_list<QWidget*>{form.edtAttachment, form.btnBrowse})
        EXPECT_FALSE(hidden->isVisible());
    // The stored colour 15790335 is blue-green-red: a light pink, not a light blue.
    for (QLineEdit* edit : {form.edtFullName, form.edtEmail, form.edtSubject})
        EXPECT_EQ(edit->palette().color(QPalette::Base), QColor(255, 240, 240));
}

TEST(frmFeedback, RefusesMissingFieldsAndBadAddresses)
{
    THttpsServer server;
    ASSERT_TRUE(server.IsRunning());
    struct TCase {
        QString name, email, subject;
        QString message;  // '' when the post goes out
        // Names the field that must receive focus; empty marks the accepted case and selects the
        // other branch in the loop.
        const char* focused;
    };
    // Blank-only text counts as missing. For addresses, "@x" and "xyz" are refused while "x@"
    // passes, so an @ after the first character is enough and no domain is required.
    const TCase cases[] = {
        {"   ", "a@b.c", "Hello", "Please enter a value for this field!", "name"},
        {"Ann", "", "Hello", "Please enter a value for this field!", "email"},
        {"Ann", "a@b.c", " ", "Please enter a value for this field!", "subject"},
        {"Ann", "@x", "Hello", "Invalid email address!", "email"},
        {"Ann", "xyz", "Hello", "Invalid email address!", "email"},
        {"Ann", "x@", "Hello", "Thank you for your feedback!", ""},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.focused);
        SCOPED_TRACE(c.email.toStdString());
        TfrmFeedback form(nullptr, vtest::TestWebSettings(server.BaseURL()));
        form.show();
        Fill(form, c.name, c.email, c.subject, "text");
        EXPECT_EQ(SubmitAndReadMessage(form), c.message);
        // Rebuilt on each pass because the pointers belong to that pass's form.
        const std::map<std::string, QWidget*> edits = {
            {"name", form.edtFullName}, {"email", form.edtEmail}, {"subject", form.edtSubject}};
        if (*c.focused) {
            // Asks the form for its own focus child, which works even when the window is not the
            // active one.
            EXPECT_EQ(form.focusWidget(), edits.at(c.focused));
            EXPECT_TRUE(form.isVisible());
            // The typed text must survive as it was: "   " is refused without being trimmed in the
            // field.
            EXPECT_EQ(form.edtFullName->text(), c.name);
        } else {
            EXPECT_EQ(form.result(), QDialog::Accepted);
            EXPECT_FALSE(form.isVisible());
        }
    }
    // One server serves all six cases, so a single request proves that the five refusals sent
    // nothing.
    EXPECT_EQ(server.Requests().size(), 1);
}

TEST(frmFeedback, PostsTheFieldsInTheServiceFormat)
{
    THttpsServer server;
    ASSERT_TRUE(server.IsRunning());
    TfrmFeedback form(nullptr, vtest::TestWebSettings(server.BaseURL()));
    form.show();
    Fill(form, "Ann O'Hara", "ann.o'hara@example.invalid", "It's fine & good=yes", "line1\nline2 it's");
    EXPECT_EQ(SubmitAndReadMessage(form), "Thank you for your feedback!");
    const auto requests = server.Requests();
    // Stops here on a wrong count, since indexing an empty list below would be invalid.
    ASSERT_EQ(requests.size(), 1);
    EXPECT_EQ(requests[0].Path, "/ZEL/Feedback.php");
    // A list of pairs, so field order is compared too. Apostrophes are doubled in the name,
    // subject and body but not in the email, and the body's line break becomes "~". The & and = in
    // the subject must arrive as text rather than split the form data.
    const QList<QPair<QString, QString>> expected = {{"ZELID", "Nodewick1.1.0.6"},
                                                     {"FullName", "Ann O''Hara"},
                                                     {"Email", "ann.o'hara@example.invalid"},
                                                     {"Subject", "It''s fine & good=yes"},
                                                     {"Status", "0"},
                                                     {"Attached", "0"},
                                                     {"Body", "line1~line2 it''s"}};
    EXPECT_EQ(requests[0].Form, expected);
}

// A failed post is shown and nothing is lost: the form stays open with what the user typed.
TEST(frmFeedback, FailedPostKeepsTheFormOpen)
{
    THttpsServer server;
    ASSERT_TRUE(server.IsRunning());
    server.SetRoute("/ZEL/Feedback.php", TRoute(500, "broken"));
    TfrmFeedback form(nullptr, vtest::TestWebSettings(server.BaseURL()));
    form.show();
    Fill(form, "Ann", "a@b.c", "Hello", "two\nlines");
    // The box shows the HTTP status line, not the response body "broken".
    EXPECT_EQ(SubmitAndReadMessage(form), "HTTP/1.1 500 Internal Server Error");
    EXPECT_TRUE(form.isVisible());
    // Zero is also QDialog::Rejected, so it rules out acceptance only; the visibility check shows
    // that the form did not close.
    EXPECT_EQ(form.result(), 0);
    EXPECT_EQ(form.memoDescription->toPlainText(), "two\nlines");
    EXPECT_EQ(form.edtSubject->text(), "Hello");
}

TEST(frmFeedback, CloseSendsNothing)
{
    THttpsServer server;
    ASSERT_TRUE(server.IsRunning());
    TfrmFeedback form(nullptr, vtest::TestWebSettings(server.BaseURL()));
    form.show();
    // Every field is valid, so the absence of a request comes from the close button and not from a
    // refused field.
    Fill(form, "Ann", "a@b.c", "Hello", "text");
    form.btnClose->click();
    EXPECT_FALSE(form.isVisible());
    EXPECT_EQ(form.result(), QDialog::Rejected);
    EXPECT_TRUE(server.Requests().isEmpty());
}
