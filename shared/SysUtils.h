#pragma once
// The exception family the suite's units raise. Callers catch `Exception` (or a subclass) and
// show `Message`; what() gives the same text in UTF-8 for logs and test output.

#include <QString>
#include <exception>

class Exception : public std::exception {
public:
    explicit Exception(const QString& message) : Message(message), m_utf8(message.toUtf8()) {}
    const char* what() const noexcept override { return m_utf8.constData(); }
    // The class name as the VCL would report it ("EFOpenError"), for texts that embed it.
    virtual const char* ClassName() const noexcept { return "Exception"; }

    QString Message;

private:
    QByteArray m_utf8;
};

#define VARNHOLT_EXCEPTION(Name, Base)                                       \
    class Name : public Base {                                               \
    public:                                                                  \
        using Base::Base;                                                    \
        const char* ClassName() const noexcept override { return #Name; }    \
    }

// A path that does not exist or has an invalid form.
VARNHOLT_EXCEPTION(EInOutError, Exception);

// A text that does not convert to a number ("'$GG' is not a valid integer value").
VARNHOLT_EXCEPTION(EConvertError, Exception);

// A list operation with a bad index or a value the list refuses.
VARNHOLT_EXCEPTION(EStringListError, Exception);
