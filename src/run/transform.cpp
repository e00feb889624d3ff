/*
 * Looks up factories by kind to build transforms, and fills one shared registry with the built-in
 * kinds on first use.
 */
#include "run/transform.h"

namespace vorin {

std::unique_ptr<Transform> TransformRegistry::make(const TransformRequest& request) const
{
    const auto it = factories_.find(request.kind);
    return it == factories_.end() ? nullptr : it->second(request);
}

QStringList TransformRegistry::kinds() const
{
    QStringList out;
    for (const auto& [kind, factory] : factories_) out << kind;
    return out;
}

const TransformRegistry& TransformRegistry::builtin()
{
    // A static local is initialised once, even when several threads arrive together.
    static const TransformRegistry registry = [] {
        TransformRegistry made;
        register_builtin_transforms(made);
        return made;
    }();
    return registry;
}

}  // namespace vorin
