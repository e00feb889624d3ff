// Saved runs of the size users reach, written for the benchmarks that read them.
#pragma once

#include <cmath>
#include <cstdio>

#include <QFile>
#include <QFileInfo>
#include <QString>

namespace vorin {

// `hours` of a run as "Save All" writes it: 24 wells and BlockRef00 at 10 Hz, 36,000 rows an
// hour, three columns a channel (times to 6 decimals, temperatures to 4, annotations empty):
// about 480 MB a day. Written a row at a time so that making it leaves nothing resident.
inline QString write_save_all_file(const QString& folder, int hours = 24)
{
    const QString path = folder + QStringLiteral("/AllChannels-%1h.csv").arg(hours);
    if (QFileInfo::exists(path)) return path;
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly)) return {};
    QByteArray row;
    for (int w = 0; w < 25; ++w) {
        const QByteArray name = w < 24 ? QByteArray(1, char('A' + w / 6)) + QByteArray::number(w % 6 + 1) : QByteArray("BlockRef00");
        row += (w ? "," : "") + name + "_Timestamp (s)," + name + "_Temp (C)," + name + "_Annotations";
    }
    f.write(row + "\r\n");
    char cell[64];
    for (int i = 0; i <= hours * 36000; ++i) {
        row.clear();
        for (int c = 0; c < 25; ++c) {
            std::snprintf(cell, sizeof cell, "%s%.6f,%.4f,", c ? "," : "", i * 0.1 + c * 0.0037,
                          25.0 + 0.01 * c + 0.5 * std::sin(i * 1e-3));
            row += cell;
        }
        f.write(row + "\r\n");
    }
    return f.error() == QFileDevice::NoError ? path : QString();
}

}  // namespace vorin
