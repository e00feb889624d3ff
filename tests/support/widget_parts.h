// Finds a widget's part by its object name, as a user's tools (and accessibility) see it.
#pragma once

#include <QWidget>
#include <QtGlobal>

namespace vorin::testing {

template <class Part>
Part* part(const QWidget& owner, const char* name)
{
    Part* found = owner.findChild<Part*>(QString::fromLatin1(name));
    if (!found) qFatal("no part named %s", name);
    return found;
}

}  // namespace vorin::testing
