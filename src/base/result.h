// Result<T>: a value or an Error, the way every operation of the core reports failure.
// Any thread may use these types; they hold no shared state.
#pragma once

#include <cerrno>
#include <string>
#include <system_error>
#include <utility>
#include <variant>

namespace velk {

// An error with its display text: what a command hands to the page and what log lines show.
class Error {
public:
    explicit Error(std::string message)
        : m_message(std::move(message))
    {
    }

    // The display form of an operating-system error: the system's message followed by
    // " (os error N)", as the page and the logs expect it.
    static Error from_errno(int code);
    static Error from_error_code(const std::error_code& code);

    const std::string& message() const { return m_message; }
    bool operator==(const Error&) const = default;

private:
    std::string m_message;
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
