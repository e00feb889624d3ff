// Every kind of derived series the program has: one line each.
#include "run/transform.h"
#include "run/transforms/difference.h"

namespace vorin {

void register_builtin_transforms(TransformRegistry& registry) { registry.add(QStringLiteral("difference"), &DifferenceTransform::make); }

}  // namespace vorin
