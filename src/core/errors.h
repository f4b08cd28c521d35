#pragma once

#include <QString>

#include <exception>
#include <optional>

namespace pelican {

/// Base of every exception the application throws. `what()` is the UTF-8 form of `message()`.
class PelicanError : public std::exception {
public:
    explicit PelicanError(QString message);
    const QString& message() const { return m_message; }
    const char* what() const noexcept override { return m_what.constData(); }
    /// The text form shown in logs of the error itself ("Type: message").
    virtual QString toString() const;
    /// Short type name used when logging ("FormatError").
    QString typeName() const;

private:
    QString m_message;
    QByteArray m_what;
};

/// A contract violation at an API entry: the argument's name, a short English message and the
/// value (shown as "<redacted>" when it is a secret).
class ArgumentError : public PelicanError {
public:
    ArgumentError(QString name, QString message, std::optional<QString> value = std::nullopt,
        bool secret = false);
    /// For secret values: the value is never kept.
    static ArgumentError redacted(QString name, QString message);

    const QString& name() const { return m_name; }
    /// The value as shown ("<redacted>" for secrets); none when no value was given.
    const std::optional<QString>& value() const { return m_value; }
    QString toString() const override;

private:
    QString m_name;
    std::optional<QString> m_value;
};

/// An operation called in a state that does not allow it.
class StateError : public PelicanError {
public:
    using PelicanError::PelicanError;
};

/// Input that does not have the expected form; the message names the field path.
class FormatError : public PelicanError {
public:
    using PelicanError::PelicanError;
};

/// A value outside its allowed range.
class RangeError : public PelicanError {
public:
    using PelicanError::PelicanError;
};

/// Base of the domain exceptions (`ImApiException`, `AssistantException`, ...); each carries an
/// enum kind of its own.
class DomainException : public PelicanError {
public:
    using PelicanError::PelicanError;
};

/// The short type name of any exception, for logs ("FormatError", "std::runtime_error").
QString exceptionTypeName(const std::exception& e);
/// The type name of the exception currently being handled (inside a catch block).
QString currentExceptionTypeName();

} // namespace pelican
