// The all-channels CSV's columns: three per channel, named after the channel's display name.
// The export writes them and the Energy Analysis reads them; both take the names from here.
#pragma once

#include <array>
#include <optional>

#include <QString>

namespace vorin::all_channels {

enum class Column { Time, Temperature, Annotations };

inline constexpr std::array<Column, 3> COLUMNS{Column::Time, Column::Temperature, Column::Annotations};

inline QLatin1String suffix(Column column)
{
    switch (column) {
    case Column::Time: return QLatin1String("_Timestamp (s)");
    case Column::Temperature: return QLatin1String("_Temp (C)");
    case Column::Annotations: return QLatin1String("_Annotations");
    }
    return {};
}

inline QString column_name(const QString& channel_name, Column column) { return channel_name + suffix(column); }

struct ColumnOf {
    QString channel_name;
    Column column;
};

// Which channel and column a header field names (surrounding spaces ignored), if any.
inline std::optional<ColumnOf> parse_column(const QString& field)
{
    const QString name = field.trimmed();
    for (Column column : COLUMNS)
        if (name.endsWith(suffix(column))) return ColumnOf{name.chopped(suffix(column).size()), column};
    return std::nullopt;
}

}  // namespace vorin::all_channels
