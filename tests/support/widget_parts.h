// Finds a widget's part by its object name, as a user's tools (and accessibility) see it.
#pragma once

#include <QWidget>
#include <QtGlobal>

#include "widgets/channel_list_item.h"

namespace vorin::testing {

template <class Part>
Part* part(const QWidget& owner, const char* name)
{
    Part* found = owner.findChild<Part*>(QString::fromLatin1(name));
    if (!found) qFatal("no part named %s", name);
    return found;
}

}  // namespace vorin::testing

namespace vorin {
// How QCOMPARE prints a channel's status.
inline char* toString(ChannelStatus status) { return qstrdup(qPrintable(status_text(status))); }
}  // namespace vorin
