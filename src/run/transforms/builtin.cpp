// Every kind of derived series the program has: one line each.
#include "run/transform.h"
#include "run/transforms/difference.h"
#include "run/transforms/reference.h"

namespace vorin {

void register_builtin_transforms(TransformRegistry& registry)
{
    registry.add(QStringLiteral("difference"), &DifferenceTransform::make);
    registry.add(QStringLiteral("reference_difference"), &ReferenceDifferenceTransform::make);
    registry.add(QStringLiteral("rate"), &RateTransform::make);
    registry.add(QStringLiteral("drift_corrected"), &DriftCorrectedTransform::make);
}

}  // namespace vorin
