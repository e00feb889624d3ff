// What an operation that can fail tells its caller: done (with what it did, when that is worth
// saying), or failed with the reason. Every such operation returns one.
#pragma once

#include <utility>

#include <QString>

namespace vorin {

class [[nodiscard]] Outcome {
public:
    static Outcome done(QString message = {}) { return Outcome(true, std::move(message)); }
    // A failure always has a reason to show.
    static Outcome failed(QString reason)
    {
        return Outcome(false, reason.isEmpty() ? QStringLiteral("unknown error") : std::move(reason));
    }

    bool ok() const { return ok_; }
    explicit operator bool() const { return ok_; }
    // The reason of a failure; empty when done.
    QString reason() const { return ok_ ? QString() : text_; }
    // What a success says (may be empty); the reason of a failure.
    const QString& text() const { return text_; }

private:
    Outcome(bool ok, QString text) : ok_(ok), text_(std::move(text)) {}
    bool ok_;
    QString text_;
};

}  // namespace vorin
