#pragma once
// A value or an error, for the pure protocol functions of the timecode
// folder (datagram decoding, SNTP replies).

#include <utility>
#include <variant>

namespace tolvek {

template <typename T, typename E>
class TimecodeResult {
public:
    TimecodeResult(T value) : content_(std::in_place_index<0>, std::move(value)) {}
    TimecodeResult(E error) : content_(std::in_place_index<1>, std::move(error)) {}

    bool ok() const { return content_.index() == 0; }
    explicit operator bool() const { return ok(); }

    // Only when ok().
    const T& value() const& { return std::get<0>(content_); }
    T&& value() && { return std::get<0>(std::move(content_)); }
    const T& operator*() const& { return value(); }
    const T* operator->() const { return &value(); }

    // Only when !ok().
    const E& error() const { return std::get<1>(content_); }

private:
    std::variant<T, E> content_;
};

}  // namespace tolvek
