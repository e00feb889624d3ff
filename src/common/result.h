// What an operation that can fail hands back: its value, or the reason it failed. `Outcome`
// is the same for operations that have no value to give (done, with what it did, or failed).
#pragma once

#include <optional>
#include <utility>

#include <QString>

#include "common/outcome.h"

namespace vorin {

template <typename T>
class [[nodiscard]] Result {
public:
    static Result done(T value) { return Result(std::move(value), {}); }
    // A failure always has a reason to show.
    static Result failed(QString reason)
    {
        return Result(std::nullopt, reason.isEmpty() ? QStringLiteral("unknown error") : std::move(reason));
    }

    bool ok() const { return value_.has_value(); }
    explicit operator bool() const { return ok(); }
    // The reason of a failure; empty when done.
    const QString& reason() const { return reason_; }
    T& value() { return *value_; }
    const T& value() const { return *value_; }
    // The value, moved out (a default one after a failure).
    T take() { return ok() ? std::move(*value_) : T(); }

private:
    Result(std::optional<T> value, QString reason) : value_(std::move(value)), reason_(std::move(reason)) {}
    std::optional<T> value_;
    QString reason_;
};

}  // namespace vorin
