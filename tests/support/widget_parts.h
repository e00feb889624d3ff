// Finds a widget's part by its object name, as a user's tools (and accessibility) see it.
#pragma once

#include <QMenu>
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

// A menu's entry by its text, in the menu or any of its submenus; null when there is none.
inline QAction* entry(const QMenu& menu, const QString& text)
{
    for (QAction* action : menu.actions()) {
        if (action->text() == text) return action;
        if (action->menu())
            if (QAction* inner = entry(*action->menu(), text)) return inner;
    }
    return nullptr;
}

}  // namespace vorin::testing

namespace vorin {
// How QCOMPARE prints a channel's status.
inline char* toString(ChannelStatus status) { return qstrdup(qPrintable(status_text(status))); }
}  // namespace vorin
