// Result<T>: a value or an Error, the way every operation of the core reports failure.
// Any thread may use these types; they hold no shared state.
#pragma once

#include <cerrno>
#include <string>
#include <system_error>
#include <utility>
#include <variant>

namespace velk {

// What kind of failure an error is, for the code that decides what to do about it (download a
// damaged package again, keep one the reader refuses as it was made, ...). Decisions read the
// kind, never the display text, whose wording may change.
enum class ErrorKind {
    other,  // none of the kinds below, or not worth telling apart
    damaged,  // input that is corrupt or cut short: a fresh copy may mend it
    unsupported,  // well-formed input refused for how it was made: a fresh copy would be the same
    not_found,  // a file, folder or program that is not there
    no_space,  // the disk or the user's quota is full
    permission,  // refused by the system's access rules
    system,  // any other failure of the operating system
    network,  // no connection, a time-out, a transfer that broke off or a server's refusal
    cancelled,  // stopped on purpose before it ended
    out_of_memory,
};

// An error with its display text and its kind. The text is what a command hands to the page
// and what log lines show; the kind is what callers decide by.
class Error {
public:
    explicit Error(std::string message)
        : m_message(std::move(message))
    {
    }
    Error(ErrorKind kind, std::string message)
        : m_message(std::move(message))
        , m_kind(kind)
    {
    }

    // The display form of an operating-system error: the system's message followed by
    // " (os error N)", as the page and the logs expect it; the kind follows from the code.
    static Error from_errno(int code);
    static Error from_error_code(const std::error_code& code);
    static ErrorKind kind_of_errno(int code);

    const std::string& message() const { return m_message; }
    ErrorKind kind() const { return m_kind; }
    bool is(ErrorKind kind) const { return m_kind == kind; }

    // The same kind of failure told in other words, for a caller that puts its own context
    // around an error it passes on.
    Error reworded(std::string message) const { return Error(m_kind, std::move(message)); }

    // Two errors are equal when they read the same: the text is what pages, logs and their
    // tests compare.
    bool operator==(const Error& other) const { return m_message == other.m_message; }

private:
    std::string m_message;
    ErrorKind m_kind = ErrorKind::other;
};

template<typename T>
class [[nodiscard]] Result {
public:
    Result(T value)
        : m_storage(std::in_place_index<0>, std::move(value))
    {
    }
    Result(Error error)
        : m_storage(std::in_place_index<1>, std::move(error))
    {
    }

    bool is_error() const { return m_storage.index() == 1; }
    bool has_value() const { return !is_error(); }
    explicit operator bool() const { return has_value(); }

    // REQUIRES: has_value()
    T& value() & { return std::get<0>(m_storage); }
    const T& value() const& { return std::get<0>(m_storage); }
    T&& value() && { return std::get<0>(std::move(m_storage)); }
    T release_value() { return std::get<0>(std::move(m_storage)); }

    // REQUIRES: is_error()
    const Error& error() const { return std::get<1>(m_storage); }
    Error release_error() { return std::get<1>(std::move(m_storage)); }

    T value_or(T fallback) const { return has_value() ? value() : std::move(fallback); }

private:
    std::variant<T, Error> m_storage;
};

template<>
class [[nodiscard]] Result<void> {
public:
    Result() = default;
    Result(Error error)
        : m_error(std::move(error))
        , m_failed(true)
    {
    }

    bool is_error() const { return m_failed; }
    bool has_value() const { return !m_failed; }
    explicit operator bool() const { return has_value(); }
    void release_value() { }

    // REQUIRES: is_error()
    const Error& error() const { return m_error; }
    Error release_error() { return std::move(m_error); }

private:
    Error m_error{""};
    bool m_failed = false;
};

// The diagnostic form of a result used in log lines: "Ok(())" or "Err(<message>)".
std::string debug_form(const Result<void>& result);

}  // namespace velk

// Propagates the error of a Result expression, otherwise yields its value (GNU statement
// expression, as g++ and clang support).
#define TRY(expression)                                                                                                \
    ({                                                                                                                 \
        auto&& _velk_result = (expression);                                                                            \
        if (_velk_result.is_error())                                                                                   \
            return _velk_result.release_error();                                                                       \
        _velk_result.release_value();                                                                                  \
    })
