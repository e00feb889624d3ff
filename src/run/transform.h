// Derived series: a transform turns rows of its input channels into a series of its own (the
// difference of two wells, a well against a reference, a rate), as rows arrive and over a saved
// run alike. A new kind is one class and one line in `register_builtin_transforms`.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <vector>

#include <QString>
#include <QStringList>

namespace vorin {

struct DerivedSeries {
    std::vector<double> time;   // s since the run's start
    std::vector<double> value;  // in the transform's unit
    void clear()
    {
        time.clear();
        value.clear();
    }
};

class Transform {
public:
    virtual ~Transform() = default;
    virtual std::vector<int> inputs() const = 0;
    // A row of one of its inputs (each input's rows in time order); appends what it derives.
    virtual void take(int channel_id, double time, double value, DerivedSeries& out) = 0;
    // Forgets what it has seen (an input was cleared).
    virtual void reset() = 0;
};

// What to derive: a kind the registry knows, its input channels and its settings (a rate's
// window in seconds, a baseline's span).
struct TransformRequest {
    QString kind;
    std::vector<int> inputs;
    std::vector<double> parameters = {};
};

class TransformRegistry {
public:
    // Null when the inputs do not suit the kind.
    using Factory = std::function<std::unique_ptr<Transform>(const TransformRequest& request)>;
    void add(const QString& kind, Factory factory) { factories_[kind] = std::move(factory); }
    // Null for a kind it does not know or inputs that do not suit it.
    std::unique_ptr<Transform> make(const TransformRequest& request) const;
    QStringList kinds() const;
    // Every kind the program has.
    static const TransformRegistry& builtin();

private:
    std::map<QString, Factory> factories_;
};

void register_builtin_transforms(TransformRegistry& registry);

}  // namespace vorin
