#pragma once
// A value or an error: the one result type of the program's expected failures
// (protocol decoding, socket set-up, file work). Programmer errors are not
// results; they log and recover.

#include <type_traits>
#include <utility>
#include <variant>

namespace tolvek {

// Wraps an error so that Result<T, E> can be built from it even when T and E
// are the same type: `return Failure(error);`.
template <typename E>
struct Failure {
    // A constructor, not an aggregate: clang before 16 has no parenthesised
    // aggregate initialisation.
    explicit Failure(E e) : error(std::move(e)) {}
    E error;
};
template <typename E>
Failure(E) -> Failure<E>;

template <typename T, typename E>
class Result {
public:
    using Value = T;
    using Error = E;

    template <typename U = T, std::enable_if_t<std::is_constructible_v<T, U&&> && !std::is_same_v<T, E>, int> = 0>
    Result(U&& value) : content_(std::in_place_index<0>, std::forward<U>(value)) {}
    template <typename F = E,
              std::enable_if_t<std::is_constructible_v<E, F&&> && !std::is_constructible_v<T, F&&>, int> = 0>
    Result(F&& error) : content_(std::in_place_index<1>, std::forward<F>(error)) {}
    template <typename F>
    Result(Failure<F> failure) : content_(std::in_place_index<1>, std::move(failure.error)) {}

    static Result success(T value) { return Result(std::in_place_index<0>, std::move(value)); }
    static Result failure(E error) { return Result(std::in_place_index<1>, std::move(error)); }

    bool ok() const { return content_.index() == 0; }
    explicit operator bool() const { return ok(); }

    // Only when ok().
    const T& value() const& { return std::get<0>(content_); }
    T& value() & { return std::get<0>(content_); }
    T&& value() && { return std::get<0>(std::move(content_)); }
    const T& operator*() const& { return value(); }
    T& operator*() & { return value(); }
    const T* operator->() const { return &value(); }
    T* operator->() { return &value(); }
    T valueOr(T fallback) const& { return ok() ? value() : std::move(fallback); }

    // Only when !ok().
    const E& error() const { return std::get<1>(content_); }

private:
    template <std::size_t I, typename V>
    Result(std::in_place_index_t<I> index, V&& v) : content_(index, std::forward<V>(v)) {}

    std::variant<T, E> content_;
};

// Success carrying nothing.
struct Unit {
    friend bool operator==(Unit, Unit) { return true; }
};

template <typename E>
using Status = Result<Unit, E>;

}  // namespace tolvek
